/*
 * Looks up tables by binary search, which needs tables() sorted by name, and columns by a scan in
 * table order.
 */
#include "schema/schema_model.hpp"

#include <algorithm>

namespace velmora::schema {

const TableDef* find_table(std::string_view name) {
  auto all = tables();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const TableDef& t, std::string_view n) { return t.name < n; });
  // lower_bound gives the first name not below the wanted one, so equality must still be checked.
  return it != all.end() && it->name == name ? &*it : nullptr;
}

int column_index(const TableDef& table, std::string_view column) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == column) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace velmora::schema

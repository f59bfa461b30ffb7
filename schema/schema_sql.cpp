/*
 * Linear lookup over migrations() by exact version pair; 1 to 3 gives nullptr.
 */
#include "schema/schema_sql.hpp"

namespace velmora::schema {

const Migration* find_migration(int from, int to) {
  for (const Migration& m : migrations()) {
    if (m.from == from && m.to == to) return &m;
  }
  return nullptr;
}

}  // namespace velmora::schema

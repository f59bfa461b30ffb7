#include "settings/print_targets.hpp"

#include "tables/rows/terminals.hpp"

namespace velmora::settings {

Result<std::vector<SettingsPrintTarget>> list_print_targets(crud::CrudContext& ctx, std::string_view location_name) {
  namespace col = rows::terminals_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(location_name)),
                                    crud::filter::eq(col::is_active, boost::json::value(true))});
  query.sort = {crud::SortKey{col::terminal_id, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Asc}};
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_terminals_rows(ctx, query));
  std::vector<SettingsPrintTarget> out;
  out.reserve(found.size());
  for (const auto& row : found) out.push_back(SettingsPrintTarget{row.terminal_id, row.terminal_name});
  return out;
}

}  // namespace velmora::settings

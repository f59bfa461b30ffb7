#include "settings/print_targets.hpp"

#include "tables/row_codec.hpp"
#include "tables/shop_records.hpp"

namespace velmora::settings {

Result<std::vector<SettingsPrintTarget>> list_print_targets(crud::CrudContext& ctx, std::string_view location_name) {
  const crud::SchemaTable& table = crud::record_table<rows::terminals_Row>();
  VELMORA_ASSIGN_OR_RETURN(std::size_t loc_col, crud::column_position_by_name(table, "location_name"));
  VELMORA_ASSIGN_OR_RETURN(std::size_t id_col, crud::column_position_by_name(table, "terminal_id"));
  VELMORA_ASSIGN_OR_RETURN(std::size_t active_col, crud::column_position_by_name(table, "is_active"));
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(loc_col, boost::json::value(location_name)),
                                    crud::filter::eq(active_col, boost::json::value(true))});
  query.sort = {crud::SortKey{id_col, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Asc}};
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_terminals_rows(ctx, query));
  std::vector<SettingsPrintTarget> out;
  out.reserve(found.size());
  for (const auto& row : found) out.push_back(SettingsPrintTarget{row.terminal_id, row.terminal_name});
  return out;
}

}  // namespace velmora::settings

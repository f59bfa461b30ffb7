/*
 * Answers which terminals of a location can print and turns a stored connection text into a typed
 * connection. The reader copies just the members its variant needs into a fresh object and lets
 * the record decoder judge that object.
 */
#include "settings/print_targets.hpp"

#include "tables/rows/terminals.hpp"
#include "base/json_codec.hpp"

namespace velmora::settings {
namespace {

constexpr std::string_view kTypeMember = "printer_connection_type";

// The members each variant reads besides the type.
std::vector<std::string_view> variant_members(std::string_view type) {
  if (type == "system") return {"printer_name"};
  if (type == "tcp") return {"printer_connection_host", "printer_connection_port"};
  // Any other type, system_dialog included, keeps the type alone. Whether such a type exists is
  // left to the decoder.
  return {};
}

}  // namespace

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

TextResult<print::PrinterConnection> read_stored_printer_connection(std::string_view text) {
  // The tree reader refuses repeated members anywhere in the text.
  VELMORA_ASSIGN_OR_RETURN(auto tree, json::decode_text<boost::json::value>(text));
  const auto* object = tree.if_object();
  if (object == nullptr) return Failure{std::string("invalid type, expected a printer connection object")};
  // With type "system", a stray "paper" member is not copied, so the decoder never sees it. A
  // missing type leaves this object empty, and a type that is not text is copied so that the
  // decoder reports it.
  boost::json::object kept;
  if (const auto* type = object->if_contains(kTypeMember)) {
    kept[kTypeMember] = *type;
    if (const auto* name = type->if_string()) {
      for (auto member : variant_members(*name)) {
        if (const auto* value = object->if_contains(member)) kept[member] = *value;
      }
    }
  }
  return json::decode_value<print::PrinterConnection>(kept);
}

}  // namespace velmora::settings

#include "settings/terminals.hpp"

#include "tables/rows/store_locations.hpp"
#include "tables/rows/terminal_settings.hpp"
#include "tables/rows/terminals.hpp"
#include "tables/row_routines.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "preferences/setting_defaults.hpp"
#include "printing/printers.hpp"
#include "settings/settings_actions.hpp"
#include "settings/terminal_keys.hpp"

namespace velmora::settings {
namespace {

using rows::terminals_Row;
using boost::json::value;
namespace terminal_col = rows::terminals_col;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

AppError terminal_missing() { return new_app_error(errc::NOT_FOUND, "terminal does not exist"); }

// The record from the row's own members, moved out of it.
TerminalRecord take_terminal_record(terminals_Row& row) {
  return TerminalRecord{std::move(row.tax_id),        std::move(row.store_type),  std::move(row.location_name),
                        std::move(row.terminal_id),   std::move(row.terminal_name), std::move(row.api_key),
                        std::move(row.device_uuid),   std::move(row.last_online_at), row.is_host,
                        row.is_active,                std::move(row.created_at),  std::move(row.updated_at)};
}

}  // namespace

TerminalRecord terminal_record(terminals_Row row) { return take_terminal_record(row); }

TerminalRecord terminal_record_without_key(terminals_Row row) {
  row.api_key.reset();
  return terminal_record(std::move(row));
}

Result<void> ensure_device_unbound(crud::CrudContext& ctx, std::string_view device_uuid,
                                   std::string_view except_terminal_id) {
  auto others = crud::filter::all({crud::filter::eq(terminal_col::device_uuid, value(device_uuid)),
                                   crud::filter::compare(terminal_col::terminal_id, crud::CompareOp::IsNot,
                                                         value(except_terminal_id))});
  VELMORA_ASSIGN_OR_RETURN(bool taken, crud::exists_row(ctx, crud::record_table<terminals_Row>(), others));
  if (taken) return new_app_error(errc::ALREADY_EXISTS, "device is already bound to another terminal");
  return {};
}

Result<std::vector<TerminalRecord>> list_terminals(crud::CrudContext& ctx, const TerminalsListInput& input) {
  std::vector<crud::FilterNode> conditions;
  std::optional<std::string_view> given;
  if (input.location_name.value) given = *input.location_name.value;
  if (auto location = optional_trimmed_text(given)) {
    conditions.push_back(crud::filter::eq(terminal_col::location_name, value(*location)));
  }
  if (input.active_only.value.value_or(false)) conditions.push_back(crud::filter::eq(terminal_col::is_active, value(true)));
  crud::RowQuery query;
  query.filter = crud::filter::all(std::move(conditions));
  query.sort = {
      crud::SortKey{terminal_col::location_name, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Asc},
      crud::SortKey{terminal_col::terminal_id, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Asc}};
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_terminals_rows(ctx, query));
  std::vector<TerminalRecord> out;
  out.reserve(found.size());
  for (auto& row : found) {
    row.api_key.reset();
    out.push_back(take_terminal_record(row));
  }
  return out;
}

Result<TerminalRecord> create_terminal(crud::CrudContext& ctx, const TerminalsCreateInput& input) {
  std::string name = trimmed(input.terminal_name);
  std::string location = trimmed(input.location_name);
  std::optional<std::string_view> given_device;
  if (input.device_uuid.value) given_device = *input.device_uuid.value;
  std::optional<std::string> device = optional_trimmed_text(given_device);
  if (name.empty() || location.empty()) {
    return new_app_error(errc::INVALID_INPUT, "terminal create payload is invalid");
  }
  VELMORA_TRY(check_name_text(name, "terminal_name", kNameMaxLength));
  if (device) VELMORA_TRY(check_text_length(*device, "device_uuid", kDeviceIdMaxLength));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::get_store_locations_row(ctx, rows::store_locations_Key{location}));
  if (!found) return new_app_error(errc::INVALID_INPUT, "location does not exist");
  auto new_id = random_uuid_v4_hex();
  if (!new_id) return new_app_error(errc::UNKNOWN_ERROR, std::move(new_id).error());
  std::string terminal_id = std::move(*new_id);
  if (device) VELMORA_TRY(ensure_device_unbound(ctx, *device, terminal_id));
  VELMORA_ASSIGN_OR_RETURN(std::string key, make_unused_terminal_api_key(ctx, ctx.scope.tax_id));
  rows::terminals_Changes changes{};
  changes.location_name = location;
  changes.terminal_id = terminal_id;
  changes.terminal_name = name;
  changes.api_key = std::optional<std::string>(key);
  changes.device_uuid = std::optional<std::string>(device);
  changes.is_host = false;
  changes.is_active = input.is_active.value;
  // The location just read and the terminal just written are verified parents.
  crud::ReferenceChecks checked;
  VELMORA_TRY(crud::vouch_for_row(checked, *found));
  // A plain insert, then the row read back by its key: RETURNING would make
  // the insert scan the new parent's child tables under a statement journal.
  VELMORA_ASSIGN_OR_RETURN(auto pairs, crud::encode_pairs(std::move(changes)));
  crud::RowInserter inserter(ctx, crud::record_table<terminals_Row>(), &checked);
  VELMORA_TRY(inserter.add(std::move(pairs)));
  VELMORA_ASSIGN_OR_RETURN(auto stored, rows::get_terminals_row(ctx, rows::terminals_Key{location, terminal_id}));
  if (!stored) return db_unavailable("Query returned no rows");
  const terminals_Row& row = *stored;
  VELMORA_TRY(crud::vouch_for_row(checked, row));
  VELMORA_TRY(preferences::seed_terminal_setting_defaults(ctx, location, terminal_id, checked));
  return terminal_record(row);
}

Result<TerminalRecord> update_terminal(crud::CrudContext& ctx, const TerminalsUpdateInput& input) {
  std::string location = trimmed(input.location_name);
  std::string terminal_id = trimmed(input.terminal_id);
  std::string name = trimmed(input.terminal_name);
  if (location.empty() || terminal_id.empty() || name.empty()) {
    return new_app_error(errc::INVALID_INPUT, "terminal update payload is invalid");
  }
  VELMORA_TRY(check_name_text(name, "terminal_name", kNameMaxLength));
  rows::terminals_Patch patch{};
  patch.terminal_name = name;
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_terminals_row(ctx, rows::terminals_Key{location, terminal_id}, patch));
  if (!updated) return terminal_missing();
  return terminal_record_without_key(*updated);
}

Result<TerminalRecord> unbind_terminal(SettingsContext& sc, const TerminalsUnbindInput& input) {
  crud::CrudContext& ctx = sc.crud;
  std::string terminal_id = trimmed(input.terminal_id);
  if (terminal_id.empty()) return new_app_error(errc::INVALID_INPUT, "terminal_id is required");
  std::optional<std::string_view> given;
  if (input.location_name.value) given = *input.location_name.value;
  std::optional<terminals_Row> row;
  if (auto location = optional_trimmed_text(given)) {
    VELMORA_ASSIGN_OR_RETURN(row, rows::get_terminals_row(ctx, rows::terminals_Key{*location, terminal_id}));
  } else {
    crud::RowQuery query;
    query.filter = crud::filter::all({crud::filter::eq(terminal_col::terminal_id, value(terminal_id))});
    query.limit = 1;
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_terminals_rows(ctx, query));
    if (!found.empty()) row = std::move(found.front());
  }
  if (!row) return terminal_missing();
  if (row->is_host) return new_app_error(errc::INVALID_INPUT, "host terminal cannot be unbound");
  VELMORA_ASSIGN_OR_RETURN(std::string key, make_unused_terminal_api_key(ctx, ctx.scope.tax_id));
  rows::terminals_Patch patch{};
  patch.api_key = std::optional<std::string>(key);
  patch.device_uuid = std::optional<std::string>();
  VELMORA_ASSIGN_OR_RETURN(auto updated,
                           rows::update_terminals_row(ctx, rows::terminals_Key{row->location_name, row->terminal_id}, patch));
  if (!updated) return terminal_missing();
  sc.ended_terminals.push_back(updated->terminal_id);
  return terminal_record(*updated);
}

Result<void> delete_terminal_settings(crud::CrudContext& ctx, std::string_view location_name,
                                      std::string_view terminal_id) {
  namespace col = rows::terminal_settings_col;
  auto mine = crud::filter::all(
      {crud::filter::eq(col::location_name, value(location_name)), crud::filter::eq(col::terminal_id, value(terminal_id))});
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<rows::terminal_settings_Row>(), mine));
  return {};
}

Result<TerminalsDeleteOutput> delete_terminal(SettingsContext& sc, const TerminalsDeleteInput& input) {
  crud::CrudContext& ctx = sc.crud;
  std::string location = trimmed(input.location_name);
  std::string terminal_id = trimmed(input.terminal_id);
  if (location.empty() || terminal_id.empty()) {
    return new_app_error(errc::INVALID_INPUT, "terminal delete query is invalid");
  }
  rows::terminals_Key key{location, terminal_id};
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_terminals_row(ctx, key));
  if (!row) return terminal_missing();
  if (row->is_host) return new_app_error(errc::INVALID_INPUT, "host terminal cannot be deleted");
  VELMORA_TRY(printing::delete_printers_of_terminal(ctx, *row));
  VELMORA_TRY(delete_terminal_settings(ctx, location, terminal_id));
  VELMORA_TRY(crud::delete_record(ctx, key));
  sc.ended_terminals.push_back(terminal_id);
  return TerminalsDeleteOutput{location, terminal_id};
}

}  // namespace velmora::settings

#include "settings/terminal_activation.hpp"

#include "tables/derived_tables.hpp"
#include "tables/row_codec.hpp"
#include "tables/shop_records.hpp"
#include "tables/shop_schema.hpp"
#include "shop/settings_kv.hpp"
#include "base/text.hpp"
#include "settings/terminals.hpp"

namespace velmora::settings {

Result<TerminalActivateBody> normalize_activation_body(TerminalActivateBody body) {
  body.api_key = trim_uppercase(body.api_key);
  body.device_uuid = std::string(trim_white_space(body.device_uuid));
  if (body.api_key.empty() || body.device_uuid.empty()) {
    return new_app_error(errc::INVALID_INPUT, "API Key 参数无效");
  }
  VELMORA_TRY(check_text_length(body.device_uuid, "device_uuid", kDeviceIdMaxLength));
  return body;
}

Result<TerminalActivationData> activate_terminal(sqlite3* db, const TerminalActivateBody& body,
                                                 const std::string& app_version) {
  // The key alone finds the terminal, whatever its tenant: read it first
  // without a scope, then work inside the terminal's own scope.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT \"tax_id\",\"store_type\",\"location_name\",\"terminal_id\" FROM \"terminals\" "
                         "WHERE \"api_key\" = ?1 LIMIT 1",
                         -1, &st, nullptr) != SQLITE_OK) {
    return db_unavailable(sqlite3_errmsg(db));
  }
  sqlite3_bind_text(st, 1, body.api_key.data(), static_cast<int>(body.api_key.size()), SQLITE_TRANSIENT);
  crud::CrudScope scope;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    scope = crud::CrudScope{text(0), text(1), text(2), text(3)};
  }
  sqlite3_finalize(st);
  if (rc == SQLITE_DONE) return new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效");
  if (rc != SQLITE_ROW) return db_unavailable(sqlite3_errmsg(db));

  VELMORA_ASSIGN_OR_RETURN(auto ctx, crud::open_crud_context(db, scope, crud::shop_schema_registry()));
  rows::terminals_Key key{scope.location_name, scope.terminal_id};
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_terminals_row(ctx, key));
  if (!row) return new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效");
  if (row->device_uuid && *row->device_uuid != body.device_uuid) {
    return new_app_error(errc::FORBIDDEN, "该终端已绑定其他设备");
  }
  VELMORA_TRY(ensure_device_unbound(ctx, body.device_uuid, scope.terminal_id));
  rows::terminals_Patch patch{};
  patch.device_uuid = std::optional<std::string>(body.device_uuid);
  VELMORA_TRY(rows::update_terminals_row(ctx, key, patch));
  std::string language(json::codec<preferences::UiLanguage>::text(body.language));
  VELMORA_TRY(save_terminal_setting(ctx, scope.location_name, scope.terminal_id, "language", language));
  VELMORA_TRY(crud::flush_derived_outputs(ctx));
  return TerminalActivationData{scope.tax_id,    scope.store_type, scope.location_name, scope.terminal_id,
                                row->terminal_name, body.api_key, app_version,         body.language};
}

}  // namespace velmora::settings

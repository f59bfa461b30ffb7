/*
 * Binds a device to the terminal whose API key it presents. The key lookup runs on the bare
 * connection, because the tenant is not known until the key has been found; the rest runs in that
 * tenant's shop context. There the row is read, the state and device checks run, and only then are
 * the device and the language written. Bodies are expected to have gone through
 * normalize_activation_body first, since activate_terminal compares key and device as given.
 */
#include "settings/terminal_activation.hpp"

#include "tables/rows/terminals.hpp"
#include "tables/shop_schema.hpp"
#include "shop/settings_kv.hpp"
#include "shop/shop_context.hpp"
#include "base/text.hpp"
#include "settings/terminals.hpp"

namespace velmora::settings {

Result<TerminalActivateBody> normalize_activation_body(TerminalActivateBody body) {
  // Generated keys are upper case, so a key typed in lower case still matches. The device id is
  // only trimmed and keeps its case.
  body.api_key = trim_uppercase(body.api_key);
  body.device_uuid = std::string(trim_white_space(body.device_uuid));
  // Tested after trimming, so a value made of blanks is refused like an empty one.
  if (body.api_key.empty() || body.device_uuid.empty()) {
    return new_app_error(errc::INVALID_INPUT, "API Key 参数无效");
  }
  VELMORA_TRY(check_text_length(body.device_uuid, "device_uuid", kDeviceIdMaxLength));
  return body;
}

namespace {

// The key alone finds the terminal, whatever its tenant.
Result<TerminalContext> terminal_of_key(db::Connection& conn, const std::string& api_key) {
  // The column order must match the member order of TerminalContext, which is filled by position
  // below.
  auto st = db::Statement::prepare(conn,
                                   "SELECT \"tax_id\",\"store_type\",\"location_name\",\"terminal_id\" "
                                   "FROM \"terminals\" WHERE \"api_key\" = ?1 LIMIT 1");
  if (!st) return db_unavailable(std::move(st).error());
  if (auto bound = st->bind_all({api_key}); !bound) return db_unavailable(std::move(bound).error());
  auto found = st->step();
  if (!found) return db_unavailable(std::move(found).error());
  // A step that succeeds without a row means that no terminal has this key; a database failure was
  // returned above.
  if (!*found) return new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效");
  return TerminalContext{st->column_text(0), st->column_text(1), st->column_text(2), st->column_text(3)};
}

}  // namespace

Result<TerminalActivationData> activate_terminal(db::Connection& conn, const TerminalActivateBody& body,
                                                 const std::string& app_version) {
  VELMORA_ASSIGN_OR_RETURN(const TerminalContext tenant, terminal_of_key(conn, body.api_key));
  return run_in_shop_context(conn, tenant, [&](crud::CrudContext& ctx) -> Result<TerminalActivationData> {
    rows::terminals_Key key{tenant.location_name, tenant.terminal_id};
    VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_terminals_row(ctx, key));
    if (!row) return new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效");
    // An inactive terminal is refused before its device is looked at.
    if (!row->is_active) return new_app_error(errc::TERMINAL_INACTIVE, "终端已停用");
    // An unbound terminal or the same device passes, so a device can activate again, which also
    // saves its language anew.
    if (row->device_uuid && *row->device_uuid != body.device_uuid) {
      return new_app_error(errc::FORBIDDEN, "该终端已绑定其他设备");
    }
    // Has to precede the update, or the device would already be bound to this terminal when the
    // check refuses it.
    VELMORA_TRY(ensure_device_unbound(ctx, body.device_uuid, tenant.terminal_id));
    rows::terminals_Patch patch{};
    patch.device_uuid = std::optional<std::string>(body.device_uuid);
    VELMORA_TRY(rows::update_terminals_row(ctx, key, patch));
    std::string language(json::codec<preferences::UiLanguage>::text(body.language));
    VELMORA_TRY(save_terminal_setting(ctx, tenant.location_name, tenant.terminal_id, "language", language));
    return TerminalActivationData{tenant.tax_id,      tenant.store_type, tenant.location_name, tenant.terminal_id,
                                  row->terminal_name, body.api_key,      app_version,          body.language};
  });
}

}  // namespace velmora::settings

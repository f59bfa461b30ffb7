/*
 * Carries a shop from a raw request body to seeded tables. check_init_body turns the body into an
 * InitInput and hash_init_password fills in the hash, while the folder functions tie the data
 * directory to one tax ID and give back the terminal id, which the caller must store in the
 * InitInput before initialise_shop runs. initialise_shop creates the schema and then seeds through
 * a shop context built from that same InitInput. No transaction is opened or rolled back here: the
 * caller supplies one, and a failed seeding leaves no trace only because of it.
 */
#include "settings/shop_init.hpp"

#include <system_error>

#include "tables/rows/store_locations.hpp"
#include "tables/rows/terminals.hpp"
#include "tables/rows/worker_credentials.hpp"
#include "tables/rows/workers.hpp"
#include "tables/shop_schema.hpp"
#include "database/db_key_source.hpp"
#include "database/db_schema.hpp"
#include "base/text.hpp"
#include "cash/cash_registers.hpp"
#include "shop/shop_context.hpp"
#include "orders/model/invoice_series.hpp"
#include "preferences/navigation_visibility.hpp"
#include "preferences/setting_defaults.hpp"
#include "settings/init_store_settings.hpp"
#include "settings/terminal_keys.hpp"

namespace velmora::settings {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Shared by the early check and the entry, so both refusals carry the same code and text.
AppError already_initialised() { return new_app_error(errc::ALREADY_INITIALIZED, "系统已初始化"); }

// Steps after the schema: every failure becomes RUNTIME_STATE_INVALID.
Result<void> seed_shop(crud::CrudContext& ctx, const InitInput& in) {
  // The location comes first because the terminal, the cash register and the location settings
  // below refer to it by name. The tax ID and store type are not set on the row; they come from
  // the context.
  rows::store_locations_Changes location{};
  location.location_name = in.location_name;
  location.is_active = true;
  VELMORA_TRY(rows::insert_store_locations_row(ctx, std::move(location)));

  rows::terminals_Changes terminal{};
  terminal.location_name = in.location_name;
  terminal.terminal_id = in.terminal_id;
  terminal.terminal_name = in.terminal_name;
  terminal.api_key = std::optional<std::string>(in.api_key);
  terminal.device_uuid = std::optional<std::string>(in.device_uuid);
  terminal.is_host = true;
  terminal.is_active = true;
  VELMORA_TRY(rows::insert_terminals_row(ctx, std::move(terminal)));

  rows::workers_Changes worker{};
  worker.account = in.admin_account;
  worker.full_name = std::string(kAdministratorFullName);
  worker.role = std::string("ADMIN");
  worker.is_active = true;
  worker.avatar_key = std::optional<std::string>();
  // The inserted row is needed back: the credentials are keyed by its worker_id, so the worker has
  // to exist before them.
  VELMORA_ASSIGN_OR_RETURN(auto admin, rows::insert_workers_row(ctx, std::move(worker)));
  VELMORA_TRY(rows::insert_worker_credentials_row(ctx, rows::worker_credentials_Changes{admin.worker_id, in.password_hash}));

  VELMORA_TRY(preferences::seed_global_setting_defaults(ctx, in.store_type));
  // The series has to be picked before the location defaults are written, since they store it. A
  // new shop gets "A".
  VELMORA_ASSIGN_OR_RETURN(auto series, orders::pick_free_invoice_series(ctx));
  VELMORA_TRY(cash::create_first_cash_register(ctx, in.location_name));
  VELMORA_TRY(preferences::seed_location_setting_defaults(ctx, in.location_name, in.shop_name, series));
  db::TerminalContext scope{in.tax_id, in.store_type, in.location_name, in.terminal_id};
  // Runs after the location defaults, so the values from the body are the ones that remain. An
  // unsupported key fails here, when the rows above are already written.
  VELMORA_TRY(apply_init_store_settings(ctx, scope, in.store_settings_patch));
  VELMORA_TRY(preferences::seed_terminal_setting_defaults(ctx, in.location_name, in.terminal_id));
  // Called for an empty code too, which leaves a row with an empty value rather than no row.
  VELMORA_TRY(preferences::save_invitation_code(ctx, in.invitation_code));
  VELMORA_TRY(preferences::write_terminal_language(ctx, in.language));
  VELMORA_TRY(preferences::seed_navigation_visibility(ctx));
  return {};
}

}  // namespace

Result<TerminalActivationData> initialise_shop(db::Connection& conn, const InitInput& in) {
  // The schema error is plain text, and the comparison with the shared constant is what separates
  // an initialised database from one that failed. Any other text becomes a database error.
  if (auto schema = db::create_schema(conn); !schema) {
    if (schema.error() == db::SCHEMA_EXISTS_TEXT) return already_initialised();
    return db_unavailable(std::move(schema).error());
  }
  const TerminalContext tenant{in.tax_id, in.store_type, in.location_name, in.terminal_id};
  return run_in_shop_context(conn, tenant, [&in](crud::CrudContext& ctx) -> Result<TerminalActivationData> {
    // Whatever code the failing step had is replaced, and only its display text survives.
    // Returning an error, not a value, is what makes the surrounding transaction undo the schema
    // as well.
    if (auto seeded = seed_shop(ctx, in); !seeded) {
      return new_app_error(errc::RUNTIME_STATE_INVALID, app_error_display(seeded.error()));
    }
    return TerminalActivationData{in.tax_id,        in.store_type, in.location_name, in.terminal_id,
                                  in.terminal_name, in.api_key,    in.app_version,   in.language};
  });
}

Result<InitInput> check_init_body(const InitBody& body) {
  InitInput in;
  // Normalised before any check, so the checks and the stored rows see the same form: " b12345678"
  // becomes "B12345678".
  in.tax_id = trim_uppercase(body.tax_id);
  in.store_type = trim_lowercase(body.store_type);
  in.location_name = trimmed(body.location_name);
  // Tested after trimming, so a field of blanks counts as missing.
  if (in.tax_id.empty() || in.store_type.empty() || in.location_name.empty()) {
    return invalid_input("缺少 tax_id、store_type 或 location_name");
  }
  if (in.store_type != kSupportedStoreType) {
    return invalid_input("unsupported store_type: " + in.store_type + "; expected " + std::string(kSupportedStoreType));
  }
  // Both passwords are compared as typed, without trimming: "1234" against "1234 " is a mismatch.
  if (body.admin_password != body.admin_password_confirm) return invalid_input("两次输入的 admin_password 不一致");
  in.admin_account = trimmed(body.admin_account);
  if (in.admin_account.empty()) return invalid_input("admin_account 不能为空");
  VELMORA_TRY(validate_worker_password(body.admin_password));
  in.terminal_name = trimmed(body.terminal_name);
  in.shop_name = trimmed(body.shop_name);
  in.device_uuid = trimmed(body.device_uuid);
  // An absent code and a blank one both end as an empty string.
  in.invitation_code = body.invitation_code.value ? trimmed(*body.invitation_code.value) : std::string();
  // Comes before the blank name check, so a refused region together with a blank shop name reports
  // the region.
  auto patch = validate_init_store_settings(body);
  if (!patch) return invalid_input(std::move(patch).error());
  in.store_settings_patch = std::move(*patch);
  if (in.terminal_name.empty() || in.shop_name.empty() || in.device_uuid.empty()) return invalid_input("初始化参数无效");
  // Lengths are measured on the trimmed text, so surrounding blanks do not count towards the
  // limit.
  VELMORA_TRY(check_name_text(in.location_name, "location_name", kNameMaxLength));
  VELMORA_TRY(check_name_text(in.terminal_name, "terminal_name", kNameMaxLength));
  VELMORA_TRY(check_name_text(in.shop_name, "shop_name", kNameMaxLength));
  VELMORA_TRY(check_name_text(in.admin_account, "admin_account", kAccountNameMaxLength));
  VELMORA_TRY(check_text_length(in.device_uuid, "device_uuid", kDeviceIdMaxLength));
  in.language = body.language;
  // size() counts bytes. The key below is built from the tax ID, so this check has to stay ahead
  // of it.
  if (in.tax_id.size() != kTaxIdBytes) return invalid_input("tax_id 无效，无法生成 API Key");

  auto key = make_terminal_api_key(in.tax_id);
  if (!key) return new_app_error(errc::UNKNOWN_ERROR, std::move(key).error());
  in.api_key = std::move(*key);
  return in;
}

Result<std::string> hash_init_password(const InitBody& body, int password_cost) {
  // Hashes the password untrimmed, the same bytes that were validated and that a later login has
  // to match.
  auto hash = hash_worker_password(body.admin_password, password_cost);
  if (!hash) return new_app_error(errc::UNKNOWN_ERROR, "failed to hash password: " + std::move(hash).error());
  return std::move(*hash);
}

Result<InitInput> prepare_init_input(const InitBody& body, int password_cost) {
  // A refused body returns here, before any hashing is paid for.
  VELMORA_ASSIGN_OR_RETURN(auto in, check_init_body(body));
  VELMORA_ASSIGN_OR_RETURN(in.password_hash, hash_init_password(body, password_cost));
  return in;
}

Result<void> refuse_when_initialised(db::Connection& conn) {
  auto exists = db::schema_objects_exist(conn);
  if (!exists) return db_unavailable(std::move(exists).error());
  if (*exists) return already_initialised();
  return {};
}

Result<void> check_user_data_folder(const std::filesystem::path& user_data_path, const std::string& tax_id) {
  std::error_code ec;
  auto st = std::filesystem::status(user_data_path / db::KEY_SOURCE_FILE_NAME, ec);
  // A missing file can show up through ec or through the returned status, so both mean that no key
  // source is there yet, and the folder passes.
  if (ec || !std::filesystem::exists(st)) return {};
  auto stored = db::read_db_crypto_source(user_data_path);
  if (!stored) return invalid_input(std::move(stored).error());
  // An exact comparison: the caller has to pass the normalised tax ID, as lower case letters would
  // not match.
  if (stored->tax_id != tax_id) return invalid_input(std::string(db::TAX_ID_MISMATCH_TEXT));
  return {};
}

Result<std::string> prepare_user_data_folder(const std::filesystem::path& user_data_path, const std::string& tax_id) {
  std::error_code ec;
  // An existing directory is not an error, so the call can be repeated.
  std::filesystem::create_directories(user_data_path, ec);
  if (ec) return db_unavailable("failed to prepare user data directory: " + ec.message());
  // Repeating the call with the same tax ID answers the same terminal id; a different tax ID is
  // refused.
  auto source = db::ensure_db_crypto_source(user_data_path, tax_id);
  if (!source) return invalid_input(std::move(source).error());
  return std::move(source->terminal_id);
}

}  // namespace velmora::settings

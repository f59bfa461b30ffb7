#pragma once

// Shop initialisation: turns a fresh installation into a shop on the host
// terminal. The body is checked and normalised first (no side effects), then
// the user data folder is bound to the tax ID through the key source, and
// one write transaction creates the schema and seeds the shop.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "database/sqlite.hpp"
#include "shop/worker_password.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

inline constexpr std::string_view kSupportedStoreType = "laundry";
inline constexpr std::string_view kAdministratorFullName = "Administrator";

// Everything the initialisation entry writes. The password itself never
// gets here, only its hash.
struct InitInput {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;  // from the key source
  std::string terminal_name;
  std::string api_key;
  std::string device_uuid;
  std::string admin_account;
  std::string password_hash;
  std::string shop_name;
  std::string invitation_code;
  SettingMap store_settings_patch;  // validated values of the body's store keys
  preferences::UiLanguage language = preferences::UiLanguage::Cn;
  std::string app_version;
};

inline constexpr std::size_t kTaxIdBytes = 9;

// The body checks in their fixed order (INVALID_INPUT with the check's
// message; a tax ID not 9 bytes long last), then the API key (UNKNOWN_ERROR
// when the random source fails). No password hash yet; `terminal_id` and
// `app_version` are left empty for the caller.
Result<InitInput> check_init_body(const InitBody& body);
// The administrator's password hash (UNKNOWN_ERROR on failure).
Result<std::string> hash_init_password(const InitBody& body, int password_cost = kWorkerPasswordCost);
// Both, for callers that need no check in between.
Result<InitInput> prepare_init_input(const InitBody& body, int password_cost = kWorkerPasswordCost);

// ALREADY_INITIALIZED "系统已初始化" when the database holds any schema
// object: checked before the password is hashed, and again by the entry.
Result<void> refuse_when_initialised(db::Connection& conn);

// The key source already in the folder, when there is one, checked against
// `tax_id` (INVALID_INPUT with its text); writes nothing.
Result<void> check_user_data_folder(const std::filesystem::path& user_data_path, const std::string& tax_id);
// Creates the user data folder and binds it to the tax ID through the key
// source; answers the host terminal's id kept there.
Result<std::string> prepare_user_data_folder(const std::filesystem::path& user_data_path, const std::string& tax_id);

// The entry's work inside its "BEGIN IMMEDIATE" transaction: creates the
// schema (ALREADY_INITIALIZED "系统已初始化" when any schema object exists) and
// seeds the shop; a failing seeding step is RUNTIME_STATE_INVALID with its
// text as detail, and the rollback leaves no schema behind.
Result<TerminalActivationData> initialise_shop(db::Connection& conn, const InitInput& input);

}  // namespace velmora::settings

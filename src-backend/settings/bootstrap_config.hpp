#pragma once

// What a terminal learns about itself before any worker signs in: its
// identity by API key (GET /api/bootstrap/config), and the host's list of
// store locations for its own background runs.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/crud_context.hpp"
#include "database/db_gates.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

// The version a reply carries for a client that sends no version header.
inline constexpr std::string_view kUnversionedClientAppVersion = "1.6.125";
inline constexpr std::string_view kClientVersionFormatMessage =
    "X-Velmora-Client-Version must use numeric x.y.z semantic versioning";

// Exactly three "."-separated parts of decimal digits, no leading zero in a
// part longer than one digit, each at most 2^64-1; tab and printable ASCII only.
bool is_numeric_version_text(std::string_view text);

// The app_version of the bootstrap reply: "1.6.125" without header, the
// host's version with a well-formed one, INVALID_INPUT otherwise.
Result<std::string> bootstrap_reply_version(std::optional<std::string_view> header, const std::string& host_version);

// The query's key trimmed and upper-cased; INVALID_INPUT "api_key is required" when empty.
Result<std::string> normalize_bootstrap_api_key(const BootstrapConfigQuery& query);

// The configuration of the terminal in the context's scope, with its stored
// interface language (RUNTIME_STATE_INVALID when missing or not "cn"/"es").
Result<TerminalBootstrapConfig> terminal_bootstrap_config(crud::CrudContext& ctx, std::string terminal_name,
                                                          std::optional<std::string> device_uuid,
                                                          std::string api_key, std::string app_version);

// Every location name of the host's tenant (inactive ones too), unordered;
// a special read with the 10-second deadline.
boost::asio::awaitable<Result<std::vector<std::string>>> read_store_location_names(db::DatabaseGates gates,
                                                                                   db::TerminalContext host);

}  // namespace velmora::settings

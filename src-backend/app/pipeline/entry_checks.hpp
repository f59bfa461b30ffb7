#pragma once

// Who is calling: the client version, the calling terminal and, for session
// actions, the signed-in worker. The database checks run on the entry
// transaction's connection and only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/http_fields_fwd.hpp"
#include "shop/caller.hpp"
#include "shop/worker_role.hpp"
#include "database/sqlite.hpp"

namespace velmora::app {

struct AppState;

struct TerminalCredentialRow {
  TerminalContext terminal;
  std::string terminal_name;
  std::optional<std::string> device_uuid;
  bool is_active = false;
};

// The caller records (shop/caller.hpp): a SignedInSession for session
// actions, an AuthenticatedTerminal for terminal actions.
using velmora::AuthenticatedTerminal;
using velmora::Caller;
using velmora::SignedInSession;

// A header's value when every byte is tab or 0x20..0x7E, as sent; else "".
std::string request_header_bytes(const boost::beast::http::fields& headers, std::string_view name);
// The header's text (header_text_value, base/text.hpp: percent-decoded when
// that gives UTF-8), trimmed; "" when absent or not all tab and 0x20..0x7E.
std::string request_header_text(const boost::beast::http::fields& headers, std::string_view name);

// X-Velmora-Client-Version against the backend's version.
Result<void> check_client_version(const AppState& state, const boost::beast::http::fields& headers);

Result<std::optional<TerminalCredentialRow>> find_terminal_by_credentials(db::Connection& conn,
                                                                          std::string_view terminal_id,
                                                                          std::string_view api_key);
Result<std::optional<TerminalCredentialRow>> find_active_terminal_by_api_key(db::Connection& conn,
                                                                             std::string_view api_key);
// No row: `missing`; an inactive row: TERMINAL_INACTIVE "终端已停用".
Result<TerminalCredentialRow> check_terminal_active(std::optional<TerminalCredentialRow> row, AppError missing);

// The terminal's credentials as the request sends them: X-Terminal-ID and
// X-API-Key, trimmed, the key upper-cased; INVALID_INPUT when either is missing.
struct TerminalCredentialHeaders {
  std::string terminal_id;
  std::string api_key;
};
Result<TerminalCredentialHeaders> terminal_credential_headers(const boost::beast::http::fields& headers);

Result<AuthenticatedTerminal> check_terminal_credentials(db::Connection& conn,
                                                         const boost::beast::http::fields& headers);
Result<SignedInSession> authenticate_worker_session(const AppState& state, db::Connection& conn,
                                                  const boost::beast::http::fields& headers);

}  // namespace velmora::app

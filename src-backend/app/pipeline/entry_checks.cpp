/*
 * Turns a request's credential headers into a caller, using the connection it is given. Headers
 * are first reduced to trimmed text, and a missing one ends the check before any query on its
 * behalf. The terminal row is then looked up and its active flag tested; a session check goes on
 * from that terminal to the token and the worker's row. Each step returns early with its own
 * error, so a database failure stays distinct from refused credentials.
 */
#include "app/pipeline/entry_checks.hpp"

#include <boost/beast/http/fields.hpp>

#include <algorithm>

#include "app/state/app_state.hpp"
#include "shop/session_store.hpp"
#include "database/db_schema.hpp"
#include "base/text.hpp"

namespace velmora::app {
namespace {

// Whole texts, so a lookup builds no string before the statement cache.
constexpr std::string_view kTerminalByCredentials =
    "SELECT tax_id, store_type, location_name, terminal_id, terminal_name, device_uuid, is_active FROM terminals "
    "WHERE terminal_id = ?1 AND api_key = ?2 LIMIT 1";
// Inactive rows match too; is_active is returned with the row so that check_terminal_active can
// answer them differently from an unknown key.
constexpr std::string_view kTerminalByApiKey =
    "SELECT tax_id, store_type, location_name, terminal_id, terminal_name, device_uuid, is_active FROM terminals "
    "WHERE api_key = ?1 LIMIT 1";

AppError unauthorized(std::string message) { return new_app_error(errc::UNAUTHORIZED, std::move(message)); }

// Columns are read by position, so both SELECT texts must keep the same order. The first five must
// be text, device_uuid may be null, and any nonzero is_active counts as active.
TextResult<TerminalCredentialRow> read_terminal_credential_row(const db::Statement& st) {
  for (int i = 0; i < 5; ++i) {
    if (!std::holds_alternative<std::string>(st.column(i))) {
      return Failure{"terminal column " + std::to_string(i) + " is not text"};
    }
  }
  TerminalCredentialRow row{{st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3)},
                            st.column_text(4), std::nullopt, st.column_int(6) != 0};
  if (!st.column_is_null(5)) row.device_uuid = st.column_text(5);
  return row;
}

// `sql` is one of the texts above.
Result<std::optional<TerminalCredentialRow>> find_terminal(db::Connection& conn, std::string_view sql,
                                                           std::vector<db::SqlValue> params) {
  // Failing to prepare, bind, step or decode is an error, while finding no row is a success
  // holding an empty optional. Callers must test both levels.
  auto st = db::Statement::prepare(conn, sql);
  if (!st) return db_unavailable(std::move(st).error());
  if (auto bound = st->bind_all(params); !bound) return db_unavailable(std::move(bound).error());
  auto has_row = st->step();
  if (!has_row) return db_unavailable(std::move(has_row).error());
  if (!*has_row) return std::optional<TerminalCredentialRow>{};
  auto row = read_terminal_credential_row(*st);
  if (!row) return db_unavailable(std::move(row).error());
  return std::optional<TerminalCredentialRow>{std::move(*row)};
}

}  // namespace

std::string request_header_bytes(const boost::beast::http::fields& headers, std::string_view name) {
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return {};
  std::string_view value(it->value().data(), it->value().size());
  bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    // Unsigned, so the range test doesn't depend on the sign of char: byte 0xC3 is 195 and fails
    // the upper bound. One such byte drops the whole value.
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return printable ? std::string(value) : std::string{};
}

std::string request_header_text(const boost::beast::http::fields& headers, std::string_view name) {
  // An absent header and a blank one both end up empty, so callers need only one test.
  return std::string(trim_white_space(header_text_value(headers, name).value_or(std::string())));
}

Result<void> check_client_version(const AppState& state, const boost::beast::http::fields& headers) {
  // Compared as exact text, with no ordering: a newer client is refused just like an older one.
  if (request_header_text(headers, "X-Velmora-Client-Version") == state.app_version) return ok_result();
  return new_app_error(errc::CLIENT_VERSION_MISMATCH, "client version does not match host version");
}

Result<std::optional<TerminalCredentialRow>> find_terminal_by_credentials(db::Connection& conn,
                                                                          std::string_view terminal_id,
                                                                          std::string_view api_key) {
  return find_terminal(conn, kTerminalByCredentials, {std::string(terminal_id), std::string(api_key)});
}

Result<std::optional<TerminalCredentialRow>> find_active_terminal_by_api_key(db::Connection& conn,
                                                                             std::string_view api_key) {
  return find_terminal(conn, kTerminalByApiKey, {std::string(api_key)});
}

// The caller supplies the error for a missing row, since what that means depends on how the row
// was looked up.
Result<TerminalCredentialRow> check_terminal_active(std::optional<TerminalCredentialRow> row, AppError missing) {
  if (!row) return missing;
  if (!row->is_active) return new_app_error(errc::TERMINAL_INACTIVE, "终端已停用");
  return std::move(*row);
}

Result<TerminalCredentialHeaders> terminal_credential_headers(const boost::beast::http::fields& headers) {
  std::string terminal_id = request_header_text(headers, "X-Terminal-ID");
  // Only the key is upper-cased; the terminal id keeps its case. A key sent as "key " is looked up
  // as "KEY".
  std::string api_key = trim_uppercase(request_header_text(headers, "X-API-Key"));
  if (terminal_id.empty() || api_key.empty()) {
    return new_app_error(errc::INVALID_INPUT, "X-Terminal-ID and X-API-Key headers are required");
  }
  return TerminalCredentialHeaders{std::move(terminal_id), std::move(api_key)};
}

// An unknown id and a wrong key give the same UNAUTHORIZED answer, because the query matches both
// at once. The key returned is the trimmed, upper-cased one, which the session check below
// receives as well.
Result<AuthenticatedTerminal> check_terminal_credentials(db::Connection& conn,
                                                         const boost::beast::http::fields& headers) {
  VELMORA_ASSIGN_OR_RETURN(auto sent, terminal_credential_headers(headers));
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_by_credentials(conn, sent.terminal_id, sent.api_key));
  VELMORA_ASSIGN_OR_RETURN(auto row, check_terminal_active(std::move(found), unauthorized("终端凭据无效")));
  return AuthenticatedTerminal{std::move(row.terminal), std::move(sent.api_key)};
}

Result<SignedInSession> authenticate_worker_session(const AppState& state, db::Connection& conn,
                                                  const boost::beast::http::fields& headers) {
  // The terminal comes first because the session is checked against its context and key; a token
  // alone is not enough.
  VELMORA_ASSIGN_OR_RETURN(auto terminal, check_terminal_credentials(conn, headers));
  std::string token = request_header_text(headers, "X-Session-Token");
  if (token.empty()) return unauthorized("未登录");
  auto session = check_terminal_session(state.user_data_path, token, terminal.context, terminal.api_key);
  // The outer failure means the session lookup itself failed; an empty inner value means it found
  // no session for this token and terminal.
  if (!session) return db_unavailable(std::move(session).error());
  if (!*session) return unauthorized("未登录");
  std::int64_t worker_id = **session;

  // The worker is read again on each check, so a deactivation or role change counts even while the
  // session still exists. The tax id and store type come from the terminal's row, not from the
  // request.
  auto st = db::Statement::prepare(
      conn, "SELECT role, is_active FROM workers WHERE tax_id = ?1 AND store_type = ?2 AND worker_id = ?3");
  if (!st) return db_unavailable(std::move(st).error());
  if (auto bound = st->bind_all({terminal.context.tax_id, terminal.context.store_type, worker_id}); !bound) {
    return db_unavailable(std::move(bound).error());
  }
  auto has_row = st->step();
  if (!has_row) return db_unavailable(std::move(has_row).error());
  if (!*has_row) return unauthorized("未登录");
  // Tested before the role is parsed, so a deactivated worker gets this answer even if the stored
  // role is unreadable.
  if (st->column_int(1) == 0) return unauthorized("账号已被停用，请联系管理员");
  auto role = parse_worker_role(st->column_text(0));
  // A role that doesn't parse is bad stored data, not a refused sign-in, hence the different error
  // code.
  if (!role) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(role).error());
  return SignedInSession{std::move(terminal.context), std::move(token), worker_id, *role};
}

}  // namespace velmora::app

#include "shop/session_store.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/json_codec.hpp"
#include "base/secure_random.hpp"

namespace velmora {
namespace {

struct SessionScope {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
};
VELMORA_JSON_RECORD(SessionScope, (), (tax_id, store_type, location_name, terminal_id))

struct PersistedSession {
  SessionScope scope;
  std::int64_t worker_id = 0;
  std::string session_token_hash;
  std::string terminal_api_key_hash;
  std::optional<boost::json::value> expires_at;  // any form: one that cannot be read makes no session
};
VELMORA_JSON_RECORD(PersistedSession, (), (scope, worker_id, session_token_hash, terminal_api_key_hash, expires_at))

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_offset(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == 'Z' || text.back() == 'z') return true;
  if (text.size() < 6) return false;
  auto tail = text.substr(text.size() - 6);
  return (tail[0] == '+' || tail[0] == '-') && is_digit(tail[1]) && is_digit(tail[2]) && tail[3] == ':' &&
         is_digit(tail[4]) && is_digit(tail[5]);
}

}  // namespace

std::filesystem::path terminal_session_path(const std::filesystem::path& user_data_path,
                                            const TerminalContext& scope) {
  std::string key = scope.tax_id;
  key.push_back('\0');
  key += scope.store_type;
  key.push_back('\0');
  key += scope.location_name;
  key.push_back('\0');
  key += scope.terminal_id;
  return user_data_path / "terminal-sessions" / (sha256_hex(key) + ".json");
}

std::string format_session_expiry(UtcDateTime at) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", secs, (ms - secs).count());
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) {
  if (!has_offset(text)) return std::nullopt;
  return parse_timestamp_text(text);
}

TextResult<void> write_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope,
                                        std::int64_t worker_id, std::string_view session_token,
                                        std::string_view api_key, UtcDateTime expires_at) {
  PersistedSession session{{scope.tax_id, scope.store_type, scope.location_name, scope.terminal_id},
                           worker_id,
                           sha256_hex(session_token),
                           sha256_hex(api_key),
                           boost::json::value(format_session_expiry(expires_at))};
  return write_file_atomically(terminal_session_path(user_data_path, scope),
                               json::write_ordered(json::encode(session)));
}

TextResult<std::string> create_terminal_session(const std::filesystem::path& user_data_path,
                                                const TerminalContext& scope, std::int64_t worker_id,
                                                std::string_view api_key, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto token, random_uuid_v4_hex());
  VELMORA_TRY(write_terminal_session(user_data_path, scope, worker_id, token, api_key,
                                     clock() + std::chrono::seconds(kSessionLifetimeSeconds)));
  return token;
}

TextResult<std::optional<std::int64_t>> check_terminal_session(const std::filesystem::path& user_data_path,
                                                               std::string_view session_token,
                                                               const TerminalContext& scope, std::string_view api_key,
                                                               const UtcClock& clock) {
  using Found = std::optional<std::int64_t>;
  bool missing = false;
  VELMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(terminal_session_path(user_data_path, scope), missing));
  if (missing) return Found{};
  VELMORA_ASSIGN_OR_RETURN(auto session, json::decode_text<PersistedSession>(text));
  const auto* expiry_text = session.expires_at ? session.expires_at->if_string() : nullptr;
  auto expires = expiry_text ? parse_rfc3339(*expiry_text) : std::nullopt;
  if (!expires) return Found{};
  const auto& s = session.scope;
  if (s.tax_id != scope.tax_id || s.store_type != scope.store_type || s.location_name != scope.location_name ||
      s.terminal_id != scope.terminal_id) {
    return Found{};
  }
  if (sha256_hex(session_token) != session.session_token_hash) return Found{};
  if (sha256_hex(api_key) != session.terminal_api_key_hash) return Found{};
  if (!(clock() < *expires)) return Found{};
  return Found{session.worker_id};
}

TextResult<void> remove_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope) {
  return remove_file_if_present(terminal_session_path(user_data_path, scope));
}

Result<SignedInSession> start_worker_session(const std::filesystem::path& user_data_path,
                                             const AuthenticatedTerminal& terminal, std::int64_t worker_id,
                                             WorkerRole role, const UtcClock& clock) {
  auto token = create_terminal_session(user_data_path, terminal.context, worker_id, terminal.api_key, clock);
  if (!token) return db_unavailable(std::move(token).error());
  return SignedInSession{terminal.context, std::move(*token), worker_id, role};
}

Result<void> end_worker_session(const std::filesystem::path& user_data_path, const TerminalContext& scope) {
  auto removed = remove_terminal_session(user_data_path, scope);
  if (!removed) return db_unavailable(std::move(removed).error());
  return {};
}

}  // namespace velmora

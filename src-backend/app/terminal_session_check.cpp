/*
 * Keeps a terminal's sign-in session as one JSON file and checks a presented token and API key
 * against it. Writing and checking reach the same file through terminal_session_path, which hashes
 * the four scope texts into the file name. Only hashes of the token and key are stored, so a check
 * hashes what it is given and compares the results. An empty optional means there is no valid
 * session, while a Failure means the file could not be read or understood.
 */
#include "app/terminal_session_check.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "fixed/json_codec.hpp"
#include "fixed/store_time.hpp"

namespace velmora::app {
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
  std::string expires_at;
};
VELMORA_JSON_RECORD(PersistedSession, (), (scope, worker_id, session_token_hash, terminal_api_key_hash, expires_at))

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::filesystem::path terminal_session_path(const std::filesystem::path& user_data_path,
                                            const db::TerminalContext& scope) {
  std::string key = scope.tax_id;
  // The separator keeps neighbouring texts apart: without it, "ab" then "c" and "a" then "bc"
  // would name the same file.
  key.push_back('\0');
  key += scope.store_type;
  key.push_back('\0');
  key += scope.location_name;
  key.push_back('\0');
  key += scope.terminal_id;
  return user_data_path / "terminal-sessions" / (sha256_hex(key) + ".json");
}

TextResult<std::optional<std::int64_t>> check_terminal_session(const std::filesystem::path& user_data_path,
                                                               std::string_view session_token,
                                                               const db::TerminalContext& scope,
                                                               std::string_view api_key) {
  auto path = terminal_session_path(user_data_path, scope);
  std::error_code ec;
  // A missing file just means nobody is signed in. When the existence test itself fails, the code
  // goes on to open the file, and a failed open is a Failure.
  if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::int64_t>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{std::string("failed to read terminal session file: ") + path.string()};
  std::stringstream text;
  text << in.rdbuf();
  auto session = json::decode_text<PersistedSession>(text.str());
  if (!session) return Failure{std::move(session).error()};
  // Parsed before any comparison, so an unreadable expiry is a Failure even when the token would
  // not have matched.
  auto expires = parse_timestamp_text(session->expires_at);
  if (!expires) return Failure{"invalid session expiry: " + session->expires_at};
  const auto& s = session->scope;
  // The scope stored inside must match too, so a file copied under another terminal's name yields
  // no session.
  if (s.tax_id != scope.tax_id || s.store_type != scope.store_type || s.location_name != scope.location_name ||
      s.terminal_id != scope.terminal_id) {
    return std::optional<std::int64_t>{};
  }
  if (sha256_hex(session_token) != session->session_token_hash) return std::optional<std::int64_t>{};
  if (sha256_hex(api_key) != session->terminal_api_key_hash) return std::optional<std::int64_t>{};
  // The expiry instant itself is already too late: a session expiring at 12:00:00 is refused at
  // exactly 12:00:00.
  if (!(std::chrono::system_clock::now() < *expires)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{session->worker_id};
}

TextResult<void> write_terminal_session(const std::filesystem::path& user_data_path, const db::TerminalContext& scope,
                                        std::int64_t worker_id, std::string_view session_token,
                                        std::string_view api_key,
                                        std::chrono::system_clock::time_point expires_at) {
  // The expiry is cut down to whole seconds: 12:00:00.9 is stored as 12:00:00Z, so a session may
  // end up to a second early but not late.
  PersistedSession session{{scope.tax_id, scope.store_type, scope.location_name, scope.terminal_id},
                           worker_id,
                           sha256_hex(session_token),
                           sha256_hex(api_key),
                           fmt::format("{:%Y-%m-%dT%H:%M:%S}Z",
                                       std::chrono::floor<std::chrono::seconds>(expires_at))};
  auto path = terminal_session_path(user_data_path, scope);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Failure{ec.message()};
  // Truncating replaces the earlier session of the same scope, so a terminal has one session at a
  // time and a different earlier token stops matching.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << json::write_ordered(json::encode(session));
  if (!out) return Failure{std::string("failed to write terminal session file")};
  return TextResult<void>{};
}

}  // namespace velmora::app

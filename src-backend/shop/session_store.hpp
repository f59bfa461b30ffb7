#pragma once

// Terminal sessions: at most one signed-in worker per terminal, kept as one
// small JSON file under <user data>/terminal-sessions. The file holds only
// SHA-256 hashes of the session token and of the terminal API key.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "shop/caller.hpp"

namespace velmora {

inline constexpr std::int64_t kSessionLifetimeSeconds = 259200;

// <user data>/terminal-sessions/<sha256 of the four scope texts joined by NUL>.json
std::filesystem::path terminal_session_path(const std::filesystem::path& user_data_path,
                                            const TerminalContext& scope);

// Writes the session file of a given token (atomically).
TextResult<void> write_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope,
                                        std::int64_t worker_id, std::string_view session_token,
                                        std::string_view api_key, UtcDateTime expires_at);

// Writes a new session file (atomically) and answers the clear token.
TextResult<std::string> create_terminal_session(const std::filesystem::path& user_data_path,
                                                const TerminalContext& scope, std::int64_t worker_id,
                                                std::string_view api_key, const UtcClock& clock = system_utc_clock());

// The signed-in worker; none when there is no valid session (an expiry that
// cannot be read included); a failure text when the file cannot be read or
// parsed. Never writes.
TextResult<std::optional<std::int64_t>> check_terminal_session(const std::filesystem::path& user_data_path,
                                                               std::string_view session_token,
                                                               const TerminalContext& scope, std::string_view api_key,
                                                               const UtcClock& clock = system_utc_clock());

// Deletes the session file; a missing file counts as removed.
TextResult<void> remove_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope);

// The same with failures as DB_RUNTIME_UNAVAILABLE (the text as detail).
Result<SignedInSession> start_worker_session(const std::filesystem::path& user_data_path,
                                             const AuthenticatedTerminal& terminal, std::int64_t worker_id,
                                             WorkerRole role, const UtcClock& clock = system_utc_clock());
Result<void> end_worker_session(const std::filesystem::path& user_data_path, const TerminalContext& scope);

// RFC 3339 in UTC with exactly three fraction digits and "Z".
std::string format_session_expiry(UtcDateTime at);
// RFC 3339 with a required offset ("Z", "z" or +HH:MM); date and time
// separated by "T", "t" or a space; optional fraction.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text);

}  // namespace velmora

#pragma once

// The stored session of a terminal: one small JSON file per terminal under
// <user data>/terminal-sessions, holding only hashes of the token and the key.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fixed/error.hpp"
#include "fixed/realtime_registry.hpp"

namespace velmora::app {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// <user data>/terminal-sessions/<sha256 of the four scope texts joined by NUL>.json
std::filesystem::path terminal_session_path(const std::filesystem::path& user_data_path,
                                            const db::TerminalContext& scope);

// The signed-in worker, none when there is no valid session, or a failure text.
TextResult<std::optional<std::int64_t>> check_terminal_session(const std::filesystem::path& user_data_path,
                                                               std::string_view session_token,
                                                               const db::TerminalContext& scope,
                                                               std::string_view api_key);

// Writes a session file for the token (sign-in side; used by tests until the
// sign-in action exists).
TextResult<void> write_terminal_session(const std::filesystem::path& user_data_path, const db::TerminalContext& scope,
                                        std::int64_t worker_id, std::string_view session_token,
                                        std::string_view api_key,
                                        std::chrono::system_clock::time_point expires_at);

}  // namespace velmora::app

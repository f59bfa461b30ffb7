#pragma once

// Support password recovery state: a challenge code, the recovery code the
// support desk derives from it, and a one-time recovery token. The state
// lives in <user data>/support-recovery.json, one for the whole backend.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "base/store_time.hpp"

namespace velmora::recovery {

inline constexpr std::string_view kStateFileName = "support-recovery.json";
inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view kPurpose = "reset_worker_password";
inline constexpr std::int64_t kChallengeLifetimeSeconds = 600;
inline constexpr std::int64_t kMaxWrongCodes = 5;

// The support secret shared with the support desk. Installations replace
// the default through the start-up environment (see support_secret_from_environment).
inline constexpr std::string_view kDefaultSupportSecret = "velmora-support-recovery-default-secret-1";
inline constexpr const char* kSupportSecretVariable = "VELMORA_SUPPORT_RECOVERY_SECRET";

// The secret from VELMORA_SUPPORT_RECOVERY_SECRET, or the default when the
// variable is unset; a failure text when it is set but empty or not
// printable ASCII.
TextResult<std::string> support_secret_from_environment();

struct SupportRecoveryState {
  std::string tax_id;
  std::string terminal_id;
  std::string challenge_code;
  std::string expires_at;
  std::int64_t attempt_count = 0;
  bool is_verified = false;
  std::string recovery_token_hash;
};

// The caller's place: the user data folder and the calling terminal.
struct RecoveryPlace {
  std::filesystem::path user_data_path;
  TerminalContext terminal;
};

// Base32 (RFC 4648 bit order) of the first 5 bytes, zero-padded, in the alphabet.
std::string encode_recovery_code(std::string_view bytes);
// Alphanumerics upper-cased; "XXXX-XXXX" when exactly 8 remain.
std::string format_recovery_code(std::string_view text);
// What the support desk computes for a challenge.
std::string expected_recovery_code(std::string_view tax_id, std::string_view terminal_id,
                                   std::string_view challenge_code, std::string_view support_secret);

// "+00:00" RFC 3339 with 0, 3, 6 or 9 fraction digits as the time needs.
std::string format_recovery_expiry(UtcDateTime at);

std::filesystem::path recovery_state_path(const std::filesystem::path& user_data_path);
TextResult<SupportRecoveryState> load_recovery_state(const std::filesystem::path& user_data_path);
TextResult<void> save_recovery_state(const std::filesystem::path& user_data_path, const SupportRecoveryState& state);
TextResult<void> remove_recovery_state(const std::filesystem::path& user_data_path);
Result<void> clear_recovery_state(const std::filesystem::path& user_data_path);

// A fresh challenge replacing whatever state there was.
Result<SupportRecoveryState> create_recovery_challenge(const RecoveryPlace& place, const UtcClock& clock);

struct IssuedRecoveryToken {
  std::string recovery_token;
  std::string expires_at;
};
Result<IssuedRecoveryToken> verify_recovery_code(const RecoveryPlace& place, std::string_view challenge_code,
                                                 std::string_view recovery_code, std::string_view support_secret,
                                                 const UtcClock& clock);

// Success when the token is the latest one issued for a current, verified state.
Result<void> check_recovery_token(const RecoveryPlace& place, std::string_view recovery_token, const UtcClock& clock);

}  // namespace velmora::recovery

#pragma once

// Worker passwords: the rule for new passwords and bcrypt hashes ("$2b$",
// cost 12) through libxcrypt.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

inline constexpr int kWorkerPasswordCost = 12;
inline constexpr std::string_view kWorkerPasswordRuleMessage = "密码须为至少 4 位数字（0-9）";

// At least 4 bytes, every byte an ASCII digit; else INVALID_INPUT with the rule message.
Result<void> validate_worker_password(std::string_view password);

// A 60-character "$2b$<cost>$..." hash with 16 fresh random salt bytes.
// Only the first 72 bytes of the password count; a zero byte is a failure.
// Production callers use kWorkerPasswordCost; the failure text is the random
// source's or the hashing library's.
TextResult<std::string> hash_worker_password(std::string_view password, int cost = kWorkerPasswordCost);

// True on a match, false on a mismatch (always for a password holding a zero
// byte); a failure text when the stored text is not a usable bcrypt hash
// (versions 2a, 2b, 2x, 2y; cost 4 to 31).
TextResult<bool> verify_worker_password(std::string_view password, std::string_view stored_hash);

// UNKNOWN_ERROR with the failure text as detail.
AppError password_check_failure(std::string failure);

}  // namespace velmora

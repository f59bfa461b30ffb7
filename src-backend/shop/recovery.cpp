#include "shop/recovery.hpp"

#include <cstdlib>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/json_codec.hpp"
#include "base/secure_random.hpp"
#include "shop/session_store.hpp"
#include "base/text.hpp"

namespace velmora::recovery {

VELMORA_JSON_RECORD(SupportRecoveryState, (),
                    (tax_id, terminal_id, challenge_code, expires_at, attempt_count, is_verified, recovery_token_hash))

namespace {

AppError not_ready(std::string detail) { return new_app_error(errc::RECOVERY_NOT_READY, std::move(detail)); }

// Deletes the state, then answers `error`; a failed deletion wins.
AppError end_with(const std::filesystem::path& user_data_path, AppError error) {
  auto removed = remove_recovery_state(user_data_path);
  if (!removed) return db_unavailable(std::move(removed).error());
  return error;
}

// Scope and expiry checks shared by the verification and the token check.
Result<void> check_place_and_expiry(const RecoveryPlace& place, const SupportRecoveryState& state,
                                    const UtcClock& clock) {
  if (state.tax_id != place.terminal.tax_id || state.terminal_id != place.terminal.terminal_id) {
    return end_with(place.user_data_path, not_ready("恢复码已失效，请重新生成"));
  }
  auto expires = parse_rfc3339(state.expires_at);
  if (!expires || !(*expires > clock())) {
    return end_with(place.user_data_path, new_app_error(errc::RECOVERY_EXPIRED, "恢复码已过期，请重新生成"));
  }
  return {};
}

}  // namespace

TextResult<std::string> support_secret_from_environment() {
  const char* value = std::getenv(kSupportSecretVariable);
  if (value == nullptr) return std::string(kDefaultSupportSecret);
  std::string_view text(value);
  bool printable = !text.empty();
  for (char c : text) printable = printable && c >= 0x21 && c <= 0x7E;
  if (!printable) {
    return Failure{std::string(kSupportSecretVariable) + " must be printable ASCII without blanks"};
  }
  return std::string(text);
}

std::string encode_recovery_code(std::string_view bytes) {
  std::string out;
  std::uint64_t acc = 0;
  int pending = 0;
  std::size_t next = 0;
  while (out.size() < 8) {
    unsigned char b = next < bytes.size() ? static_cast<unsigned char>(bytes[next]) : 0;
    ++next;
    acc = (acc << 8) | b;
    pending += 8;
    while (pending >= 5 && out.size() < 8) {
      pending -= 5;
      out.push_back(kAlphabet[(acc >> pending) % 32]);
    }
  }
  return out;
}

std::string format_recovery_code(std::string_view text) {
  std::string normal = keep_alnum_uppercase(text);
  if (normal.size() != 8) return normal;
  return normal.substr(0, 4) + "-" + normal.substr(4);
}

std::string expected_recovery_code(std::string_view tax_id, std::string_view terminal_id,
                                   std::string_view challenge_code, std::string_view support_secret) {
  std::string text = trim_uppercase(tax_id) + "|" + trim_lowercase(terminal_id) + "|" +
                     keep_alnum_uppercase(challenge_code) + "|" + std::string(kPurpose) + "|" +
                     std::string(support_secret);
  std::string digest_hex = sha256_hex(text);
  std::string digest;
  for (std::size_t i = 0; i + 1 < digest_hex.size(); i += 2) {
    digest.push_back(static_cast<char>(std::stoi(digest_hex.substr(i, 2), nullptr, 16)));
  }
  return encode_recovery_code(digest);
}

std::string format_recovery_expiry(UtcDateTime at) {
  auto secs = std::chrono::floor<std::chrono::seconds>(at);
  auto nanos = (at - secs).count();
  std::string fraction;
  if (nanos % 1000000000 == 0) {
  } else if (nanos % 1000000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}+00:00", secs, fraction);
}

std::filesystem::path recovery_state_path(const std::filesystem::path& user_data_path) {
  return user_data_path / std::string(kStateFileName);
}

TextResult<SupportRecoveryState> load_recovery_state(const std::filesystem::path& user_data_path) {
  auto path = recovery_state_path(user_data_path);
  bool missing = false;
  auto text = read_whole_file(path, missing);
  if (!text || missing) return Failure{std::string("请先生成恢复码")};
  auto parse_failure = [&](std::string message) {
    return Failure{"failed to parse " + path.string() + ": " + message};
  };
  // Other members are ignored; a repeated one makes the file unreadable.
  json::Reader reader(*text);
  boost::json::value tree;
  if (!reader.read_any(tree) || !reader.end_document()) return parse_failure(json::display(reader.error()));
  if (!tree.is_object()) return parse_failure("invalid type, expected struct SupportRecoveryState");
  boost::json::object known;
  for (auto name : {"tax_id", "terminal_id", "challenge_code", "expires_at", "attempt_count", "is_verified",
                    "recovery_token_hash"}) {
    if (const auto* v = tree.get_object().if_contains(name)) known[name] = *v;
  }
  auto state = json::decode_value<SupportRecoveryState>(known);
  if (!state) return parse_failure(std::move(state).error());
  return std::move(*state);
}

TextResult<void> save_recovery_state(const std::filesystem::path& user_data_path, const SupportRecoveryState& state) {
  return write_file_atomically(recovery_state_path(user_data_path), json::write_ordered(json::encode(state)));
}

TextResult<void> remove_recovery_state(const std::filesystem::path& user_data_path) {
  return remove_file_if_present(recovery_state_path(user_data_path));
}

Result<void> clear_recovery_state(const std::filesystem::path& user_data_path) {
  auto removed = remove_recovery_state(user_data_path);
  if (!removed) return db_unavailable(std::move(removed).error());
  return {};
}

Result<SupportRecoveryState> create_recovery_challenge(const RecoveryPlace& place, const UtcClock& clock) {
  auto bytes = secure_random_bytes(16);
  if (!bytes) return db_unavailable(std::move(bytes).error());
  SupportRecoveryState state;
  state.tax_id = place.terminal.tax_id;
  state.terminal_id = place.terminal.terminal_id;
  state.challenge_code =
      encode_recovery_code(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  state.expires_at = format_recovery_expiry(clock() + std::chrono::seconds(kChallengeLifetimeSeconds));
  if (!save_recovery_state(place.user_data_path, state)) return db_unavailable("恢复流程暂时不可用，请稍后重试");
  return state;
}

Result<IssuedRecoveryToken> verify_recovery_code(const RecoveryPlace& place, std::string_view challenge_code,
                                                 std::string_view recovery_code, std::string_view support_secret,
                                                 const UtcClock& clock) {
  auto loaded = load_recovery_state(place.user_data_path);
  if (!loaded) return not_ready(std::move(loaded).error());
  SupportRecoveryState state = std::move(*loaded);
  VELMORA_TRY(check_place_and_expiry(place, state, clock));
  if (state.attempt_count > kMaxWrongCodes - 1) {
    return end_with(place.user_data_path, new_app_error(errc::RECOVERY_LOCKED, "恢复码输入次数已用完，请重新生成"));
  }
  if (keep_alnum_uppercase(challenge_code) != state.challenge_code) {
    return new_app_error(errc::INVALID_INPUT, "challenge_code 无效");
  }
  auto expected = expected_recovery_code(state.tax_id, state.terminal_id, state.challenge_code, support_secret);
  if (keep_alnum_uppercase(recovery_code) != expected) {
    AppError wrong = new_app_error(errc::RECOVERY_CODE_INVALID, "恢复码无效");
    if (state.attempt_count >= kMaxWrongCodes - 1) return end_with(place.user_data_path, std::move(wrong));
    state.attempt_count += 1;
    auto saved = save_recovery_state(place.user_data_path, state);
    if (!saved) return db_unavailable(std::move(saved).error());
    return wrong;
  }
  auto token = random_uuid_v4_hex();
  if (!token) return db_unavailable(std::move(token).error());
  state.is_verified = true;
  state.recovery_token_hash = sha256_hex(*token);
  auto saved = save_recovery_state(place.user_data_path, state);
  if (!saved) return db_unavailable(std::move(saved).error());
  auto reread = load_recovery_state(place.user_data_path);
  if (!reread) return db_unavailable(std::move(reread).error());
  return IssuedRecoveryToken{std::move(*token), std::move(reread->expires_at)};
}

Result<void> check_recovery_token(const RecoveryPlace& place, std::string_view recovery_token, const UtcClock& clock) {
  auto loaded = load_recovery_state(place.user_data_path);
  if (!loaded) return not_ready("恢复码无效，请重新生成");
  VELMORA_TRY(check_place_and_expiry(place, *loaded, clock));
  if (!loaded->is_verified || sha256_hex(recovery_token) != loaded->recovery_token_hash) {
    return new_app_error(errc::UNAUTHORIZED, "recovery_token 无效");
  }
  return {};
}

}  // namespace velmora::recovery

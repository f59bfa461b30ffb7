#include "shop/worker_password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/secure_random.hpp"

namespace velmora {
namespace {

constexpr std::string_view kBcryptAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool in_bcrypt_alphabet(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kBcryptAlphabet.find(c) != std::string_view::npos; });
}

// bcrypt keys on the password's first 72 bytes; cutting here also keeps
// long passwords under libxcrypt's passphrase limit.
constexpr std::size_t kBcryptKeyBytes = 72;

std::string key_text(std::string_view password) { return std::string(password.substr(0, kBcryptKeyBytes)); }

// The bytes of a bcrypt Base64 text (its own alphabet, no padding), most
// significant bits first; the bits left over after the last whole byte are
// dropped, as bcrypt itself drops them.
std::vector<unsigned char> decode_bcrypt_base64(std::string_view text) {
  std::vector<unsigned char> out;
  std::uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    bits = (bits << 6) | static_cast<std::uint32_t>(kBcryptAlphabet.find(c));
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<unsigned char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

// A cost written in decimal digits, leading zeros allowed; none for another text.
std::optional<int> parse_bcrypt_cost(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int cost = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    cost = std::min(cost * 10 + (c - '0'), 1000);  // anything above 31 is out of range alike
  }
  return cost;
}

TextResult<std::string> run_crypt(std::string_view password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::string key = key_text(password);
  const char* out = crypt_rn(key.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return Failure{std::string("bcrypt computation failed")};
  return std::string(out);
}

}  // namespace

Result<void> validate_worker_password(std::string_view password) {
  bool digits = password.size() >= 4 && std::all_of(password.begin(), password.end(), [](char c) {
                  return c >= '0' && c <= '9';
                });
  if (!digits) return new_app_error(errc::INVALID_INPUT, std::string(kWorkerPasswordRuleMessage));
  return {};
}

TextResult<std::string> hash_worker_password(std::string_view password, int cost) {
  if (password.find('\0') != std::string_view::npos) return Failure{std::string("password contains a zero byte")};
  VELMORA_ASSIGN_OR_RETURN(auto salt, secure_random_bytes(16));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), reinterpret_cast<const char*>(salt.data()),
                       static_cast<int>(salt.size()), setting, sizeof setting) == nullptr) {
    return Failure{std::string("bcrypt salt could not be made")};
  }
  VELMORA_ASSIGN_OR_RETURN(auto hash, run_crypt(password, setting));
  if (hash.size() != 60) return Failure{std::string("bcrypt gave a hash of unexpected length")};
  return hash;
}

TextResult<bool> verify_worker_password(std::string_view password, std::string_view stored_hash) {
  // bcrypt would stop reading at the zero byte: "1234\0x" must not pass as "1234".
  bool has_nul = password.find('\0') != std::string_view::npos;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= stored_hash.size()) {
    auto end = stored_hash.find('$', start);
    if (end == std::string_view::npos) end = stored_hash.size();
    if (end > start) pieces.push_back(stored_hash.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() != 3) return Failure{std::string("bcrypt hash must have three parts")};
  auto version = pieces[0];
  if (version != "2a" && version != "2b" && version != "2x" && version != "2y") {
    return Failure{"unknown bcrypt version: " + std::string(version)};
  }
  auto cost_text = pieces[1];
  auto parsed_cost = parse_bcrypt_cost(cost_text);
  if (!parsed_cost) return Failure{"invalid bcrypt cost: " + std::string(cost_text)};
  const int cost = *parsed_cost;
  if (cost < 4 || cost > 31) return Failure{"bcrypt cost out of range: " + std::string(cost_text)};
  auto rest = pieces[2];
  if (rest.size() != 53) return Failure{std::string("bcrypt salt and hash must be 53 characters")};
  if (!in_bcrypt_alphabet(rest)) return Failure{std::string("bcrypt salt or hash is not bcrypt base64")};
  // The version letter does not change the computation.
  std::string setting = "$2b$" + std::string(cost < 10 ? "0" : "") + std::to_string(cost) + "$" +
                        std::string(rest.substr(0, 22));
  VELMORA_ASSIGN_OR_RETURN(auto computed, run_crypt(password, setting));
  if (computed.size() != 60) return Failure{std::string("bcrypt gave a hash of unexpected length")};
  // The 23 hash bytes are compared, not their text: a stored text may set
  // the last character's unused bits.
  auto expected = decode_bcrypt_base64(rest.substr(22));
  auto actual = decode_bcrypt_base64(std::string_view(computed).substr(29));
  if (expected.size() != 23 || actual.size() != 23) return Failure{std::string("bcrypt hash must give 23 bytes")};
  return CRYPTO_memcmp(actual.data(), expected.data(), 23) == 0 && !has_nul;
}

AppError password_check_failure(std::string failure) {
  return new_app_error(errc::UNKNOWN_ERROR, std::move(failure));
}

}  // namespace velmora

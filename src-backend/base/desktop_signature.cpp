/*
 * Signs requests with a keyed hash and checks such signatures. Both directions build their bytes
 * in desktop_signature_message and hash them in hmac_sha256, so a change of layout reaches signer
 * and checker together. The check turns the header text back into 32 bytes and compares those with
 * a freshly computed hash. No state is kept between calls.
 */
#include "base/desktop_signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/secure_random.hpp"

namespace velmora {
namespace {

using Mac = std::array<unsigned char, 32>;

Mac hmac_sha256(std::string_view key, std::string_view message) {
  Mac out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &size);
  return out;
}

// Takes digits of either case; -1 marks any other character, and callers must test for it before
// combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative without this cast.
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Mac> decode_signature(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0 || text.size() != 64) return std::nullopt;
  Mac out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The digits "a7" give 10 * 16 + 7 = 167.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// The body comes last, so line feeds in it need no escaping; the path must hold none, or the
// border between the two would be ambiguous.
std::string desktop_signature_message(std::string_view path, std::string_view body) {
  std::string message = "POST\n";
  message += path;
  message += '\n';
  message += body;
  return message;
}

std::string sign_desktop_request(std::string_view key, std::string_view path, std::string_view body) {
  Mac mac = hmac_sha256(key, desktop_signature_message(path, body));
  return hex_lower(mac.data(), mac.size());
}

bool verify_desktop_signature(std::string_view key, std::string_view header_value, std::string_view path,
                              std::string_view body) {
  // The whole value is tested before trimming. A refused one becomes an empty view, which
  // decode_signature turns down by its length.
  std::string_view text = is_header_text(header_value) ? trim_blanks(header_value) : std::string_view{};
  auto presented = decode_signature(text);
  if (!presented) return false;
  Mac expected = hmac_sha256(key, desktop_signature_message(path, body));
  // CRYPTO_memcmp takes a time that does not depend on where the bytes differ, which memcmp does
  // not promise.
  return CRYPTO_memcmp(presented->data(), expected.data(), expected.size()) == 0;
}

}  // namespace velmora

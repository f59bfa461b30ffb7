/*
 * Decides whether a downloaded installer matches a minisign signature and public key, both given
 * as text. verify_minisign splits the texts into lines, decodes them to raw bytes, checks their
 * sizes and key id, then verifies two Ed25519 signatures in turn. The first check that fails ends
 * the work with its own message, and the later steps rely on the sizes checked earlier.
 */
#include "desktop/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/base64.hpp"
#include "desktop/origin.hpp"

namespace velmora::desktop {

// Blanks and line breaks are dropped first, so wrapped text passes the strict decoder. The result
// is raw bytes and may contain zeros.
TextResult<std::string> base64_decode(std::string_view text) {
  std::string in;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') in.push_back(c);
  auto bytes = decode_base64_strict(in);
  if (!bytes) return Failure{std::string("invalid base64 text")};
  return std::string(bytes->begin(), bytes->end());
}

namespace {

// Empty lines are left out, so indexes count only lines with text: "a\r\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool ed25519_verify(std::string_view key32, std::string_view sig64, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key32.data()),
                                  key32.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest argument and the one-shot verify call
  // below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also return a negative value on errors.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig64.data()), sig64.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string blake2b512(std::string_view data) {
  unsigned char md[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

TextResult<void> verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data) {
  auto key_lines = lines_of(public_key);
  if (key_lines.empty()) return Failure{std::string("update public key is not configured")};
  // The key is the last line, whether or not a comment line precedes it.
  auto key = base64_decode(key_lines.back());
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
  if (!key.ok() || key.value().size() != 42 || key.value().substr(0, 2) != "Ed")
    return Failure{std::string("update public key is invalid")};
  auto sig_lines = lines_of(signature);
  if (sig_lines.size() != 4 || sig_lines[2].rfind("trusted comment: ", 0) != 0)
    return Failure{std::string("update signature is malformed")};
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  // 74 bytes: algorithm 2, key id 8, signature 64. The global signature is the bare 64 bytes.
  if (!sig.ok() || sig.value().size() != 74 || !global.ok() || global.value().size() != 64)
    return Failure{std::string("update signature is malformed")};
  const std::string alg = sig.value().substr(0, 2);
  if (sig.value().substr(2, 8) != key.value().substr(2, 8))
    return Failure{std::string("update signature was made with another key")};
  const std::string pk = key.value().substr(10, 32);
  const std::string s = sig.value().substr(10, 64);
  bool ok = false;
  if (alg == "ED") ok = ed25519_verify(pk, s, blake2b512(data));
  else if (alg == "Ed") ok = ed25519_verify(pk, s, data);
  else return Failure{std::string("update signature uses an unknown algorithm")};
  if (!ok) return Failure{std::string("update signature does not match the downloaded installer")};
  // 17 is the length of "trusted comment: ", whose presence was checked above.
  const std::string trusted = sig_lines[2].substr(17);
  // The signed message is the 64 signature bytes followed by the comment, so a comment cannot be
  // changed or moved to another signature.
  if (!ed25519_verify(pk, global.value(), s + trusted))
    return Failure{std::string("update signature's trusted comment does not match")};
  return {};
}

}  // namespace velmora::desktop

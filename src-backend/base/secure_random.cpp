/*
 * Draws random bytes from OpenSSL and turns bytes into text: characters of an alphabet, version-4
 * identifiers and SHA-256 digests. Failures of the random source are returned to the caller, never
 * replaced by weaker bytes. Identifiers and digests both end in the same hexadecimal writer.
 */
#include "base/secure_random.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velmora {

TextResult<std::vector<unsigned char>> secure_random_bytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  // A count of zero skips the source and yields an empty vector.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Failure{std::string("random source failed: ") + text};
  }
  return out;
}

bool system_random_bytes(unsigned char* out, std::size_t size) {
  return size == 0 || RAND_bytes(out, static_cast<int>(size)) == 1;
}

TextResult<std::string> random_alphabet_text(std::string_view alphabet, std::size_t count,
                                             const RandomBytes& random) {
  if (alphabet.empty() || alphabet.size() > 256) return Failure{std::string("random alphabet size is invalid")};
  // The largest multiple of the alphabet size that fits in 256. With 62 characters, 256 % 62 is 8
  // and the limit 248, so each character has exactly four byte values. With 256 characters the
  // limit is 256, which a byte could not hold, and nothing is refused.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    // Bytes are drawn 64 at a time; refused ones may call for another round, and those left over
    // at the end are dropped.
    unsigned char buf[64];
    if (!random(buf, sizeof buf)) return Failure{std::string("random source failed")};
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % alphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

TextResult<std::string> random_uuid_v4_hex() {
  VELMORA_ASSIGN_OR_RETURN(auto bytes, secure_random_bytes(16));
  // Sets the version digit and keeps the lower four bits: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10 as the variant: 0xFF becomes 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return hex_lower(bytes.data(), bytes.size());
}

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

namespace {

// SHA-256 fetched from the provider once; EVP_sha256() would fetch it again on every digest.
const EVP_MD* sha256_digest() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

// One digest context per thread, reused.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // One per thread, so digests need no lock; the init call below resets whatever the last one
  // left.
  thread_local DigestContext context;
  EVP_MD_CTX* ctx = context.ctx;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_digest(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx, digest, &size) != 1) {
    // Reached when the reused context is missing or a step failed; the digest is then computed
    // afresh in one call.
    size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  }
  return hex_lower(digest, size);
}

}  // namespace velmora

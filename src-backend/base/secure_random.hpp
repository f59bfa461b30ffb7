#pragma once

// Bytes and tokens from the operating system's random source (OpenSSL).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora {

TextResult<std::vector<unsigned char>> secure_random_bytes(std::size_t count);

// Fills the buffer with random bytes; false when the source fails.
using RandomBytes = std::function<bool(unsigned char* out, std::size_t size)>;
bool system_random_bytes(unsigned char* out, std::size_t size);

// `count` characters, each uniform over `alphabet` (1 to 256 characters):
// bytes of the biased tail are rejected. "random source failed" when the
// source fails.
TextResult<std::string> random_alphabet_text(std::string_view alphabet, std::size_t count,
                                             const RandomBytes& random = system_random_bytes);

// A version-4 UUID as 32 lower-case hexadecimal digits, no hyphens.
TextResult<std::string> random_uuid_v4_hex();

// Lower-case hexadecimal digits of the bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t size);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora

#pragma once

// Bytes and tokens from the operating system's random source (OpenSSL).

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora {

TextResult<std::vector<unsigned char>> secure_random_bytes(std::size_t count);

// A version-4 UUID as 32 lower-case hexadecimal digits, no hyphens.
TextResult<std::string> random_uuid_v4_hex();

// Lower-case hexadecimal digits of the bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t size);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora

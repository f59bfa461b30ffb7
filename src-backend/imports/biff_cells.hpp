#pragma once

// What the binary sheet readers (xls, xlsb) share: little-endian fields,
// UTF-16 text, error codes and RK numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/import_text.hpp"

namespace velmora::imports {

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double le_double(const unsigned char* p);

// Appends UTF-16LE code units (`units` of them) as UTF-8; a lone surrogate becomes U+FFFD.
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units);
// Appends 8-bit characters (the low bytes of UTF-16 code units) as UTF-8.
void append_latin1(std::string& out, const unsigned char* p, std::size_t count);

// The cell of an error code (0x00 #NULL! ... 0x2B #GETTING_DATA); none for another code.
std::optional<SheetErrorCell> biff_error_cell(std::uint8_t code);
// The value of an RK number.
double rk_value(std::uint32_t rk);

}  // namespace velmora::imports

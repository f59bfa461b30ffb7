#pragma once

// Character sets of thermal printing.

#include <cstdint>
#include "base/text.hpp"
#include <optional>
#include <string>
#include <string_view>

// Character-set oracles for thermal printing: the windows-1252 and GBK
// encoders of the WHATWG Encoding Standard, and UTF-8 helpers.
namespace velmora::print {

// Byte of `c` in windows-1252 (ASCII included), or none.
std::optional<std::uint8_t> windows_1252_byte(char32_t c);

// GBK bytes of `c`: one byte (ASCII, and 0x80 for the euro sign) or two.
struct GbkBytes {
  std::uint8_t size = 0;
  std::uint8_t bytes[2] = {0, 0};
};
std::optional<GbkBytes> gbk_bytes(char32_t c);

// True when `c` prints as one column: ASCII or encodable in windows-1252.
inline bool thermal_single_byte(char32_t c) { return c < 0x80 || windows_1252_byte(c).has_value(); }

// Columns of one character: 1, or 2 outside windows-1252.
inline unsigned thermal_char_columns(char32_t c) { return thermal_single_byte(c) ? 1 : 2; }

// Decodes UTF-8; an ill-formed sequence gives U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

}  // namespace velmora::print

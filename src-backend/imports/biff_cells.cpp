/*
 * Decodes little-endian bytes of binary sheets into numbers, UTF-8 text and error cells, with no
 * state and no bounds check, so the caller must know that the bytes it points at are there.
 */
#include "imports/biff_cells.hpp"

#include <cstring>

#include "base/text.hpp"

namespace velmora::imports {

double le_double(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void append_utf16le(std::string& out, const unsigned char* p, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = le16(p + 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      std::uint32_t low = le16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
}

void append_latin1(std::string& out, const unsigned char* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append_utf8(out, p[i]);
}

std::optional<SheetErrorCell> biff_error_cell(std::uint8_t code) {
  switch (code) {
    case 0x00: return SheetErrorCell{SheetErrorKind::Null};
    case 0x07: return SheetErrorCell{SheetErrorKind::Div0};
    case 0x0F: return SheetErrorCell{SheetErrorKind::Value};
    case 0x17: return SheetErrorCell{SheetErrorKind::Ref};
    case 0x1D: return SheetErrorCell{SheetErrorKind::Name};
    case 0x24: return SheetErrorCell{SheetErrorKind::Num};
    case 0x2A: return SheetErrorCell{SheetErrorKind::NA};
    case 0x2B: return SheetErrorCell{SheetErrorKind::GettingData};
    default: return std::nullopt;
  }
}

double rk_value(std::uint32_t rk) {
  double value = 0;
  // Bit 1 marks a signed integer in the upper 30 bits and bit 0 a division by 100: 0x7 holds 1 and
  // gives 0.01.
  if (rk & 0x2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Without bit 1 the upper 30 bits are the top of a double whose other bits are zero:
    // 0x3FF00000 gives 1.0.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x1) ? value / 100 : value;
}

}  // namespace velmora::imports

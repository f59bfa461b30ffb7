#include "print/charset.hpp"

#include <array>
#include <memory>
#include <mutex>

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

namespace velmora::print {
namespace {

// Code points of bytes 0x80..0x9F in windows-1252 (WHATWG index: the five
// unassigned bytes carry the C1 controls of the same value).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Two-byte positions whose code points changed with GB18030-2022, which the
// WHATWG index follows; ICU's converter still gives the private-use ones.
struct Gb2022Change {
  std::uint16_t code;
  char16_t code_point;
};
constexpr Gb2022Change kGb2022Changes[] = {
    {0xA6D9, 0xFE10}, {0xA6DA, 0xFE12}, {0xA6DB, 0xFE11}, {0xA6DC, 0xFE13},
    {0xA6DD, 0xFE14}, {0xA6DE, 0xFE15}, {0xA6DF, 0xFE16}, {0xA6EC, 0xFE17},
    {0xA6ED, 0xFE18}, {0xA6F3, 0xFE19}, {0xFE59, 0x9FB4}, {0xFE61, 0x9FB5},
    {0xFE66, 0x9FB6}, {0xFE67, 0x9FB7}, {0xFE6D, 0x9FB8}, {0xFE7E, 0x9FB9},
    {0xFE90, 0x9FBA}, {0xFEA0, 0x9FBB}};

// BMP code point -> GBK two-byte code (0 when none), the first code in
// pointer order winning, as the WHATWG encoder's "index pointer" does.
using GbkTable = std::array<std::uint16_t, 0x10000>;

std::unique_ptr<GbkTable> build_gbk_table() {
  auto table = std::make_unique<GbkTable>();
  table->fill(0);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("gb18030", &status);
  if (U_FAILURE(status) || conv == nullptr) return table;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | trail);
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      status = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(conv, out, 4, in, 2, &status);
      if (U_FAILURE(status) || n != 1 || out[0] == 0xFFFD) continue;
      char16_t cp = out[0];
      if (code == 0xA3A0) cp = 0x3000;  // WHATWG decodes A3A0 as U+3000
      for (const auto& change : kGb2022Changes)
        if (change.code == code) cp = change.code_point;
      if ((*table)[cp] == 0) (*table)[cp] = code;
    }
  }
  ucnv_close(conv);
  return table;
}

const GbkTable& gbk_table() {
  static std::once_flag once;
  static std::unique_ptr<GbkTable> table;
  std::call_once(once, [] { table = build_gbk_table(); });
  return *table;
}

}  // namespace

std::optional<std::uint8_t> windows_1252_byte(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<std::uint8_t>(c);
  for (unsigned i = 0; i < 32; ++i)
    if (kWindows1252High[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

std::optional<GbkBytes> gbk_bytes(char32_t c) {
  if (c < 0x80) return GbkBytes{1, {static_cast<std::uint8_t>(c), 0}};
  if (c == 0x20AC) return GbkBytes{1, {0x80, 0}};
  if (c == 0xE5E5 || c > 0xFFFF) return std::nullopt;
  std::uint16_t code = gbk_table()[c];
  if (code == 0) return std::nullopt;
  return GbkBytes{2, {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}};
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace velmora::print

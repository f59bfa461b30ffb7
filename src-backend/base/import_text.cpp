/*
 * Turns raw CSV fields and typed spreadsheet cells into trimmed UTF-8 text. A CSV record loses the
 * file's byte-order mark from its first field, then each field is taken as UTF-8 if valid and
 * otherwise decoded by its leading bytes, with windows-1252 as the last resort. Sheet cells skip
 * decoding and are formatted by their kind. The functions keep no state between calls, so the
 * caller passes the record number and whether the file began with a mark.
 */
#include "base/import_text.hpp"

#include <charconv>
#include <cmath>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/text.hpp"

namespace velmora {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// windows-1252 as the Encoding Standard maps 0x80..0x9F; undefined bytes
// stand for the C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a byte equals its code point, so F1 becomes U+00F1 "ñ"; inside it the table
// decides, so 80 becomes U+20AC "€". No byte is refused, which is why this decoder can end the
// chain.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Plain char may be signed; without the cast a high byte would be negative and miss the table
    // range.
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0;
  // ICU's macro indexes with int32_t, so the length has to fit that type.
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    UChar32 c;
    // Moves i past at least one byte even on malformed input, which yields U+FFFD, so the loop
    // always ends.
    U8_NEXT_OR_FFFD(s, i, n, c);
    append_utf8(out, c);
  }
  return out;
}

std::string decode_utf16_lossy(std::string_view bytes, bool little_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit_at = [&](std::size_t k) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[k]);
    auto b = static_cast<unsigned char>(bytes[k + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
  };
  while (i + 1 < bytes.size()) {
    char16_t u = unit_at(i);
    i += 2;
    // A pair is joined only when a whole trail unit follows: D83D DE00 gives U+1F600. After a lone
    // lead only that unit is consumed, so the next one is still decoded by itself.
    if (U16_IS_LEAD(u) && i + 1 < bytes.size() && U16_IS_TRAIL(unit_at(i))) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(u, unit_at(i)));
      i += 2;
    } else {
      append_utf8(out, U16_IS_SURROGATE(u) ? kReplacement : u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // odd trailing byte
  return out;
}

// Reached only for bytes that are not valid UTF-8, so the first branch handles a marked field with
// a malformed part, which turns into U+FFFD. The three marks differ in their first byte, so at
// most one can match.
std::string decode_sniffed(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16_lossy(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16_lossy(bytes.substr(2), false);
  return decode_windows_1252(bytes);
}

std::string_view error_text(SheetErrorKind kind) {
  switch (kind) {
    case SheetErrorKind::Div0: return "#DIV/0!";
    case SheetErrorKind::NA: return "#N/A";
    case SheetErrorKind::Name: return "#NAME?";
    case SheetErrorKind::Null: return "#NULL!";
    case SheetErrorKind::Num: return "#NUM!";
    case SheetErrorKind::Ref: return "#REF!";
    case SheetErrorKind::Value: return "#VALUE!";
    case SheetErrorKind::GettingData: return "#DATA!";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "#N/A";
}

// Joins the lambdas into one overload set for std::visit; a cell kind without a matching lambda
// then fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

bool import_file_has_utf8_bom(std::string_view file_start) { return file_start.starts_with("\xEF\xBB\xBF"); }

TextResult<std::string> decode_import_field(std::string_view bytes, bool file_has_bom) {
  // UTF-8 has to be tried first, since windows-1252 accepts any bytes and would read "Caf\xC3\xA9"
  // as "CafÃ©".
  if (is_valid_utf8(bytes)) return std::string(trim_white_space(bytes));
  // The mark declares the whole file UTF-8, so a bad field is an error here and not a reason to
  // guess another encoding.
  if (file_has_bom) return Failure{std::string(kImportBomInvalidUtf8)};
  std::string decoded = decode_sniffed(bytes);
  return std::string(trim_white_space(decoded));
}

TextResult<std::vector<std::string>> decode_import_csv_record(std::span<const std::string> fields,
                                                              std::size_t record_number,
                                                              bool file_has_bom) {
  std::vector<std::string> texts;
  texts.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view bytes = fields[i];
    // Only the very start of the file can hold its mark; the same bytes in a later field or record
    // are content and stay as U+FEFF.
    if (i == 0 && record_number == 0 && file_has_bom && bytes.starts_with("\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);
    }
    auto text = decode_import_field(bytes, file_has_bom);
    // The first bad field fails the whole record, and the texts gathered so far are dropped.
    if (!text.ok()) return std::move(text).error();
    texts.push_back(std::move(text).value());
  }
  return texts;
}

std::string format_import_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // the longest fixed form of a double is ~330 characters
  // Fixed format without a precision writes the fewest digits that read back as the same double.
  // The buffer gets no terminating zero, so the string is built from both ends.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  return std::string(buf, end);
}

std::vector<std::string> format_import_sheet_row(std::span<const ImportSheetCell> cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const auto& cell : cells) {
    // A serial date-time is written as its plain number, not as a calendar date: 45000.5 gives
    // "45000.5".
    std::string display = std::visit(
        Overloaded{
            [](const SheetEmptyCell&) { return std::string(); },
            [](const SheetTextCell& c) { return c.text; },
            [](const SheetIsoDateTimeCell& c) { return c.text; },
            [](const SheetIntCell& c) { return std::to_string(c.value); },
            [](const SheetFloatCell& c) { return format_import_float(c.value); },
            [](const SheetBoolCell& c) { return std::string(c.value ? "true" : "false"); },
            [](const SheetSerialDateTimeCell& c) { return format_import_float(c.serial); },
            [](const SheetErrorCell& c) { return std::string(error_text(c.kind)); },
        },
        cell);
    // A cell that trims to nothing still adds an entry, so positions in the result match the
    // columns.
    texts.emplace_back(trim_white_space(display));
  }
  return texts;
}

}  // namespace velmora

#pragma once

// Decoding the text fields of imported files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace velmora {

inline constexpr std::string_view kImportBomInvalidUtf8 = "import file UTF-8 BOM is followed by invalid UTF-8";

// True when the file's bytes begin with the UTF-8 byte-order mark EF BB BF.
bool import_file_has_utf8_bom(std::string_view file_start);

// One field's trimmed text: UTF-8 as is; otherwise (without the file's
// mark) decoded as WHATWG does with windows-1252 as fallback (a leading
// EF BB BF, FF FE or FE FF selects UTF-8, UTF-16LE or UTF-16BE).
TextResult<std::string> decode_import_field(std::string_view bytes, bool file_has_bom);

// Texts of one CSV record (raw, already unquoted fields). `record_number`
// counts the records taken before this one (0 for the first).
TextResult<std::vector<std::string>> decode_import_csv_record(std::span<const std::string> fields,
                                                              std::size_t record_number,
                                                              bool file_has_bom);

// Spreadsheet cell kinds as the sheet readers give them.
struct SheetEmptyCell {};
struct SheetTextCell {
  std::string text;
};
struct SheetIsoDateTimeCell {  // date-time or duration held as ISO 8601 text
  std::string text;
};
struct SheetIntCell {
  std::int64_t value = 0;
};
struct SheetFloatCell {
  double value = 0;
};
struct SheetBoolCell {
  bool value = false;
};
struct SheetSerialDateTimeCell {  // days from the workbook's date base
  double serial = 0;
};
enum class SheetErrorKind { Div0, NA, Name, Null, Num, Ref, Value, GettingData };
struct SheetErrorCell {
  SheetErrorKind kind = SheetErrorKind::NA;
};

using ImportSheetCell = std::variant<SheetEmptyCell, SheetTextCell, SheetIsoDateTimeCell, SheetIntCell,
                                     SheetFloatCell, SheetBoolCell, SheetSerialDateTimeCell, SheetErrorCell>;

// Shortest round-trip decimal text of a double, positional, no exponent
// (12.0 -> "12", 1.5e-7 -> "0.00000015").
std::string format_import_float(double value);

// Display text of each cell, trimmed, one per cell.
std::vector<std::string> format_import_sheet_row(std::span<const ImportSheetCell> cells);

}  // namespace velmora

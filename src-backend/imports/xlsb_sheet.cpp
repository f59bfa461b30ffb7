// The binary workbook reader (xlsb): BIFF12 records of the workbook, the
// shared strings and the first sheet, streamed from the archive.

#include "imports/sheet_formats.hpp"

#include <libxml/xmlreader.h>

#include <memory>
#include <optional>
#include <vector>

#include "imports/biff_cells.hpp"

namespace velmora::imports {
namespace {

constexpr std::uint32_t kRowHeader = 0;
constexpr std::uint32_t kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellText = 6, kCellShared = 7;
constexpr std::uint32_t kFormulaText = 8, kFormulaNumber = 9, kFormulaBool = 10, kFormulaError = 11;
// The short forms (no column: the one after the previous cell's).
constexpr std::uint32_t kShortRk = 13, kShortError = 14, kShortBool = 15, kShortReal = 16, kShortText = 17,
                        kShortShared = 18;
constexpr std::uint32_t kCellRichText = 62;

// A short cell's type as its full form; none for a type that is no valued cell.
std::optional<std::uint32_t> full_cell_type(std::uint32_t type) {
  // Types 2 to 11 already are full forms. The short ones map onto them, so 17 becomes 6, and the
  // caller tells a short cell by the changed number.
  if (type >= kCellRk && type <= kFormulaError) return type;
  switch (type) {
    case kShortRk: return kCellRk;
    case kShortError: return kCellError;
    case kShortBool: return kCellBool;
    case kShortReal: return kCellReal;
    case kShortText: return kCellText;
    case kShortShared: return kCellShared;
    case kCellRichText: return kCellRichText;
    default: return std::nullopt;
  }
}
constexpr std::uint32_t kSharedItem = 19;
constexpr std::uint32_t kSheetBundle = 156;
constexpr std::uint32_t kBeginSheetData = 145, kEndSheetData = 146;

using RecordVisitor = std::function<TextResult<void>(std::uint32_t type, std::string_view body)>;

Failure<std::string> truncated() { return Failure{std::string("import workbook record is truncated")}; }

// Splits the member's bytes into records (type and size in 7-bit groups).
TextResult<void> read_records(WorkbookZip& zip, const std::string& member, bool counted, const RecordVisitor& visit) {
  std::string pending;
  auto take = [&](std::string_view piece) -> TextResult<void> {
    pending.append(piece);
    std::size_t at = 0;
    while (true) {
      const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
      std::size_t i = at;
      std::uint32_t type = 0;
      bool whole = false;
      // Low group first, and a clear top bit ends the number. The bytes 0x9C 0x01 give 28 + (1 <<
      // 7) = 156, which is kSheetBundle. A type has at most two groups, a size at most four.
      for (int n = 0; n < 2 && i < pending.size(); ++n) {
        type |= static_cast<std::uint32_t>(p[i] & 0x7F) << (7 * n);
        if ((p[i++] & 0x80) == 0) {
          whole = true;
          break;
        }
      }
      if (!whole) break;
      std::uint64_t size = 0;
      whole = false;
      for (int n = 0; n < 4 && i < pending.size(); ++n) {
        size |= static_cast<std::uint64_t>(p[i] & 0x7F) << (7 * n);
        if ((p[i++] & 0x80) == 0) {
          whole = true;
          break;
        }
      }
      // `at` still marks the start of this record, so its head is parsed again once more bytes
      // have come.
      if (!whole || pending.size() - i < size) break;
      VELMORA_TRY(visit(type, std::string_view(pending).substr(i, static_cast<std::size_t>(size))));
      at = i + static_cast<std::size_t>(size);
    }
    // Done once per piece and not per record, because each erase moves the remaining bytes to the
    // front.
    pending.erase(0, at);
    return {};
  };
  VELMORA_TRY(zip.read_bytes(member, take, counted));
  if (!pending.empty()) return truncated();
  return {};
}

// An XLWideString at `at` (4-byte count, UTF-16LE); moves `at` past it.
TextResult<std::string> wide_string(std::string_view body, std::size_t& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  if (body.size() < at + 4) return truncated();
  std::uint32_t count = le32(p + at);
  at += 4;
  // This count marks a null string, which has no characters after it and is read as empty.
  if (count == 0xFFFFFFFFu) return std::string();
  // The bytes left are halved instead of doubling the count, so a huge count cannot overflow the
  // comparison.
  if ((body.size() - at) / 2 < count) return truncated();
  std::string text;
  append_utf16le(text, p + at, count);
  at += 2 * static_cast<std::size_t>(count);
  return text;
}

// What every pass over the sheet needs: the archive member to stream and the strings its cells
// refer to by index.
struct XlsbSheet {
  std::string member;
  SharedStrings shared;
};

TextResult<void> scan_sheet(WorkbookZip& zip, const XlsbSheet& sheet, bool counted, const SheetCellVisitor& visit) {
  std::uint64_t row = 0;
  std::uint64_t next_column = 0;
  bool in_data = false;
  return read_records(zip, sheet.member, counted, [&](std::uint32_t type, std::string_view body) -> TextResult<void> {
    // Cell and row numbers count only between these two records; anything outside them is ignored,
    // whatever its type.
    if (type == kBeginSheetData) in_data = true;
    if (type == kEndSheetData) in_data = false;
    if (!in_data) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    if (type == kRowHeader) {
      if (body.size() < 4) return truncated();
      row = le32(p);
      // A short cell that comes first in its row has no previous cell, so it falls in column 0.
      next_column = 0;
      return {};
    }
    auto full = full_cell_type(type);
    if (!full) return {};
    const bool short_form = *full != type && type != kCellRichText;
    // A full cell spends 4 bytes on its column and 4 on style and flags; a short cell has only the
    // latter.
    const std::size_t head = short_form ? 4 : 8;  // [column,] style and flags
    if (body.size() < head) return truncated();
    const std::uint64_t column = short_form ? next_column : le32(p);
    // Set before the value is looked at, so a cell with an unknown error code, which is not
    // visited, still moves the next short cell along.
    next_column = column + 1;
    const std::size_t value_size = body.size() - head;
    const unsigned char* v = p + head;
    ImportSheetCell cell;
    switch (*full) {
      case kCellRk:
        // The size tests in this switch are minimums: a formula cell keeps its cached result
        // first, and the bytes after it are not read.
        if (value_size < 4) return truncated();
        cell = SheetFloatCell{rk_value(le32(v))};
        break;
      case kCellReal:
      case kFormulaNumber:
        if (value_size < 8) return truncated();
        cell = SheetFloatCell{le_double(v)};
        break;
      case kCellBool:
      case kFormulaBool:
        if (value_size < 1) return truncated();
        cell = SheetBoolCell{v[0] != 0};
        break;
      case kCellError:
      case kFormulaError: {
        if (value_size < 1) return truncated();
        auto error = biff_error_cell(v[0]);
        if (!error) return {};
        cell = *error;
        break;
      }
      case kCellShared: {
        if (value_size < 4) return truncated();
        std::uint32_t index = le32(v);
        auto shared = sheet.shared.cell(index);
        if (!shared) return Failure{std::string("import workbook shared string is missing")};
        cell = std::move(*shared);
        break;
      }
      default: {  // kCellText, kFormulaText, kCellRichText (after its flags)
        // Rich text has one more byte of flags before the string, so its text starts at 9 and not
        // at 8 in the body.
        std::size_t at = head + (*full == kCellRichText ? 1 : 0);
        VELMORA_ASSIGN_OR_RETURN(auto text, wide_string(body, at));
        cell = SheetTextCell{std::move(text)};
        break;
      }
    }
    return visit(row, column, std::move(cell));
  });
}

}  // namespace

bool is_xlsb(const WorkbookZip& zip) { return zip.has("xl/workbook.bin"); }

TextResult<SheetScan> open_xlsb_first_sheet(WorkbookZip& zip) {
  std::vector<std::string> sheet_ids;
  VELMORA_TRY(read_records(zip, "xl/workbook.bin", true, [&](std::uint32_t type, std::string_view body) -> TextResult<void> {
    if (type != kSheetBundle) return {};
    // The relationship id follows 8 bytes of other sheet fields. Bundle records come in workbook
    // order, so the front of the list is the first sheet.
    std::size_t at = 8;
    VELMORA_ASSIGN_OR_RETURN(auto id, wide_string(body, at));
    sheet_ids.push_back(std::move(id));
    return {};
  }));
  if (sheet_ids.empty()) return Failure{std::string("import workbook has no sheets")};
  std::string sheet_member;
  // The usual place of the strings, given to read_workbook_targets as the starting value. The
  // sheet's name starts empty instead, so that a missing target can be seen and replaced below.
  std::string shared_member = "xl/sharedStrings.bin";
  const std::string rels = "xl/_rels/workbook.bin.rels";
  VELMORA_TRY(read_workbook_targets(zip, rels, sheet_ids.front(), sheet_member, shared_member));
  if (sheet_member.empty()) sheet_member = "xl/worksheets/sheet1.bin";
  auto sheet = std::make_shared<XlsbSheet>();
  sheet->member = sheet_member;
  // A workbook without text cells may have no shared strings member, so its absence is no failure.
  if (zip.has(shared_member)) {
    VELMORA_TRY(read_records(zip, shared_member, true, [&](std::uint32_t type, std::string_view body) -> TextResult<void> {
      if (type != kSharedItem) return {};
      std::size_t at = 1;  // past the rich/phonetic flags
      VELMORA_ASSIGN_OR_RETURN(auto text, wide_string(body, at));
      // Added in file order, since a cell's index is the item's position in this member.
      return sheet->shared.add(text);
    }));
  }
  auto passes = std::make_shared<int>(0);
  // `zip` is held by reference and must outlive the scan. The sheet and the pass count are shared,
  // so copies of the scan continue the same count.
  return SheetScan([&zip, sheet, passes](const SheetCellVisitor& visit) -> TextResult<void> {
    // True on the first run only; later runs read the same member again with `counted` false.
    bool counted = (*passes)++ == 0;
    return scan_sheet(zip, *sheet, counted, visit);
  });
}

}  // namespace velmora::imports

/*
 * Turns the first sheet of a workbook into rows of text without holding the sheet in memory.
 * `read_workbook_rows` picks the format from the content and gets a repeatable scan, which
 * `emit_sheet_rows` runs twice: once to measure the used range, once to fill and hand over one row
 * at a time. `SharedStrings` packs the texts that cells refer to by index into one buffer with a
 * list of end offsets.
 */
#include "imports/workbook_reader.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <variant>

#include "imports/sheet_formats.hpp"

namespace velmora::imports {
namespace {

struct UsedRange {
  // The starting values make the range empty, as the first row lies above the last; a single cell
  // at row 4 sets both to 4.
  std::uint64_t first_row = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_row = 0;
  std::uint64_t first_column = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_column = 0;
  bool empty() const { return first_row > last_row; }
};

}  // namespace

TextResult<void> SharedStrings::add(std::string_view text) {
  // One byte more than a cell may hold is kept, so an overlong text stays overlong and
  // `emit_sheet_rows` still refuses it when a cell uses it.
  text = text.substr(0, kMaxImportCellBytes + 1);
  // Eight bytes per offset are counted besides the text, so a flood of empty strings reaches the
  // limit too.
  if (bytes_.size() + text.size() + 8 * (ends_.size() + 1) > kMaxSharedStringBytes) {
    return Failure{std::string(kSharedStringsTooLarge)};
  }
  bytes_.append(text);
  ends_.push_back(bytes_.size());
  return {};
}

std::optional<ImportSheetCell> SharedStrings::cell(std::size_t index) const {
  if (index >= ends_.size()) return std::nullopt;
  // After "ab" and "cde" the ends are 2 and 5, so index 1 starts at 2 and takes 3 bytes.
  const std::uint64_t start = index == 0 ? 0 : ends_[index - 1];
  return ImportSheetCell{SheetTextCell{bytes_.substr(start, ends_[index] - start)}};
}

TextResult<void> emit_sheet_rows(const SheetScan& scan, const SheetRowSink& sink) {
  UsedRange range;
  VELMORA_TRY(scan([&](std::uint64_t row, std::uint64_t column, ImportSheetCell) -> TextResult<void> {
    range.first_row = std::min(range.first_row, row);
    range.last_row = std::max(range.last_row, row);
    range.first_column = std::min(range.first_column, column);
    range.last_column = std::max(range.last_column, column);
    return {};
  }));
  if (range.empty()) return {};
  // Bounds apply to the span, not the position: 1000 columns differ by 999 and pass. Checking here
  // keeps the row buffer below from being sized by an unchecked width.
  if (range.last_column - range.first_column >= kMaxImportColumns) return Failure{std::string(kTooManyColumns)};
  if (range.last_row - range.first_row >= kMaxImportRows) return Failure{std::string(kTooManyRows)};
  const auto width = static_cast<std::size_t>(range.last_column - range.first_column + 1);
  std::vector<ImportSheetCell> cells(width);
  std::uint64_t next_row = range.first_row;  // the row `cells` holds
  // Hands over each row before `row`, blank ones included. With cells in rows 2 and 5, reaching
  // row 5 emits rows 2, 3 and 4, and the last call emits row 5.
  auto flush_until = [&](std::uint64_t row) -> TextResult<void> {
    while (next_row < row) {
      VELMORA_TRY(sink(format_import_sheet_row(cells)));
      std::fill(cells.begin(), cells.end(), ImportSheetCell{});
      ++next_row;
    }
    return {};
  };
  VELMORA_TRY(scan([&](std::uint64_t row, std::uint64_t column, ImportSheetCell cell) -> TextResult<void> {
    // Rows already handed over cannot be changed, so a scan may not go back; columns within a row
    // may come in any order.
    if (row < next_row) return Failure{std::string("import workbook rows are out of order")};
    const std::string* text = nullptr;
    if (const auto* t = std::get_if<SheetTextCell>(&cell)) text = &t->text;
    if (const auto* t = std::get_if<SheetIsoDateTimeCell>(&cell)) text = &t->text;
    if (text && text->size() > kMaxImportCellBytes) return Failure{import_cell_too_long(row + 1, column + 1)};
    VELMORA_TRY(flush_until(row));
    cells[static_cast<std::size_t>(column - range.first_column)] = std::move(cell);
    return {};
  }));
  return flush_until(range.last_row + 1);
}

TextResult<void> read_workbook_rows(const std::filesystem::path& path, const SheetRowSink& sink) {
  auto zip = WorkbookZip::open(path);
  if (zip && zip->declared_bytes() > kMaxInflatedWorkbookBytes) return Failure{std::string(kWorkbookTooLarge)};
  if (zip) {
    std::optional<TextResult<SheetScan>> opened;
    if (is_xlsx(*zip)) {
      opened = open_xlsx_first_sheet(*zip);
    } else if (is_ods(*zip)) {
      opened = open_ods_first_sheet(*zip);
    } else if (is_xlsb(*zip)) {
      opened = open_xlsb_first_sheet(*zip);
    }
    if (opened) {
      if (!*opened) return Failure{std::move(*opened).error()};
      return emit_sheet_rows(**opened, sink);
    }
  }
  // The xls reader is tried only when the file does not open as a zip; a zip of no known kind ends
  // in the failure below.
  if (!zip) {
    VELMORA_ASSIGN_OR_RETURN(auto xls, open_xls_first_sheet(path));
    if (xls) return emit_sheet_rows(*xls, sink);
  }
  return Failure{std::string("Cannot detect file format")};
}

}  // namespace velmora::imports

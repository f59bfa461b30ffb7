#pragma once

// Reading the first sheet of an uploaded workbook (xlsx, xlsm, xlsb, ods, xls; the
// format from the content) as rows of cell texts over its used range.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/import_text.hpp"

namespace velmora::imports {

inline constexpr std::uint64_t kMaxImportColumns = 1000;
inline constexpr std::uint64_t kMaxImportRows = 1000000;
inline constexpr std::uint64_t kMaxInflatedWorkbookBytes = std::uint64_t{1} << 30;

inline constexpr std::string_view kTooManyColumns = "import file has more than 1000 columns";
inline constexpr std::string_view kTooManyRows = "import file has more than 1000000 rows";
inline constexpr std::string_view kWorkbookTooLarge = "import workbook is too large";

// One cell that holds a value, by 0-based row and column, in row order.
using SheetCellVisitor = std::function<TextResult<void>(std::uint64_t row, std::uint64_t column, ImportSheetCell cell)>;
// Reads the sheet once, from its start, handing each valued cell over; may be called again.
using SheetScan = std::function<TextResult<void>(const SheetCellVisitor&)>;

// Each row of the sheet's used range, blank rows included, as its trimmed cell texts.
using SheetRowSink = std::function<TextResult<void>(std::vector<std::string> values)>;

// The used range of `scan`, checked against the bounds, handed row by row to `sink`.
TextResult<void> emit_sheet_rows(const SheetScan& scan, const SheetRowSink& sink);

// Opens the workbook by its content and reads its first sheet.
TextResult<void> read_workbook_rows(const std::filesystem::path& path, const SheetRowSink& sink);

}  // namespace velmora::imports

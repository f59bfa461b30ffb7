#pragma once

// The sheet readers of the workbook formats over an open archive: whether
// the archive is of the format, and a scan of its first sheet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/import_limits.hpp"

#include "imports/workbook_reader.hpp"
#include "imports/workbook_zip.hpp"

namespace velmora::imports {

// A workbook's shared strings in one buffer, each cut one byte past
// kMaxImportCellBytes (a cell the rows take is refused then), all within
// kMaxSharedStringBytes.
class SharedStrings {
 public:
  // kSharedStringsTooLarge past the budget.
  TextResult<void> add(std::string_view text);
  std::size_t size() const { return ends_.size(); }
  // The string as a text cell; nothing past the end.
  std::optional<ImportSheetCell> cell(std::size_t index) const;

 private:
  std::string bytes_;
  std::vector<std::uint64_t> ends_;
};

bool is_xlsx(const WorkbookZip& zip);
// "import workbook has no sheets" when the workbook lists none.
TextResult<SheetScan> open_xlsx_first_sheet(WorkbookZip& zip);

bool is_ods(WorkbookZip& zip);
TextResult<SheetScan> open_ods_first_sheet(WorkbookZip& zip);

bool is_xlsb(const WorkbookZip& zip);
TextResult<SheetScan> open_xlsb_first_sheet(WorkbookZip& zip);

// The first sheet of a BIFF8 compound file; none when the file is not a compound file.
TextResult<std::optional<SheetScan>> open_xls_first_sheet(const std::filesystem::path& path);

}  // namespace velmora::imports

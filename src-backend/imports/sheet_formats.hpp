#pragma once

// The sheet readers of the workbook formats over an open archive: whether
// the archive is of the format, and a scan of its first sheet.

#include <filesystem>
#include <optional>

#include "imports/workbook_reader.hpp"
#include "imports/workbook_zip.hpp"

namespace velmora::imports {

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

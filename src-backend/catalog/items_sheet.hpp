#pragma once

// The location's garment list as a workbook: "garments.xlsx", sheet "Garments".

#include "base/file_download.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/translations.hpp"

namespace velmora::catalog {

inline constexpr std::string_view kItemsSheetFileName = "garments.xlsx";
inline constexpr std::string_view kItemsSheetName = "Garments";
// Items read by one statement of the sheet's read.
inline constexpr std::size_t kItemsSheetPageRows = 2000;
inline constexpr std::string_view kItemsSheetCut = "items sheet read cut";

// The location's items by short code or name in natural order, then by id,
// with their names in every language into `names`. Read in pages along the
// item id and sorted here, so that no statement runs long and the read's
// cut (base/work_cut.hpp) is seen between the pieces of the sort;
// DB_RUNTIME_UNAVAILABLE once cut.
Result<std::vector<items_Row>> read_items_in_sheet_order(CrudContext& ctx, ItemTranslationNames& names,
                                                         std::size_t page_rows = kItemsSheetPageRows);

// Items by short code or name in natural order, with their names in every
// language (the main language's column empty); a writer failure is
// FILE_EXPORT_FAILED.
Result<FileDownload> export_items_sheet(CrudContext& ctx);

}  // namespace velmora::catalog

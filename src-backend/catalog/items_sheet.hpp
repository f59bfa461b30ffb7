#pragma once

// The location's garment list as a workbook: "garments.xlsx", sheet "Garments".

#include "base/file_download.hpp"
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

inline constexpr std::string_view kItemsSheetFileName = "garments.xlsx";
inline constexpr std::string_view kItemsSheetName = "Garments";

// Items by short code or name in natural order, with their names in every
// language (the main language's column empty); a writer failure is
// FILE_EXPORT_FAILED.
Result<FileDownload> export_items_sheet(CrudContext& ctx);

}  // namespace velmora::catalog

#pragma once

// The clients workbook: the clients the list would show for the keyword and
// sort, narrowed by an exact phone and tax id, one text row each.

#include "base/file_download.hpp"
#include "clients/clients_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

inline constexpr std::string_view kClientsWorkbookName = "clients.xlsx";
inline constexpr std::string_view kClientsSheetName = "Clients";
inline constexpr std::string_view kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Times shown in the time zone of the context's store location.
Result<FileDownload> build_clients_workbook(crud::CrudContext& ctx, const ClientsExportQuery& query);

}  // namespace velmora::clients

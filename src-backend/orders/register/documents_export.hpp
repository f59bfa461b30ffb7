#pragma once

// The documents export request: checks the period, writes the register
// archive into a fresh prepared-export folder and measures it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "orders/model/orders_query.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The longest period of one export: 366 days.
inline constexpr std::chrono::seconds kDocumentsExportMaxSpan{366 * 86400};

struct PreparedDocumentsExport {
  std::string download_token;
  std::filesystem::path directory;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::uint64_t document_count = 0;
};

// "Documentos_{tax id}_{start}_{end}.zip" with the dates in the zone.
Result<std::string> documents_export_file_name(std::string_view tax_id, std::string_view zone,
                                               std::string_view start, std::string_view end);

// Any failure after the folder exists removes the folder again.
Result<PreparedDocumentsExport> prepare_order_documents_export(crud::CrudContext& ctx, const OrdersQuery& query,
                                                               const std::filesystem::path& user_data_path);

}  // namespace velmora::orders

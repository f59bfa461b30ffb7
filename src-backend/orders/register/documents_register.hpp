#pragma once

// The register of issued invoices: a workbook streamed page by page, packed
// with the stored fiscal files of the listed documents into one archive.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/xlsx_writer.hpp"
#include "orders/model/orders_query.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/fiscal_records.hpp"

namespace velmora::orders {

inline constexpr std::string_view kRegisterFileName = "Registro de facturas expedidas.xlsx";
inline constexpr std::string_view kRegisterSheetName = "Facturas expedidas";
inline constexpr std::string_view kFiscalFilesFolder = "ficheros-fiscales";

struct RegisterOptions {
  std::string file_name_stem;                         // the shop's tax id, file-name safe
  std::map<std::string, std::string> time_zones;      // location -> store time zone
  bool several_locations = false;                     // adds "Establecimiento"
  bool fiscal_columns = false;                        // adds the fiscal columns and files
};

// FILE_EXPORT_FAILED with the text as detail.
AppError file_export_failed_from_text(std::string detail);

// Every control character and each of \ / : * ? " < > | becomes "_".
std::string file_name_safe_text(std::string_view text);

// The store-local calendar date of a stored timestamp.
Result<std::string> store_local_date_of(const std::map<std::string, std::string>& time_zones,
                                        std::string_view location_name, std::string_view timestamp, std::string_view pattern = "%Y-%m-%d");

// The headers of the register for the options (22 without the optional columns).
std::vector<std::string> register_headers(const RegisterOptions& options);

// The four fiscal texts of one document and the request file names.
struct FiscalCells {
  std::string system;
  std::string status;
  std::string identifier;
  std::vector<std::string> request_files;
};
// One stored file of the archive's fiscal folder.
struct FiscalFile {
  std::string name;
  const std::string* content;
};
// Records in ascending fiscal_record_id; the document stem opens every name.
TextResult<FiscalCells> fiscal_cells_of_document(const std::vector<rows::fiscal_records_Row>& records,
                                                 std::string_view stem, std::vector<FiscalFile>& files);

// Writes the archive at `path` for the filter's period; answers the number of
// documents listed. Needs both dates.
Result<std::uint64_t> write_documents_register(const RegisterOptions& options, crud::CrudContext& ctx,
                                               const OrdersListFilter& filter, const std::filesystem::path& path);

}  // namespace velmora::orders

#pragma once

// The row rules of the client import: the source values of a raw row, the
// match with an existing client (phone, then tax id), the check and
// classification of a row, the reclassification pass with its duplicate
// removal, and the merge of an imported value with the stored one.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "clients/client_import_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::clients {

// One optional zero-based column per field.
using ClientImportColumns = std::array<std::optional<std::size_t>, 8>;

ClientImportSourcePayload extract_client_import_source_values(const ClientImportColumns& columns,
                                                              const std::vector<std::string>& cells);
// The phone normalised, any other value trimmed; empty gives none.
ClientImportSourcePayload replace_client_import_source_value(ClientImportSourcePayload source,
                                                             ClientImportField field,
                                                             const std::optional<std::string>& value);

// The candidate clients of a batch of rows: the best client of each phone and
// of each tax id (latest visit first, none last, then the highest id).
struct ExistingImportClients {
  std::map<std::string, rows::clients_Row> by_phone;
  std::map<std::string, rows::clients_Row> by_tax_id;
};
Result<ExistingImportClients> load_existing_import_clients(crud::CrudContext& shop,
                                                           const std::vector<ClientImportSourcePayload>& sources);
const rows::clients_Row* find_existing_import_client(const ExistingImportClients& existing,
                                                     const std::optional<std::string>& phone,
                                                     const std::optional<std::string>& tax_id);
// True when `a` is matched before `b`.
bool preferred_import_client(const rows::clients_Row& a, const rows::clients_Row& b);

ClientImportRowPayload client_import_issue_row(std::int64_t raw_row_index, const ClientImportSourcePayload& source,
                                               ClientImportField field, std::string reason);
ClientImportRowPayload validate_client_import_row(std::int64_t raw_row_index, const ClientImportSourcePayload& source,
                                                  const ExistingImportClients& existing);

// Validates a batch of rows against the clients (one read per batch).
Result<std::vector<ClientImportRowPayload>> validate_client_import_rows(
    crud::CrudContext& shop, const std::vector<std::pair<std::int64_t, ClientImportSourcePayload>>& rows);

// The duplicate-removal and revalidation pass over every live row.
TextResult<void> reclassify_client_import_rows(crud::CrudContext& staging, crud::CrudContext& shop);

std::optional<std::string> merge_client_import_value(const std::optional<std::string>& imported,
                                                     const std::optional<std::string>& stored,
                                                     bool overwrite_existing);

}  // namespace velmora::clients

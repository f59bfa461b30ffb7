#pragma once

// The staged rows of a client import in the session's staging database
// (generated records of the client staging set): stored and read by id,
// walked in keyset pages of 500, counted, summarised and paged; the
// removed-duplicates metric and the seen identities of one pass. Failures
// are texts.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "clients/client_import_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

inline constexpr std::size_t kClientImportChunk = 500;

std::string_view client_import_field_name(ClientImportField field);
std::optional<ClientImportField> parse_client_import_field(std::string_view name);
std::vector<ImportIssueRepairAction> client_import_allowed_actions(ClientImportField field);

TextResult<void> insert_client_import_row(crud::CrudContext& staging, const ClientImportRowPayload& row);
// "import row does not exist" without a row of that id.
TextResult<void> store_client_import_row(crud::CrudContext& staging, const ClientImportRowPayload& row);
// The same for a removed row.
TextResult<ClientImportRowPayload> get_client_import_row(crud::CrudContext& staging, std::string_view import_row_id);
TextResult<void> set_client_import_row_removed(crud::CrudContext& staging, std::string_view import_row_id);

// Up to `limit` live rows after the index, ascending; with a field, only
// issue rows on it.
TextResult<std::vector<ClientImportRowPayload>> load_client_import_rows_after(
    crud::CrudContext& staging, std::int64_t after, std::size_t limit,
    std::optional<ClientImportField> issue_on = std::nullopt);
// The ids of every live row in file order, read in one pass; with
// load_client_import_rows_of a walk over all rows that does not scan the
// table once per page (raw_row_index has no index).
TextResult<std::vector<std::string>> load_client_import_row_ids(crud::CrudContext& staging);
// The page of at most kClientImportChunk ids from `start` on.
inline std::span<const std::string> client_import_id_page(std::span<const std::string> ids, std::size_t start) {
  return ids.subspan(start, std::min(kClientImportChunk, ids.size() - start));
}
// The live rows of the given ids, in file order.
TextResult<std::vector<ClientImportRowPayload>> load_client_import_rows_of(crud::CrudContext& staging,
                                                                           std::span<const std::string> ids);
TextResult<std::int64_t> count_client_import_rows(crud::CrudContext& staging, std::optional<ImportRowStatus> status);

// Deletes every staged row and metric.
TextResult<void> clear_client_import_staging(crud::CrudContext& staging);
TextResult<void> clear_client_import_seen_identities(crud::CrudContext& staging);
// True when the source repeats an identity already seen; records it otherwise.
TextResult<bool> check_client_import_identity(crud::CrudContext& staging, const ClientImportSourcePayload& source);

TextResult<std::int64_t> read_removed_duplicates(crud::CrudContext& staging);
TextResult<void> write_removed_duplicates(crud::CrudContext& staging, std::int64_t count);
TextResult<void> add_removed_duplicates(crud::CrudContext& staging, std::int64_t count);

TextResult<std::vector<ClientImportIssueFieldSummaryPayload>> summarize_client_import_issue_fields(
    crud::CrudContext& staging);
TextResult<ClientImportSummaryPayload> summarize_client_import_rows(crud::CrudContext& staging);
// Issue rows first, then the others in file order (or one status); a page
// past the end answers the last page.
TextResult<ClientImportPagePayload> read_client_import_page(crud::CrudContext& staging,
                                                            std::optional<std::int64_t> page,
                                                            std::optional<std::int64_t> page_size,
                                                            std::optional<ImportRowStatus> status);

}  // namespace velmora::clients

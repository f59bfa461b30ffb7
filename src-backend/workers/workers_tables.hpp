#pragma once

// Table operations of the workers feature over the generic engine: every
// statement is confined to the request's tenant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/rows/operation_logs.hpp"
#include "tables/rows/terminals.hpp"
#include "tables/rows/worker_credentials.hpp"
#include "tables/rows/workers.hpp"
#include "shop/worker_role.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

using crud::CrudContext;
using rows::operation_logs_Row;
using rows::terminals_Row;
using rows::worker_credentials_Row;

namespace workers_col = rows::workers_col;

struct RowPage {
  std::uint32_t limit = crud::all_rows_limit;
  std::uint64_t offset = 0;
};

Result<std::vector<workers_Row>> query_workers_rows(CrudContext& ctx, const crud::FilterNode& filter,
                                                    std::vector<crud::SortKey> sort, RowPage page = {});
Result<std::int64_t> count_workers_rows(CrudContext& ctx, const crud::FilterNode& filter);
// The credentials of the given workers, ordered by worker_id.
Result<std::vector<worker_credentials_Row>> query_worker_credentials_rows_for_workers(
    CrudContext& ctx, const std::vector<workers_Row>& workers);

Result<std::optional<workers_Row>> get_workers_row_by_key(CrudContext& ctx, std::int64_t worker_id);
Result<std::optional<worker_credentials_Row>> get_worker_credentials_row_by_key(CrudContext& ctx,
                                                                                std::int64_t worker_id);
Result<std::optional<terminals_Row>> get_terminals_row_by_key_for_workers(CrudContext& ctx,
                                                                          std::string location_name,
                                                                          std::string terminal_id);
// FORBIDDEN when the worker is not one of the tenant's.
Result<worker_credentials_Row> insert_worker_credentials_row(CrudContext& ctx, std::int64_t worker_id,
                                                             std::string password_hash);
Result<std::optional<worker_credentials_Row>> update_worker_credentials_row(CrudContext& ctx, std::int64_t worker_id,
                                                                            std::string password_hash);

// Credentials writes of worker creation and password changes.
Result<void> store_worker_password_hash(CrudContext& ctx, std::int64_t worker_id, std::string password_hash);
// No credentials row: DB_RUNTIME_UNAVAILABLE "worker credentials do not exist".
Result<void> replace_worker_password_hash(CrudContext& ctx, std::int64_t worker_id, std::string password_hash);

std::vector<AuthAccount> collect_auth_accounts(std::vector<workers_Row> rows);

// DB_RUNTIME_UNAVAILABLE with a fixed detail.
AppError db_unavailable_with_detail(std::string_view detail);

}  // namespace velmora::workers

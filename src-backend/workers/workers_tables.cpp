#include "workers/workers_tables.hpp"

namespace velmora::workers {

namespace f = crud::filter;

AppError db_unavailable_with_detail(std::string_view detail) { return db_unavailable(std::string(detail)); }

Result<std::vector<workers_Row>> query_workers_rows(CrudContext& ctx, const crud::FilterNode& filter,
                                                    std::vector<crud::SortKey> sort, RowPage page) {
  crud::RowQuery query{std::move(sort), filter, page.offset, page.limit};
  return rows::query_workers_rows(ctx, query);
}

Result<std::int64_t> count_workers_rows(CrudContext& ctx, const crud::FilterNode& filter) {
  return crud::count_rows(ctx, crud::record_table<workers_Row>(), filter);
}

Result<std::vector<worker_credentials_Row>> query_worker_credentials_rows_for_workers(
    CrudContext& ctx, const std::vector<workers_Row>& workers) {
  if (workers.empty()) return std::vector<worker_credentials_Row>{};
  std::vector<std::vector<boost::json::value>> ids;
  for (const auto& w : workers) ids.push_back({boost::json::value(w.worker_id)});
  crud::RowQuery query;
  query.filter = f::in({rows::worker_credentials_col::worker_id}, std::move(ids));
  return rows::query_worker_credentials_rows(ctx, query);
}

Result<std::optional<workers_Row>> get_workers_row_by_key(CrudContext& ctx, std::int64_t worker_id) {
  return rows::get_workers_row(ctx, rows::workers_Key{worker_id});
}

Result<std::optional<worker_credentials_Row>> get_worker_credentials_row_by_key(CrudContext& ctx,
                                                                                std::int64_t worker_id) {
  return rows::get_worker_credentials_row(ctx, rows::worker_credentials_Key{worker_id});
}

Result<std::optional<terminals_Row>> get_terminals_row_by_key_for_workers(CrudContext& ctx,
                                                                          std::string location_name,
                                                                          std::string terminal_id) {
  return rows::get_terminals_row(ctx, rows::terminals_Key{std::move(location_name), std::move(terminal_id)});
}

Result<worker_credentials_Row> insert_worker_credentials_row(CrudContext& ctx, std::int64_t worker_id,
                                                             std::string password_hash) {
  return rows::insert_worker_credentials_row(ctx, rows::worker_credentials_Changes{worker_id, std::move(password_hash)});
}

Result<std::optional<worker_credentials_Row>> update_worker_credentials_row(CrudContext& ctx, std::int64_t worker_id,
                                                                            std::string password_hash) {
  return rows::update_worker_credentials_row(ctx, rows::worker_credentials_Key{worker_id},
                                             rows::worker_credentials_Patch{std::move(password_hash)});
}

Result<void> store_worker_password_hash(CrudContext& ctx, std::int64_t worker_id, std::string password_hash) {
  VELMORA_TRY(insert_worker_credentials_row(ctx, worker_id, std::move(password_hash)));
  return {};
}

Result<void> replace_worker_password_hash(CrudContext& ctx, std::int64_t worker_id, std::string password_hash) {
  VELMORA_ASSIGN_OR_RETURN(auto row, update_worker_credentials_row(ctx, worker_id, std::move(password_hash)));
  if (!row) return db_unavailable_with_detail("worker credentials do not exist");
  return {};
}

std::vector<AuthAccount> collect_auth_accounts(std::vector<workers_Row> rows) {
  std::vector<AuthAccount> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(AuthAccount{std::move(r.account), std::move(r.full_name), std::move(r.role)});
  return out;
}

}  // namespace velmora::workers

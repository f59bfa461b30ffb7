/*
 * Compares the method that orders were issued under with the one now configured, using the
 * provider, authority and environment kept in their fiscal records. The set version does the work
 * and the single-order one wraps it. Also reads an order's records, finds the issue time of a
 * group's root and queues the sending of pending records.
 */
#include "orders/reads/fiscal_standing.hpp"

#include <map>

#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/ticketbai_constants.hpp"
#include "orders/model/orders_context.hpp"
#include "tables/row_codec.hpp"

namespace velmora::orders {
namespace {

struct Method {
  std::string provider, authority, environment;
};

// Puts the configured mode into the texts that the records store, so the two can be compared
// directly. No mode, or a provider without a name, means no method; an environment other than
// production becomes test.
std::optional<Method> method_of(const std::optional<fiscal::FiscalMode>& mode) {
  if (!mode) return std::nullopt;
  std::string environment = mode->environment == fiscal::FiscalEnvironment::Production ? "production" : "test";
  std::string provider(fiscal::method_provider(mode->provider)), authority(fiscal::method_authority(mode->provider));
  if (provider.empty()) return std::nullopt;
  return Method{std::move(provider), std::move(authority), std::move(environment)};
}

// Other operations, such as a cancellation, do not change the method an order was issued under.
bool is_issue(const rows::fiscal_records_Row& r) {
  return r.operation_type == "issue" || r.operation_type == "issue_correction";
}

Result<std::vector<rows::fiscal_records_Row>> records_of(crud::CrudContext& ctx, std::string_view location_name,
                                                         const std::vector<std::int64_t>& order_ids) {
  std::vector<std::vector<boost::json::value>> tuples;
  for (auto id : order_ids) tuples.push_back({boost::json::value(location_name), boost::json::value(id)});
  crud::RowQuery query;
  query.filter = crud::filter::in({rows::fiscal_records_col::location_name, rows::fiscal_records_col::order_id},
                                  std::move(tuples));
  // The ascending order is a must: the search for the latest issue record relies on it.
  query.sort = {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}};
  return rows::query_fiscal_records_rows(ctx, query);
}

}  // namespace

Result<std::set<std::int64_t>> orders_under_current_fiscal_method(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const std::vector<std::int64_t>& order_ids) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, fiscal::read_fiscal_mode(ctx));
  auto active = method_of(mode);
  VELMORA_ASSIGN_OR_RETURN(auto records, records_of(ctx, location_name, order_ids));
  // The pointers lead into records, which must stay unchanged while the map is in use.
  std::map<std::int64_t, const rows::fiscal_records_Row*> latest_issue;
  for (const auto& r : records) {
    // Later records overwrite earlier ones, so the issue record with the highest id remains.
    if (is_issue(r)) latest_issue[r.order_id] = &r;
  }
  std::set<std::int64_t> out;
  for (auto id : order_ids) {
    auto it = latest_issue.find(id);
    if (it == latest_issue.end()) {
      out.insert(id);
      continue;
    }
    const auto& r = *it->second;
    // Without an active method this never holds, and only orders without an issue record are
    // returned.
    if (active && r.provider == active->provider && r.authority == active->authority &&
        r.environment == active->environment)
      out.insert(id);
  }
  return out;
}

Result<bool> order_under_current_fiscal_method(crud::CrudContext& ctx, std::string_view location_name,
                                               std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto set, orders_under_current_fiscal_method(ctx, location_name, {order_id}));
  return set.contains(order_id);
}

Result<std::vector<rows::fiscal_records_Row>> list_order_fiscal_records(crud::CrudContext& ctx,
                                                                        std::string_view location_name,
                                                                        std::int64_t order_id) {
  return records_of(ctx, location_name, {order_id});
}

// The root is the document whose order_id equals the group id. A document without a source is
// answered without a query; a missing root is an error, not an empty answer.
Result<std::optional<std::string>> read_order_group_root(crud::CrudContext& ctx, const rows::orders_Row& document) {
  if (!document.source_order_id) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto root,
                           rows::get_orders_row(ctx, rows::orders_Key{document.location_name, document.order_group_id}));
  if (!root) return db_unavailable("order group does not exist");
  return std::optional<std::string>(root->created_at);
}

// Success means that the submission is queued, not that a record was sent.
Result<void> send_fiscal_records_action(OrdersContext& ctx, const SignedInSession& session,
                                        const OrdersFiscalSendInput&) {
  queue_fiscal_submission_after_commit(ctx, session);
  return {};
}

}  // namespace velmora::orders

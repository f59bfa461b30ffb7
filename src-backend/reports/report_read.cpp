/*
 * Turns a report query into its reply by reading the database in steps. The query becomes a scope
 * with filter, bounds, zones and axis; the order groups of that scope are folded into one
 * accumulator, finished into facts and summed up. A full report then adds the money received,
 * which is read separately, and the store's current figures. The period summary stops after the
 * first part. The first step that fails ends the read with its error.
 */
#include "reports/report_read.hpp"

#include "open_orders/in_store_figures.hpp"
#include "orders/reads/money_movements.hpp"
#include "orders/reads/order_collections.hpp"
#include "reports/report_walk.hpp"

namespace velmora::reports {
namespace {

// The scope is kept beside the results because read_report needs its axis, filter and bounds again
// for the collections.
struct ScopedSummary {
  ReportScope scope;
  ReportSummary summary;
  FinishedReportFacts facts;
};

Result<ScopedSummary> summarize(crud::CrudContext& ctx, std::string_view caller_location, const ReportQuery& query,
                                ReportGranularity series) {
  ScopedSummary out;
  VELMORA_ASSIGN_OR_RETURN(out.scope, prepare_report_scope(ctx, caller_location, query));
  VELMORA_ASSIGN_OR_RETURN(out.facts, load_report_facts(ctx, out.scope));
  // The facts are passed on without a move: read_report still takes the ranked lists out of them
  // afterwards.
  out.summary = build_report_summary(out.facts, series, out.scope.axis);
  return out;
}

// The view points into the scope's own string, so the scope must outlive it and stay unmoved. An
// empty result means no limit to one location.
std::optional<std::string_view> location_choice(const ReportScope& scope) {
  if (!scope.filter.location_name) return std::nullopt;
  return std::string_view(*scope.filter.location_name);
}

}  // namespace

Result<FinishedReportFacts> load_report_facts(crud::CrudContext& ctx, const ReportScope& scope) {
  ReportAccumulator acc;
  // The fold adds to acc by reference while the walk runs; an error from it ends the walk, and the
  // half-filled accumulator is dropped.
  VELMORA_TRY(walk_report_order_groups(ctx, scope, [&](const orders::OrderFactsContext& groups) {
    return fold_report_group(ctx, scope, groups, acc);
  }));
  return finish_report_facts(ctx, std::move(acc));
}

Result<CollectionsByDay> load_report_collections(crud::CrudContext& ctx, const ReportScope& scope) {
  orders::CollectionsFilter filter;
  // Only cashier, location, terminal and bounds narrow the collections. The other filters of the
  // report, such as the client, are not passed on.
  filter.cashier_worker_id = scope.filter.cashier_worker_id;
  filter.location_name = scope.filter.location_name;
  filter.terminal_id = scope.filter.terminal_id;
  filter.from = scope.bounds.start;
  filter.to = scope.bounds.end;
  CollectionsByDay days;
  VELMORA_TRY(orders::gather_collections(ctx, filter, [&](const orders::CollectedAmount& a) -> Result<void> {
    // The zone is that of the amount's own location, so in a report over several stores the same
    // moment can count on different dates.
    auto day = report_business_date(scope.zones, a.location_name, a.moment);
    if (!day) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(day).error());
    // The first amount of a date creates its entry; later ones add to it, whichever store they
    // come from.
    auto& entry = days[std::move(*day)];
    orders::add_by_method(entry, a.method, a.amount);
    return {};
  }));
  return days;
}

Result<ReportPayload> read_report(ReportsContext& ctx, const SignedInSession& session, const ReportQuery& query) {
  VELMORA_ASSIGN_OR_RETURN(auto s, summarize(ctx.crud, session.context.location_name, query, query.granularity));
  VELMORA_ASSIGN_OR_RETURN(auto days, load_report_collections(ctx.crud, s.scope));
  auto collections = build_report_collections(days, query.granularity, s.scope.axis);
  if (!collections) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(collections).error());
  const auto location = location_choice(s.scope);
  // These two reads get the location but neither the period nor the terminal, so they do not
  // change with the dates asked for.
  VELMORA_ASSIGN_OR_RETURN(auto in_store, open_orders::in_store_ticket_stats(ctx.crud, location, ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(auto due, orders::sum_open_amount_due(ctx.crud, location));
  ReportPayload out;
  out.granularity = query.granularity;
  out.summary = std::move(s.summary.summary);
  out.daily_worker_revenue = std::move(s.summary.daily_worker_revenue);
  out.worker_revenue_totals = std::move(s.summary.worker_revenue_totals);
  out.top_garments = std::move(s.facts.top_garments);
  out.high_value_clients = std::move(s.facts.high_value_clients);
  out.worker_revenue = std::move(s.facts.worker_revenue);
  out.location_revenue = std::move(s.facts.location_revenue);
  out.collections = std::move(*collections);
  out.in_store_tickets = std::move(in_store);
  out.amount_due_total = WideCents{due};
  return out;
}

Result<ReportSummaryPayload> build_report_period_summary(crud::CrudContext& ctx, std::string_view caller_location,
                                                         const ReportQuery& query, ReportGranularity series) {
  VELMORA_ASSIGN_OR_RETURN(auto s, summarize(ctx, caller_location, query, series));
  // A member of a local is not moved implicitly on return, so without std::move the whole time
  // series would be copied.
  return std::move(s.summary.summary);
}

}  // namespace velmora::reports

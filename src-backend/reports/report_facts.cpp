/*
 * Folds a page of order groups into the report accumulator in two passes. fold_report_group first
 * reads the garment lines once and spreads them, with signs, over one statistics map per fact;
 * then it folds each fact with its map and, for an opening sale, its group's state. Results are
 * added to what acc already holds, so pages can follow one another, and an error returns with the
 * earlier additions still in place.
 */
#include "reports/report_facts.hpp"

#include <set>
#include <vector>

#include "orders/reads/order_read_facts.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::reports {
namespace {

// The sum is formed in WideAmount so that it cannot wrap at 64 bits before checked_cents_orders
// judges it.
Result<void> add_count(std::int64_t& into, std::int64_t value) {
  VELMORA_ASSIGN_OR_RETURN(into, orders::checked_cents_orders(WideAmount{into} + value));
  return {};
}

Result<void> add_entity(EntityStats& e, WideAmount amount, const orders::OrderDocumentFacts& f) {
  e.amount += amount;
  VELMORA_TRY(add_count(e.sales_orders, f.sales_orders));
  VELMORA_TRY(add_count(e.refund_orders, f.refund_orders));
  VELMORA_TRY(add_count(e.net_orders, f.net_orders));
  return {};
}

// The slot starts at cancelled, so a cancelled group counts there whatever was paid: cancelled and
// Refunded adds one to cancelled and nothing to refunded. A PaymentStatus without its own case
// would land there too.
Result<void> add_status(ReportStatusCountsPayload& counts, const GroupState& state) {
  using orders::PaymentStatus;
  std::int64_t* slot = &counts.cancelled;
  if (!state.cancelled) {
    switch (state.payment_status) {
      case PaymentStatus::Paid: slot = &counts.paid; break;
      case PaymentStatus::PartiallyPaid: slot = &counts.partially_paid; break;
      case PaymentStatus::Unpaid: slot = &counts.unpaid; break;
      case PaymentStatus::PartiallyRefunded: slot = &counts.partially_refunded; break;
      case PaymentStatus::Refunded: slot = &counts.refunded; break;
    }
  }
  return add_count(*slot, 1);
}

}  // namespace

Result<void> fold_report_garment_line(GarmentStats& stats, const rows::order_items_Row& line, int sign) {
  if (line.adjustment_kind) return {};
  // The quantity text becomes hundredths: "2.50" is 250, and at a price of 400 the amount is 1000.
  // With sign -1 the statistics move by -250 and -1000.
  const std::int64_t quantity = parse_money_literal(line.quantity);
  auto amount = multiply_money_hundredths(line.price.value, quantity);
  if (!amount) return db_unavailable(std::move(amount).error());
  VELMORA_ASSIGN_OR_RETURN(auto unit, catalog::decode_item_unit_column(line.unit));
  // Lines with an item id gather under it even when their names differ; the others gather by name.
  // The unit is part of the key, so one item sold in two units has two entries.
  GarmentKey key{line.item_id ? std::variant<std::int64_t, std::string>(*line.item_id)
                              : std::variant<std::int64_t, std::string>(line.name),
                 unit};
  auto [it, fresh] = stats.try_emplace(std::move(key));
  if (fresh) it->second.name = line.name;
  VELMORA_TRY(add_count(it->second.quantity, sign * quantity));
  it->second.revenue += WideAmount{sign} * *amount;
  return {};
}

Result<void> fold_report_document(ReportAccumulator& acc, const orders::OrderDocumentFacts& fact,
                                  const GarmentStats& garments, const std::optional<GroupState>& state,
                                  const ReportZones& zones) {
  const auto& doc = fact.document;
  VELMORA_TRY(add_count(acc.sales_orders, fact.sales_orders));
  VELMORA_TRY(add_count(acc.refund_orders, fact.refund_orders));
  VELMORA_TRY(add_count(acc.net_orders, fact.net_orders));
  if (state) VELMORA_TRY(add_status(acc.status_counts, *state));
  const WideAmount total = doc.total_amount.value;
  // Change handed back is not takings: 5000 received with 1200 change counts as 3800 cash.
  const WideAmount cash = WideAmount{fact.cash} - fact.change;
  const WideAmount card = fact.card;
  acc.grand_total += total;
  acc.cash_total += cash;
  acc.card_total += card;
  // Line discounts are inside this total and also in line_discount_total below, so adding the two
  // would count them twice.
  acc.discount_total += WideAmount{doc.discount_amount.value} + doc.line_discount_amount.value;
  acc.gift_card_total += doc.gift_card_amount_used.value;
  acc.client_amount_total += doc.client_amount_used.value;
  acc.percent_discount_total += doc.percent_discount_amount.value;
  acc.fixed_discount_total += doc.fixed_discount_amount.value;
  acc.line_discount_total += doc.line_discount_amount.value;
  // A document without a client is left out here, so the clients' amounts may add up to less than
  // grand_total; the cashier and location entries below take each document and add up to it.
  if (doc.client_id) VELMORA_TRY(add_entity(acc.clients[*doc.client_id], total, fact));
  VELMORA_TRY(add_entity(acc.cashiers[doc.cashier_worker_id], total, fact));
  VELMORA_TRY(add_entity(acc.locations[doc.location_name], total, fact));
  auto local = report_store_local_time(zones, doc.location_name, doc.created_at);
  if (!local) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(local).error());
  // Wall time is cut to its hour, 14:37:20 to 14:00; when clocks go back, both passes of the
  // repeated hour share one row.
  auto& row = acc.time_rows[TimeRowKey{doc.cashier_worker_id, std::chrono::floor<std::chrono::hours>(*local)}];
  row.total += total;
  row.cash += cash;
  row.card += card;
  row.sales_orders += fact.sales_orders;
  row.refund_orders += fact.refund_orders;
  row.net_orders += fact.net_orders;
  for (const auto& [key, stat] : garments) {
    auto [it, fresh] = acc.garments.try_emplace(key);
    if (fresh) it->second.name = stat.name;
    VELMORA_TRY(add_count(it->second.quantity, stat.quantity));
    it->second.revenue += stat.revenue;
  }
  return {};
}

Result<void> fold_report_group(crud::CrudContext& ctx, const ReportScope& scope,
                               const orders::OrderFactsContext& groups, ReportAccumulator& acc) {
  VELMORA_ASSIGN_OR_RETURN(auto facts, orders::select_report_order_facts(groups, scope.filter));
  if (facts.empty()) return {};
  // Lines reach their facts through the order keys: a fact's own document
  // with its sign, each document it subtracts negated.
  std::map<orders::OrderKey, std::vector<std::pair<std::size_t, int>>> index;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const auto& f = facts[i];
    // A document may serve several facts: if fact 0 is sale A and fact 1 subtracts A, A's key
    // holds (0, 1) and (1, -1), so its lines count in the first and are taken off in the second.
    index[orders::order_key_of_row(groups.documents[f.position])].emplace_back(i, f.is_cancellation_mirror ? -1 : 1);
    for (auto s : f.subtracted_documents) index[orders::order_key_of_row(groups.documents[s])].emplace_back(i, -1);
  }
  std::vector<GarmentStats> garments(facts.size());
  {
    // The keys of index are unique, so a document shared by several facts is asked for once.
    std::vector<orders::OrderKey> documents;
    documents.reserve(index.size());
    for (const auto& [key, entries] : index) documents.push_back(key);
    VELMORA_TRY(orders::fold_document_lines(ctx, documents, [&](const rows::order_items_Row& line) -> Result<void> {
      auto it = index.find(orders::OrderKey{line.tax_id, line.store_type, line.location_name, line.order_id});
      if (it == index.end()) return {};
      for (auto [i, sign] : it->second) VELMORA_TRY(fold_report_garment_line(garments[i], line, sign));
      return {};
    }));
  }
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const auto& f = facts[i];
    std::optional<GroupState> state;
    // Mirrors and documents with a source order keep state empty, so they add nothing to the
    // status counts.
    if (!f.is_cancellation_mirror && !f.document.source_order_id) {
      const auto& doc = groups.documents[f.position];
      auto group = groups.groups.find(orders::group_key_of_record(doc));
      if (group == groups.groups.end()) return db_unavailable("order group is missing");
      VELMORA_ASSIGN_OR_RETURN(auto read, orders::compute_order_read_facts(groups, group->second));
      state = GroupState{read.order_status == orders::OrderStatus::Cancelled, read.payment_status};
    }
    VELMORA_TRY(fold_report_document(acc, f, garments[i], state, scope.zones));
  }
  return {};
}

}  // namespace velmora::reports

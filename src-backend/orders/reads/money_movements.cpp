/*
 * Turns the payments of a set of documents into net movements of cash and card, and sums what is
 * still due over the derived groups. Payments are added first, then each document's change is
 * taken off at its creation, and last each paid adjustment is reduced by what its source had kept.
 * The three steps write into one map, so amounts of the same moment, document and method net out
 * before the result is built.
 */
#include "orders/reads/money_movements.hpp"

#include <map>
#include <tuple>

#include "orders/reads/orders_reads.hpp"
#include "tables/aggregates.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::orders {

Result<std::vector<OrdersMoneyMovement>> collect_order_money_movements(crud::CrudContext& ctx,
                                                                       const std::vector<rows::orders_Row>& documents) {
  using Key = std::tuple<std::string, std::int64_t, PaymentMethod>;
  // The key order is the order of the result. Moments are the stored texts, so two amounts merge
  // only when their texts are equal.
  std::map<Key, WideAmount> moved;
  // Keyed by order_id without the location, so the documents given must belong to one store.
  std::map<std::int64_t, PaymentSums> sums;
  VELMORA_TRY(read_linked_rows<rows::order_payments_Row>(
      ctx, documents, link_payments_of_order(), crud::filter::all(), {},
      [&](rows::order_payments_Row&& row) -> Result<void> {
        auto method = parse_payment_method(row.payment_method);
        if (!method) return db_unavailable(std::move(method).error());
        VELMORA_TRY(accumulate_payment_by_method(sums[row.order_id], row));
        const std::int64_t amount = row.amount.value;
        moved[{row.paid_at, row.order_id, *method}] += amount;
        return {};
      }));
  // Static because `sums_of` returns a reference, which must outlive the call for a document
  // without payments.
  static const PaymentSums kNone;
  auto sums_of = [&](std::int64_t order_id) -> const PaymentSums& {
    auto it = sums.find(order_id);
    return it == sums.end() ? kNone : it->second;
  };
  std::map<std::int64_t, std::int64_t> change;
  for (const auto& doc : documents) {
    VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(sums_of(doc.order_id), doc.total_amount));
    change[doc.order_id] = money.change;
    moved[{doc.created_at, doc.order_id, PaymentMethod::Cash}] -= money.change;
  }
  // A second pass, because an adjustment may stand before its source in the list and needs the
  // source's change already computed.
  for (const auto& doc : documents) {
    if (doc.invoice_type != "adjustment" || !sums.contains(doc.order_id)) continue;
    const rows::orders_Row* source = nullptr;
    for (const auto& d : documents) {
      if (doc.source_order_id && d.order_id == *doc.source_order_id) source = &d;
    }
    if (!source) return db_unavailable("adjustment source is missing");
    // A copy, so that the source's own sums stay as read. With 30.00 cash received, no change and
    // a refund paying -5.00, 25.00 is left to take off the adjustment.
    ByPaymentMethod<WideAmount> collected = sums_of(source->order_id).received;
    collected[PaymentMethod::Cash] -= change[source->order_id];
    for (const auto& d : documents) {
      if (d.invoice_type == "refund" && d.source_order_id == source->order_id) {
        for (auto method : kPaymentMethods) collected[method] += sums_of(d.order_id).received[method];
      }
    }
    for (auto method : kPaymentMethods) moved[{doc.created_at, doc.order_id, method}] -= collected[method];
  }
  std::vector<OrdersMoneyMovement> out;
  for (const auto& [key, sum] : moved) {
    if (sum == 0) continue;
    // Sums are wide while adding; one that does not fit the result's 64 bits ends the call with an
    // error.
    VELMORA_ASSIGN_OR_RETURN(std::int64_t amount, checked_cents_orders(sum));
    out.push_back({std::get<0>(key), std::get<2>(key), Cents{amount}});
  }
  return out;
}

Result<WideAmount> sum_open_amount_due(crud::CrudContext& ctx, std::optional<std::string_view> location_name) {
  namespace g = rows::query_order_groups_col;
  // Groups with nothing due or a negative amount are left out, so they cannot lower the sum.
  std::vector<crud::FilterNode> where{
      crud::filter::compare(g::amount_due, crud::CompareOp::Gt, boost::json::value("0.00"))};
  if (location_name) where.push_back(crud::filter::eq(g::location_name, boost::json::value(*location_name)));
  VELMORA_ASSIGN_OR_RETURN(auto sums, crud::count_and_sum_columns(ctx, crud::record_table<rows::query_order_groups_Row>(),
                                                                 crud::filter::all(std::move(where)), {g::amount_due}));
  return sums.sums.at(0);
}

}  // namespace velmora::orders

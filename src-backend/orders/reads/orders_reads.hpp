#pragma once

// Reads of the rows linked to `orders` rows already held: one engine query
// whose filter holds the held rows' link keys, each row folded in turn.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/row_codec.hpp"
#include "tables/rows/fiscal_records.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_payments.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// (column of the held `orders` row, column of the read table of R).
template <class R>
using LinkMap = std::vector<std::pair<crud::TableColumn<rows::orders_Row>, crud::TableColumn<R>>>;

// The usual links, each after tax_id, store_type and location_name.
LinkMap<rows::orders_Row> link_refunds_of();         // order_id -> source_order_id
LinkMap<rows::orders_Row> link_group_of();           // order_id -> order_group_id
LinkMap<rows::orders_Row> link_root_of();            // order_group_id -> order_id
LinkMap<rows::orders_Row> link_invoice_target_of();  // invoice_related_order_id -> order_id
LinkMap<rows::order_payments_Row> link_payments_of_order();         // order_id -> order_id
LinkMap<rows::order_tax_breakdown_Row> link_tax_lines_of_order();  // order_id -> order_id
LinkMap<rows::order_items_Row> link_items_of_order();              // order_id -> order_id
LinkMap<rows::fiscal_records_Row> link_fiscal_records_of_order();  // order_id -> order_id

// One value tuple per held row over the given `orders` columns; a held row
// whose link value is null matches nothing and gives no tuple.
Result<std::vector<std::vector<boost::json::value>>> collect_link_tuples(const std::vector<rows::orders_Row>& sources,
                                                                         const std::vector<std::size_t>& source_columns);

// Sources up to this many read their rows as one kept listing; more stream.
inline constexpr std::size_t kFewLinkSources = 8;

// The held rows' linked rows of R that match the filter, folded one by one.
template <crud::TableRecord R>
Result<void> read_linked_rows(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& sources,
                              const LinkMap<R>& link, crud::FilterNode filter, std::vector<crud::SortKey> sort,
                              const std::function<Result<void>(R&&)>& fold) {
  const auto& table = crud::record_table<R>();
  std::vector<std::size_t> source_columns;
  std::vector<std::size_t> read_columns;
  for (const auto& [from, to] : link) {
    source_columns.push_back(from);
    read_columns.push_back(to);
  }
  VELMORA_ASSIGN_OR_RETURN(auto tuples, collect_link_tuples(sources, source_columns));
  const bool few = tuples.size() <= kFewLinkSources;
  crud::RowQuery query;
  query.sort = std::move(sort);
  query.filter = crud::filter::all({std::move(filter), crud::filter::in(read_columns, std::move(tuples))});
  if (few) {
    // A write's few documents: their rows as a listing, which the context
    // keeps while the table is unchanged (the answer reads them again).
    VELMORA_ASSIGN_OR_RETURN(auto records, crud::query_records<R>(ctx, query));
    for (auto& record : records) VELMORA_TRY(fold(std::move(record)));
    return {};
  }
  return crud::query_rows(ctx, table, query, [&](const crud::SqlRow& row) -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(auto record, crud::decode_row<R>(row));
    return fold(std::move(record));
  });
}

Result<std::vector<rows::orders_Row>> query_linked_orders_rows(crud::CrudContext& ctx,
                                                               const std::vector<rows::orders_Row>& sources,
                                                               const LinkMap<rows::orders_Row>& link,
                                                               crud::FilterNode filter = {},
                                                               std::vector<crud::SortKey> sort = {});

// The items of the held documents by created_at, then order_item_id.
Result<std::vector<rows::order_items_Row>> query_linked_order_items_rows(crud::CrudContext& ctx,
                                                                         const std::vector<rows::orders_Row>& documents);

// Quantity (hundredths, signed as stored) the held refunds return per sold
// order_item_id. DB_RUNTIME_UNAVAILABLE "refund item source is missing" for a
// line without its source, "refunded quantity exceeds the integer range".
Result<std::map<std::int64_t, std::int64_t>> sum_refunded_quantity_by_source_item(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& refunds);

// The fiscal records of the held documents per (location_name, order_id), by fiscal_record_id.
Result<std::map<std::pair<std::string, std::int64_t>, std::vector<rows::fiscal_records_Row>>>
group_fiscal_records_by_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents);

// Refund totals (cents) added per source order_id.
Result<void> sum_refund_totals_by_source_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& sources,
                                               std::map<std::int64_t, WideAmount>& totals);

// The payment sums of every held document.
Result<PaymentSumsByOrder> sum_and_count_payments_by_order(crud::CrudContext& ctx,
                                                           const std::vector<rows::orders_Row>& documents);

// The same sums where the caller needs no row counts (the documents list).
Result<PaymentSumsByOrder> sum_payments_by_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents);

// (location_name, order_id).
struct LocationOrderKey {
  std::string location_name;
  std::int64_t order_id = 0;
  auto operator<=>(const LocationOrderKey&) const = default;
};

// Who took an order's first payment (the smallest payment_sequence).
struct FirstPayment {
  std::string terminal_id;
  std::int64_t payment_sequence = 0;
  std::int64_t cashier_worker_id = 0;
};

struct PaymentSumsWithFirst {
  PaymentSums sums;
  std::optional<FirstPayment> first_payment;
};

Result<std::map<LocationOrderKey, PaymentSumsWithFirst>> sum_payments_with_first_payment_by_order(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents);

// (paid_at, order_id, method): money moved at one time for one order, cash before card.
struct PaymentMovementKey {
  std::string paid_at;
  std::int64_t order_id = 0;
  PaymentMethod method = PaymentMethod::Cash;
  auto operator<=>(const PaymentMovementKey&) const = default;
};

struct PaymentMovements {
  std::map<PaymentMovementKey, WideAmount> movements;  // pay-backs net into their key
  std::map<std::int64_t, PaymentSums> sums_by_order;
};

Result<PaymentMovements> sum_payment_movements_by_order(crud::CrudContext& ctx,
                                                        const std::vector<rows::orders_Row>& documents);

struct OrderPaymentEntry {
  std::int64_t payment_sequence = 0;
  PaymentMethod payment_method = PaymentMethod::Cash;
  Cents amount;
  std::string paid_at;
  std::optional<PaymentTransaction> transaction;
  bool is_pay_back = false;
};

// The payments of the held documents by payment_sequence.
Result<std::vector<OrderPaymentEntry>> collect_order_payment_entries(crud::CrudContext& ctx,
                                                                     const std::vector<rows::orders_Row>& documents);
// The payments of the order's payment source: the document its invoice
// relation names, else itself. DB_RUNTIME_UNAVAILABLE "order does not exist".
Result<std::vector<OrderPaymentEntry>> load_order_payment_entries(crud::CrudContext& ctx, std::string_view location_name,
                                                                  std::int64_t order_id);

// The tax lines of the held documents as records, highest rate first per document.
Result<std::vector<CheckoutTaxBreakdownRecord>> collect_tax_breakdown_records(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents);

// The greatest order_id of the sale documents (no source) with a line of the ticket.
Result<std::optional<std::int64_t>> find_ticket_sale_order(crud::CrudContext& ctx, std::string_view location_name,
                                                           std::string_view open_order_id);

// The held documents with every other document of their groups.
Result<std::vector<rows::orders_Row>> complete_order_groups(crud::CrudContext& ctx,
                                                            std::vector<rows::orders_Row> documents);

// The facts context of the groups of the held documents.
Result<OrderFactsContext> load_order_facts_context(crud::CrudContext& ctx, std::vector<rows::orders_Row> documents);

}  // namespace velmora::orders

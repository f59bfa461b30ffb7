#pragma once

// Money the documents of a store collected: payment totals per document,
// what the source of an adjustment collected, the money gathered per moment,
// terminal and order, and the document events a cash shift counts.

#include <compare>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// (location_name, order_id) within the transaction's tenant.
using DocumentKey = std::pair<std::string, std::int64_t>;

// The payment sums of one document and the terminal and cashier of its
// first payment (lowest payment_sequence).
struct OrderPaymentTotals {
  PaymentSums sums;
  std::int64_t first_payment_sequence = 0;
  std::string first_terminal_id;
  std::int64_t first_cashier_worker_id = 0;
};

// Every given document that has payment rows, whatever their moment.
Result<std::map<DocumentKey, OrderPaymentTotals>> load_order_payments(crud::CrudContext& ctx,
                                                                      const std::vector<rows::orders_Row>& documents);

// What the source of an adjustment collected: its cash less change and its
// card, each plus its refunds' payments (pay-backs left out).
struct OrderCollection {
  WideAmount collected_cash = 0;
  WideAmount collected_card = 0;
};

// One entry per given document, keyed by the document's own key.
// DB_RUNTIME_UNAVAILABLE "adjustment source is missing" for a document
// without a source or whose source does not exist.
Result<std::map<DocumentKey, OrderCollection>> compute_order_collections(crud::CrudContext& ctx,
                                                                         const std::vector<rows::orders_Row>& documents);

// A stored moment in the form "%Y-%m-%dT%H:%M:%SZ", so that moments written
// in any stored form compare as text; a text of no stored form is kept.
std::string collection_moment(std::string_view stored);

// Bounds of the money gathered; an absent bound adds no condition. Moments
// are inclusive and compared after `collection_moment`.
struct CollectionsFilter {
  std::optional<std::int64_t> cashier_worker_id;
  std::optional<std::string> location_name;
  std::optional<std::string> terminal_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct CollectionKey {
  std::string moment;
  std::string terminal_id;
  std::int64_t order_id = 0;
  auto operator<=>(const CollectionKey&) const = default;
};

struct CollectionAmounts {
  WideAmount cash = 0;
  WideAmount card = 0;
};

using CollectionsMap = std::map<CollectionKey, CollectionAmounts>;

// One amount gathered: where, when (a `collection_moment`), at which
// terminal, for which order, and by which method.
struct CollectedAmount {
  std::string_view location_name;
  std::string_view moment;
  std::string_view terminal_id;
  std::int64_t order_id = 0;
  WideAmount amount = 0;
  PaymentMethod method = PaymentMethod::Cash;
};
// Called while rows are read: it may only touch memory.
using CollectionSink = std::function<Result<void>(const CollectedAmount&)>;

// Hands over the payments (received and paid back), then each order's
// change at its creation, less what each adjustment's source collected at
// the adjustment's creation. The first failing call ends the gathering.
Result<void> gather_collections(crud::CrudContext& ctx, const CollectionsFilter& filter, const CollectionSink& sink);

// The same added per (moment, terminal, order). The map keeps what was added
// before a failure.
Result<void> gather_collections(crud::CrudContext& ctx, const CollectionsFilter& filter, CollectionsMap& map);

enum class ShiftDocumentEventKind { Adjustment, Cancellation, Refund };

struct ShiftDocumentEvent {
  std::string terminal_id;
  std::string moment;  // in the form of `collection_moment`
  WideAmount amount = 0;
  ShiftDocumentEventKind kind = ShiftDocumentEventKind::Refund;
};

// The refunds and adjustments issued at the location from `since` on
// (a refund: its total; an adjustment: its total less its source's total
// and all the source's refunds), then the cancellations made since (minus
// the total, at the cancelling terminal and moment).
Result<std::vector<ShiftDocumentEvent>> collect_shift_document_events(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      std::string_view since);

}  // namespace velmora::orders

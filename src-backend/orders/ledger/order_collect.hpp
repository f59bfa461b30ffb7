#pragma once

// Collection of an order group's amount due: payments written on the
// group's current document, by orders/collect and by the settlement of
// tickets paid at drop-off.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The core: the payments, numbered after the current document's last one,
// checked against the group's amount_due (INVALID_INPUT with the rule's
// text), the cash shift gate of `hooks`, then written at the clock's time by the
// context's terminal and the worker. Answers the first payment_sequence.
// Checks no group revision and no card approval.
Result<std::int64_t> collect_order_group_payments(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                  const OrderReadFacts& group,
                                                  const std::vector<PaymentInput>& payments, const OrderHooks& hooks,
                                                  const UtcClock& clock = system_utc_clock());

struct GroupCollection {
  std::int64_t current_order_id = 0;
  std::int64_t first_payment_sequence = 0;
};

// The settlement's road: the group of the context's store by id, then the
// core (its caller checks revisions and card approvals once per request).
Result<GroupCollection> collect_on_order_group(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                               std::int64_t order_group_id, const std::vector<PaymentInput>& payments,
                                               const OrderHooks& hooks, const UtcClock& clock = system_utc_clock());

struct CollectedOrder {
  OrderSnapshot current;
  std::int64_t first_payment_sequence = 0;
};

// orders/collect before its reply: card approvals, the document (NOT_FOUND
// "order does not exist"), CONFLICT "order has changed" on a stale
// group_revision, the core; answers the current document read again.
Result<CollectedOrder> collect_order(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                     const OrderCollectBody& body, const OrderHooks& hooks,
                                     const UtcClock& clock = system_utc_clock());

// orders/collect: collect_order and the group's detail after it.
Result<OrderCollectPayload> collect_order_amount_due(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                     const OrderCollectBody& body,
                                                     const OrderHooks& hooks,
                                                     const UtcClock& clock = system_utc_clock());

struct OrdersContext;
// orders/collect: collect_order_amount_due with the signed-in worker as cashier.
Result<OrderCollectPayload> collect_order_action(OrdersContext& ctx, const SignedInSession& session,
                                                 const OrderCollectBody& body);

}  // namespace velmora::orders

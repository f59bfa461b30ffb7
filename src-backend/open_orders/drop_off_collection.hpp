#pragma once

// What a pickup collects on the sale that paid a ticket at drop-off: the
// payment shares written on that sale's order group; and the client given
// to that group later.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "orders/model/checkout_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// A payment's part going to one due or to the sale.
struct PaymentShare {
  std::int64_t amount = 0;  // cents
  orders::PaymentMethod payment_method = orders::PaymentMethod::Cash;
  std::optional<orders::PaymentTransaction> transaction;
};

struct CollectedDue {
  std::int64_t order_id = 0;  // the group's document the payments were written on
  std::int64_t first_payment_sequence = 0;
};

// The shares written as payments on the group of `order_id`, under the
// cash-shift gate; the card approvals were checked once by the caller.
Result<CollectedDue> collect_drop_off_due(OpenOrdersContext& ctx, const SignedInSession& session, std::int64_t order_id,
                                          const std::vector<PaymentShare>& shares);

// The group of the sale `order_id` gets its client through the order
// revisions' binding (documents, ticket, client's totals);
// ORDER_CLIENT_MISMATCH when the group already has one.
Result<void> give_drop_off_sale_client(OpenOrdersContext& ctx, const SignedInSession& session, std::int64_t order_id,
                                       std::int64_t client_id);

}  // namespace velmora::open_orders

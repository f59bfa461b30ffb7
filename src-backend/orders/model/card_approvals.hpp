#pragma once

// One card approval pays, or pays back, once in the tenant.

#include <optional>
#include <vector>

#include "base/error.hpp"
#include "orders/model/checkout_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Each in order: INVALID_INPUT "transaction reference is required" for a
// blank reference, "a card approval pays once: the request names it twice"
// for a repeat within the request, CARD_TRANSACTION_ALREADY_RECORDED when a
// payment row of the tenant holds it.
Result<void> check_card_transaction_unrecorded(crud::CrudContext& ctx, const std::optional<PaymentTransaction>& tx);
Result<void> check_card_transactions_unrecorded(crud::CrudContext& ctx, const std::vector<PaymentInput>& payments);
Result<void> check_adjustment_card_transactions_unrecorded(crud::CrudContext& ctx,
                                                           const std::vector<PaymentInput>& payments,
                                                           const std::optional<PaymentTransaction>& card_transaction);

}  // namespace velmora::orders

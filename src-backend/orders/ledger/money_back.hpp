#pragma once

// How a refund, an adjustment or a cancellation pays money back (cash and
// card) and returns the deductions the order no longer holds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/checkout.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_hooks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct MoneyBack {
  WideAmount default_cash = 0;  // negative: taken off the card part
  WideAmount card_held = 0;
  std::optional<std::string> refund_cash_amount{};
  std::optional<std::string> refund_card_amount{};
  WideAmount leaving = 0;
  WideAmount returned_gift_card_value = 0;
  WideAmount returned_client_balance = 0;
  std::optional<PaymentTransaction> card_transaction{};
};

struct MoneySplit {
  std::int64_t cash = 0;
  std::int64_t card = 0;
};

Result<MoneySplit> resolve_refund_money_split(const MoneyBack& back);

// What the kept order may use of each deduction: none of a chosen one.
struct DeductionCaps {
  WideAmount gift_card = 0;
  WideAmount balance = 0;
};
Result<DeductionCaps> pick_returned_deductions(bool gift_card_chosen, bool balance_chosen, WideAmount gift_card_held,
                                               WideAmount balance_held);

// held: what the order holds of each; kept: the kept order's recomputed deductions.
Result<ReturnedDeductionsPayload> returned_deductions_payload(const DeductionCaps& held, const AppliedDeductions& kept);

// The document money goes back on.
struct MoneyBackDocument {
  std::string location_name;
  std::int64_t order_id = 0;
  std::optional<std::int64_t> client_id;
};

// Pays back (negative rows from `first_sequence`), issues the returned gift
// card and credits the client balance, noting both on the document.
// `checked`: parents the caller vouches for (the document it has just written).
Result<void> record_money_back(crud::CrudContext& ctx, const OrderHooks& hooks, std::int64_t cashier_worker_id,
                               const MoneyBackDocument& document, const MoneyBack& back, std::int64_t first_sequence,
                               bool is_pay_back, std::string_view default_paid_at,
                               crud::ReferenceChecks* checked = nullptr);

}  // namespace velmora::orders

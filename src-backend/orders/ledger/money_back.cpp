/*
 * Works out how money leaves an order and writes it down. resolve_refund_money_split settles the
 * cash and card parts, pick_returned_deductions sets how much of each deduction the kept order may
 * still use, and returned_deductions_payload reports what comes back after the order is
 * recomputed. record_money_back does the writing: it resolves the split again from the same
 * MoneyBack, adds the payment rows, then credits the client balance and issues a gift card. The
 * balance goes first because whatever cannot be credited is added to the gift card.
 */
#include "orders/ledger/money_back.hpp"

#include <fmt/format.h>

#include "clients/client_balance.hpp"
#include "gift_cards/gift_card_sales.hpp"
#include "orders/model/payments.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

// Sums are kept in the wide type and narrowed only here, so an amount too large for 64 bits
// becomes an input error and is not cut off.
Result<std::int64_t> fits(WideAmount value) {
  auto narrow = narrow_wide_money(value);
  if (!narrow) return invalid_input("amount exceeds supported range");
  return *narrow;
}

// An absent amount is passed on as empty text, so read_required_amount decides on it as on text
// the caller typed.
Result<std::int64_t> read_refund_amount(const std::optional<std::string>& text, std::string_view name) {
  auto value = read_required_amount(text.value_or(""), name);
  if (!value) return invalid_input(value.error());
  if (*value < 0) return invalid_input(fmt::format("{} must be nonnegative", name));
  return *value;
}

}  // namespace

Result<MoneySplit> resolve_refund_money_split(const MoneyBack& back) {
  MoneySplit split;
  // The cash text alone picks the branch. Without it the defaults apply: with default_cash 500 and
  // card_held 1000, cash is 500 and card 1000.
  if (!back.refund_cash_amount) {
    VELMORA_ASSIGN_OR_RETURN(std::int64_t cash, fits(back.default_cash));
    split.cash = std::max<std::int64_t>(cash, 0);
    // A negative default_cash reduces the card part: -300 against 1000 held by card gives cash 0
    // and card 700. Capping the reduction at card_held keeps the card part from falling below 0.
    WideAmount taken = std::min(back.card_held, std::max<WideAmount>(-back.default_cash, 0));
    VELMORA_ASSIGN_OR_RETURN(split.card, fits(back.card_held - taken));
  } else {
    VELMORA_ASSIGN_OR_RETURN(split.cash, read_refund_amount(back.refund_cash_amount, "refund_cash_amount"));
    VELMORA_ASSIGN_OR_RETURN(split.card, read_refund_amount(back.refund_card_amount, "refund_card_amount"));
  }
  if (split.card > back.card_held)
    return new_app_error(errc::REFUND_CARD_EXCEEDS_PAID, "a card is paid back at most what the order holds by card");
  // Both branches must pass this, defaults included. Widening one side first keeps the sum of two
  // 64-bit amounts from overflowing.
  if (WideAmount{split.cash} + split.card != back.leaving)
    return invalid_input("the money paid back must equal what leaves the order");
  if (back.card_transaction && split.card == 0) return invalid_input("only a card refund carries a terminal transaction");
  return split;
}

// A chosen deduction is given back in full, so its cap is 0; one not chosen keeps what is held as
// its cap. With 800 on a gift card, chosen, and a balance of 200, not chosen, the caps are 0 and
// 200. Choosing one of which nothing is held is an error.
Result<DeductionCaps> pick_returned_deductions(bool gift_card_chosen, bool balance_chosen, WideAmount gift_card_held,
                                               WideAmount balance_held) {
  auto cap = [](bool chosen, WideAmount held) -> Result<WideAmount> {
    if (!chosen) return held;
    if (held <= 0) return invalid_input("the order holds no such deduction to give back");
    return WideAmount{0};
  };
  DeductionCaps out;
  VELMORA_ASSIGN_OR_RETURN(out.gift_card, cap(gift_card_chosen, gift_card_held));
  VELMORA_ASSIGN_OR_RETURN(out.balance, cap(balance_chosen, balance_held));
  return out;
}

Result<ReturnedDeductionsPayload> returned_deductions_payload(const DeductionCaps& held, const AppliedDeductions& kept) {
  auto entry = [](WideAmount held_amount, WideAmount used,
                  bool forced) -> Result<std::optional<ReturnedDeductionPayload>> {
    // A deduction the order never held stays absent in the reply, which differs from one held and
    // returned as 0.
    if (held_amount == 0) return std::optional<ReturnedDeductionPayload>{};
    // What comes back is the held amount less what the kept order uses: 800 held and 300 used
    // returns 500.
    auto h = narrow_wide_money(held_amount), r = narrow_wide_money(held_amount - used);
    if (!h || !r) return invalid_input(std::string(kIntegerOverflow));
    return std::optional<ReturnedDeductionPayload>(
        ReturnedDeductionPayload{Cents{*h}, Cents{*r}, forced});
  };
  ReturnedDeductionsPayload out;
  // The two flags use different sums. If the kept order has a total of 0, no percent discount, 300
  // used from the gift card and nothing from the balance, the gift card sum is 300 and not forced,
  // while the balance sum is 0 and forced.
  bool gift_forced = kept.total_amount + kept.percent_discount_amount + kept.gift_card_amount_used +
                         kept.client_amount_used == 0;
  bool balance_forced = kept.total_amount + kept.client_amount_used == 0;
  VELMORA_ASSIGN_OR_RETURN(out.gift_card, entry(held.gift_card, kept.gift_card_amount_used, gift_forced));
  VELMORA_ASSIGN_OR_RETURN(out.balance, entry(held.balance, kept.client_amount_used, balance_forced));
  return out;
}

Result<void> record_money_back(crud::CrudContext& ctx, const OrderHooks& hooks, std::int64_t cashier_worker_id,
                               const MoneyBackDocument& document, const MoneyBack& back, std::int64_t first_sequence,
                               bool is_pay_back, std::string_view default_paid_at, crud::ReferenceChecks* checked) {
  VELMORA_ASSIGN_OR_RETURN(auto split, resolve_refund_money_split(back));
  // The shift gate is asked only when cash or card money moves; a return made up of deductions
  // alone passes without it.
  if (WideAmount{split.cash} + split.card > 0) VELMORA_TRY(hooks.cash_shift_gate(ctx, system_utc_clock()));
  std::optional<std::string> reference;
  if (back.card_transaction) {
    auto trimmed = check_transaction_reference(*back.card_transaction);
    if (!trimmed) return invalid_input(trimmed.error());
    reference = std::move(*trimmed);
  }
  std::vector<NewOrderPayment> rows;
  const auto leaving = cash_and_card(split.cash, split.card);
  for (auto method : kPaymentMethods) {
    if (leaving[method] <= 0) continue;
    // Numbering by rows.size() leaves no gap for a skipped method: from first_sequence 4, a refund
    // of 700 by card alone is one row of -700 with sequence 4. The reference goes only on methods
    // that carry a terminal transaction.
    rows.push_back({Cents{-leaving[method]}, {}, carries_terminal_transaction(method) ? reference : std::nullopt,
                    first_sequence + static_cast<std::int64_t>(rows.size()), method, is_pay_back});
  }
  VELMORA_TRY(insert_order_payments(ctx, cashier_worker_id, document.order_id, default_paid_at, rows, checked));

  rows::orders_Key key{document.location_name, document.order_id};
  VELMORA_ASSIGN_OR_RETURN(std::int64_t gift_value, fits(back.returned_gift_card_value));
  if (back.returned_client_balance > 0) {
    if (!document.client_id) return db_unavailable("a balance goes back to the order's client");
    VELMORA_ASSIGN_OR_RETURN(std::int64_t balance, fits(back.returned_client_balance));
    VELMORA_ASSIGN_OR_RETURN(std::int64_t credited, clients::credit_client_balance(ctx, *document.client_id, balance));
    rows::orders_Patch patch{};
    patch.client_amount_returned = Cents{credited};
    VELMORA_TRY(rows::update_orders_row(ctx, key, std::move(patch)));
    // A client deleted since the sale takes the balance on the returned card.
    VELMORA_ASSIGN_OR_RETURN(gift_value, fits(WideAmount{gift_value} + balance - credited));
  }
  // Tested only after the credit, since an uncredited balance can call for a card even when
  // returned_gift_card_value is 0.
  if (gift_value > 0) {
    VELMORA_ASSIGN_OR_RETURN(auto number, gift_cards::issue_returned_deduction_gift_card(
                                              ctx, gift_value, document.location_name, document.order_id));
    rows::orders_Patch patch{};
    patch.returned_gift_card_number = std::move(number);
    VELMORA_TRY(rows::update_orders_row(ctx, key, std::move(patch)));
  }
  return {};
}

}  // namespace velmora::orders

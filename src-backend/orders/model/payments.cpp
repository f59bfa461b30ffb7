/*
 * Turns the payments of a request into numbered rows with exact cash and card sums, then writes
 * them. Both validators go through validate_payments and add their own limit: a sale may take more
 * cash than its total and gives change, while a later collection may not pass the amount due. Sums
 * are kept in WideAmount and narrowed at the end, so an overflow becomes an error and not a wrong
 * amount. Validation touches no database; only insert_order_payments does.
 */
#include "orders/model/payments.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "tables/rows/order_payments.hpp"

namespace velmora::orders {

// Yields cents and leaves the sign and the range to the caller.
TextResult<std::int64_t> read_required_amount(std::string_view text, std::string_view name) {
  auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return Failure{fmt::format("{} is required", name)};
  auto value = parse_decimal_cents(trimmed);
  if (!value) return Failure{fmt::format("{} must be a finite number", name)};
  return *value;
}

TextResult<std::string> check_transaction_reference(const PaymentTransaction& transaction) {
  auto reference = trim_white_space(transaction.reference);
  if (reference.empty()) return Failure{std::string("transaction reference is required")};
  return std::string(reference);
}

TextResult<ValidatedPayments> validate_payments(const std::vector<PaymentInput>& payments,
                                                std::int64_t first_sequence) {
  ValidatedPayments out;
  ByPaymentMethod<WideAmount> paid;
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const auto& p = payments[i];
    VELMORA_ASSIGN_OR_RETURN(std::int64_t amount, read_required_amount(p.amount, "payment amount"));
    // Text can parse and still come to no whole cent: "0.004" gets past the parser and is refused
    // here.
    if (amount < 1) return Failure{std::string("payment amount must be greater than zero")};
    VELMORA_TRY(check_money_limit_text(amount, MoneyKind::Payment, "amount"));
    NewOrderPayment row;
    if (p.transaction) {
      if (!carries_terminal_transaction(p.payment_method))
        return Failure{std::string("only card payments carry a terminal transaction")};
      VELMORA_ASSIGN_OR_RETURN(row.reference, check_transaction_reference(*p.transaction));
    }
    row.amount = Cents{amount};
    // Numbers follow request order without gaps: first_sequence 4 and three payments give 4, 5, 6.
    row.payment_sequence = first_sequence + static_cast<std::int64_t>(i);
    row.payment_method = p.payment_method;
    out.rows.push_back(std::move(row));
    paid[p.payment_method] += amount;
  }
  // The sums below are read out method by method. A third method would count in total() but be
  // missing from cash and card, so adding one must stop the build here.
  static_assert(kPaymentMethodCount == 2);
  // The joint sum is checked too, because cash and card can each fit while their sum does not.
  auto c = narrow_wide_money(paid[PaymentMethod::Cash]), k = narrow_wide_money(paid[PaymentMethod::Card]),
       both = narrow_wide_money(paid.total());
  if (!c || !k || !both) return Failure{std::string("payment total exceeds supported amount range")};
  out.cash = *c;
  out.card = *k;
  return out;
}

TextResult<SalePayments> validate_sale_payments(Cents total_amount, const std::vector<PaymentInput>& payments) {
  const std::int64_t total = total_amount.value;
  VELMORA_ASSIGN_OR_RETURN(auto validated, validate_payments(payments, 1));
  // Change comes out of cash only. With card held to the total, the change below can never be more
  // than the cash received.
  if (validated.card > total) return Failure{std::string("card payments must not exceed total_amount")};
  WideAmount change = WideAmount{validated.cash} + validated.card - total;
  // A part payment gives a negative value here: 1000 by card on a total of 3000 is -2000, so the
  // change is 0. The open 2000 comes from amount_due_from_sums.
  if (change < 0) change = 0;
  auto narrow = narrow_wide_money(change);
  if (!narrow) return Failure{std::move(narrow).error()};
  return SalePayments{std::move(validated.rows), Cents{validated.cash}, Cents{validated.card}, Cents{*narrow}};
}

TextResult<std::vector<NewOrderPayment>> validate_collect_payments(Cents amount_due,
                                                                   const std::vector<PaymentInput>& payments,
                                                                   std::int64_t first_sequence) {
  if (payments.empty()) return Failure{std::string("payments are required")};
  VELMORA_ASSIGN_OR_RETURN(auto validated, validate_payments(payments, first_sequence));
  // No change is given here, so cash over the due amount is refused as well: 2000 against 1500
  // fails.
  if (WideAmount{validated.cash} + validated.card > amount_due.value)
    return Failure{std::string("payments must not exceed the amount due")};
  return std::move(validated.rows);
}

Result<std::vector<NewOrderPayment>> payment_rows_for_split(std::int64_t cash, std::int64_t card,
                                                            const std::vector<NewOrderPayment>& request_rows) {
  const NewOrderPayment* referenced = nullptr;
  std::size_t with_reference = 0;
  for (const auto& row : request_rows) {
    if (row.reference) {
      ++with_reference;
      referenced = &row;
    }
  }
  std::optional<std::string> card_reference;
  // With two or more references there is no telling which one belongs to the single card row, so
  // none is kept. The pointer is set whenever the count is 1.
  if (with_reference == 1) {
    if (referenced->amount.value >= card) card_reference = referenced->reference;
  }
  std::vector<NewOrderPayment> out;
  const auto amounts = cash_and_card(cash, card);
  for (auto method : kPaymentMethods) {
    if (amounts[method] == 0) continue;
    // Numbering by the rows already written leaves no gap when a part is zero: cash 0 and card 900
    // give one card row numbered 1.
    out.push_back({Cents{amounts[method]}, {}, carries_terminal_transaction(method) ? card_reference : std::nullopt,
                   static_cast<std::int64_t>(out.size()) + 1, method, false});
  }
  return out;
}

Result<void> insert_order_payments(crud::CrudContext& ctx, std::int64_t cashier_worker_id, std::int64_t order_id,
                                   std::string_view default_paid_at, const std::vector<NewOrderPayment>& rows,
                                   crud::ReferenceChecks* checked) {
  crud::ReferenceChecks own;
  // Without a caller's object the rows of this call still share one, so checks can carry over from
  // row to row.
  if (!checked) checked = &own;
  for (const auto& row : rows) {
    rows::order_payments_Changes changes{};
    changes.location_name = ctx.scope.location_name;
    changes.order_id = order_id;
    changes.payment_sequence = row.payment_sequence;
    changes.payment_method = std::string(enum_text(row.payment_method));
    changes.amount = row.amount;
    changes.paid_at = row.paid_at.value_or(std::string(default_paid_at));
    changes.terminal_id = ctx.scope.terminal_id;
    changes.cashier_worker_id = cashier_worker_id;
    changes.provider = row.reference ? std::optional<std::string>(std::string(kRedsysProviderText)) : std::nullopt;
    changes.reference = row.reference;
    changes.is_pay_back = row.is_pay_back;
    // The first failing insert ends the loop, and rows inserted before it are not undone here.
    VELMORA_TRY(crud::add_record(ctx, std::move(changes), checked));
  }
  return {};
}

// Received cash includes the part handed back, so the change is added again: 3000 + 2000 - 5000 =
// 0. With 1000 by card and no change, 2000 stays due.
Result<Cents> amount_due_from_sums(Cents total_amount, const SalePayments& sums) {
  WideAmount due = WideAmount{total_amount.value} + sums.change.value - sums.cash_received.value -
                   sums.card_received.value;
  if (due < 0) due = 0;
  auto narrow = narrow_wide_money(due);
  if (!narrow) return db_unavailable(narrow.error());
  return Cents{*narrow};
}

}  // namespace velmora::orders

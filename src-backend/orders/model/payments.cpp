#include "orders/model/payments.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "tables/rows/order_payments.hpp"

namespace velmora::orders {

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
  WideAmount cash = 0, card = 0;
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const auto& p = payments[i];
    VELMORA_ASSIGN_OR_RETURN(std::int64_t amount, read_required_amount(p.amount, "payment amount"));
    if (amount < 1) return Failure{std::string("payment amount must be greater than zero")};
    VELMORA_TRY(check_money_limit_text(amount, MoneyKind::Payment, "amount"));
    NewOrderPayment row;
    if (p.transaction) {
      if (p.payment_method == PaymentMethod::Cash)
        return Failure{std::string("only card payments carry a terminal transaction")};
      VELMORA_ASSIGN_OR_RETURN(row.reference, check_transaction_reference(*p.transaction));
    }
    row.amount = format_money_cents(amount);
    row.payment_sequence = first_sequence + static_cast<std::int64_t>(i);
    row.payment_method = p.payment_method;
    out.rows.push_back(std::move(row));
    (p.payment_method == PaymentMethod::Cash ? cash : card) += amount;
  }
  auto c = narrow_wide_money(cash), k = narrow_wide_money(card), both = narrow_wide_money(cash + card);
  if (!c || !k || !both) return Failure{std::string("payment total exceeds supported amount range")};
  out.cash = *c;
  out.card = *k;
  return out;
}

TextResult<SalePayments> validate_sale_payments(std::string_view total_amount, const std::vector<PaymentInput>& payments) {
  VELMORA_ASSIGN_OR_RETURN(std::int64_t total, read_required_amount(total_amount, "total_amount"));
  VELMORA_ASSIGN_OR_RETURN(auto validated, validate_payments(payments, 1));
  if (validated.card > total) return Failure{std::string("card payments must not exceed total_amount")};
  WideAmount change = WideAmount{validated.cash} + validated.card - total;
  if (change < 0) change = 0;
  auto narrow = narrow_wide_money(change);
  if (!narrow) return Failure{std::move(narrow).error()};
  return SalePayments{std::move(validated.rows), format_money_cents(validated.cash), format_money_cents(validated.card),
                      format_money_cents(*narrow)};
}

TextResult<std::vector<NewOrderPayment>> validate_collect_payments(std::string_view amount_due,
                                                                   const std::vector<PaymentInput>& payments,
                                                                   std::int64_t first_sequence) {
  if (payments.empty()) return Failure{std::string("payments are required")};
  VELMORA_ASSIGN_OR_RETURN(auto validated, validate_payments(payments, first_sequence));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t due, read_required_amount(amount_due, "amount_due"));
  if (WideAmount{validated.cash} + validated.card > due)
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
  if (with_reference == 1) {
    auto amount = read_required_amount(referenced->amount, "payment amount");
    if (!amount) return new_app_error(errc::INVALID_INPUT, amount.error());
    if (*amount >= card) card_reference = referenced->reference;
  }
  std::vector<NewOrderPayment> out;
  std::int64_t sequence = 1;
  if (cash != 0) out.push_back({format_money_cents(cash), {}, {}, sequence++, PaymentMethod::Cash, false});
  if (card != 0) out.push_back({format_money_cents(card), {}, card_reference, sequence++, PaymentMethod::Card, false});
  return out;
}

Result<void> insert_order_payments(crud::CrudContext& ctx, std::int64_t cashier_worker_id, std::int64_t order_id,
                                   std::string_view default_paid_at, const std::vector<NewOrderPayment>& rows) {
  for (const auto& row : rows) {
    rows::order_payments_Changes changes{};
    changes.location_name = ctx.scope.location_name;
    changes.order_id = order_id;
    changes.payment_sequence = row.payment_sequence;
    changes.payment_method = std::string(enum_text(row.payment_method));
    changes.amount = money_literal(row.amount);
    changes.paid_at = row.paid_at.value_or(std::string(default_paid_at));
    changes.terminal_id = ctx.scope.terminal_id;
    changes.cashier_worker_id = cashier_worker_id;
    changes.provider = row.reference ? std::optional<std::string>(std::string(kRedsysProviderText)) : std::nullopt;
    changes.reference = row.reference;
    changes.is_pay_back = row.is_pay_back;
    VELMORA_TRY(rows::insert_order_payments_row(ctx, std::move(changes)));
  }
  return {};
}

Result<std::string> amount_due_from_sums(std::string_view total_amount, const SalePayments& sums) {
  auto cents = [](std::string_view text) { return WideAmount{parse_decimal_cents(text).value()}; };
  auto total = parse_decimal_cents(total_amount);
  if (!total) return db_unavailable(total.error());
  WideAmount due = cents(total_amount) + cents(sums.change) - cents(sums.cash_received) - cents(sums.card_received);
  if (due < 0) due = 0;
  auto narrow = narrow_wide_money(due);
  if (!narrow) return db_unavailable(narrow.error());
  return format_money_cents(*narrow);
}

}  // namespace velmora::orders

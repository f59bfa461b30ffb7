#pragma once

// Payments a request states: checked, numbered and written as
// `order_payments` rows; the change of a sale and what it still owes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/checkout_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct NewOrderPayment {
  Cents amount;  // negative when paid back
  std::optional<std::string> paid_at;
  std::optional<std::string> reference;
  std::int64_t payment_sequence = 1;
  PaymentMethod payment_method = PaymentMethod::Cash;
  bool is_pay_back = false;
  friend bool operator==(const NewOrderPayment&, const NewOrderPayment&) = default;
};

struct ValidatedPayments {
  std::vector<NewOrderPayment> rows;
  std::int64_t cash = 0;
  std::int64_t card = 0;
};

struct SalePayments {
  std::vector<NewOrderPayment> rows;
  Cents cash_received;
  Cents card_received;
  Cents change;
};

// Trim; "{name} is required" when empty, "{name} must be a finite number".
TextResult<std::int64_t> read_required_amount(std::string_view text, std::string_view name);
// The trimmed reference, or "transaction reference is required".
TextResult<std::string> check_transaction_reference(const PaymentTransaction& transaction);

TextResult<ValidatedPayments> validate_payments(const std::vector<PaymentInput>& payments,
                                                std::int64_t first_sequence);
TextResult<SalePayments> validate_sale_payments(Cents total_amount, const std::vector<PaymentInput>& payments);
TextResult<std::vector<NewOrderPayment>> validate_collect_payments(Cents amount_due,
                                                                   const std::vector<PaymentInput>& payments,
                                                                   std::int64_t first_sequence);
// One row per non-zero part (cash, then card); the card row takes the one
// referenced request row's reference when that row covers the card part.
Result<std::vector<NewOrderPayment>> payment_rows_for_split(std::int64_t cash, std::int64_t card,
                                                            const std::vector<NewOrderPayment>& request_rows);

// Who writes the rows: the requesting terminal (the context's) and the signed-in worker.
// Inserts consult and extend `checked` when given (crud::ReferenceChecks).
Result<void> insert_order_payments(crud::CrudContext& ctx, std::int64_t cashier_worker_id, std::int64_t order_id,
                                   std::string_view default_paid_at, const std::vector<NewOrderPayment>& rows,
                                   crud::ReferenceChecks* checked = nullptr);

// max(0, total + change - cash - card).
Result<Cents> amount_due_from_sums(Cents total_amount, const SalePayments& sums);

}  // namespace velmora::orders

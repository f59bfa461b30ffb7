/*
 * Keeps a client's balance, spending total, order and visit counts, and last visit time. Each
 * change reads the row, computes the new values with overflow checks, and writes a patch with just
 * the affected fields, so a failed computation leaves the row as it was. A missing client is an
 * error for a top-up or a sale that names one, whereas visits, total adjustments and credits treat
 * it as nothing to do. Amounts are integer cents.
 */
#include "clients/client_balance.hpp"

#include <limits>

#include "base/store_time.hpp"
#include "clients/client_register.hpp"

namespace velmora::clients {
namespace {

Result<std::optional<clients_Row>> read_client(crud::CrudContext& ctx, std::int64_t client_id) {
  return rows::get_clients_row(ctx, {client_id});
}

// An update that matches no row returns an empty result, not an error, so it is turned into the
// not-found failure here.
Result<void> write_client(crud::CrudContext& ctx, std::int64_t client_id, rows::clients_Patch patch) {
  VELMORA_ASSIGN_OR_RETURN(auto written, rows::update_clients_row(ctx, {client_id}, std::move(patch)));
  if (!written) return client_not_found();
  return {};
}

// The 128-bit sum as cents, or the range failure with its detail.
Result<Cents> money_in_range(WideAmount value, std::string_view column) {
  // The addition is done by the caller in the wide type, so two 64-bit amounts cannot overflow
  // before this check sees the sum.
  auto narrowed = narrow_wide_money(value);
  if (!narrowed) return db_unavailable("client " + std::string(column) + " exceeds the integer range");
  return Cents{*narrowed};
}

Result<std::int64_t> counter_plus(std::int64_t stored, std::int64_t change, std::string_view column) {
  std::int64_t out = 0;
  // The builtin returns true on overflow, for negative changes as well as positive ones.
  if (__builtin_add_overflow(stored, change, &out))
    return db_unavailable("client " + std::string(column) + " exceeds the integer range");
  return out;
}

}  // namespace

Result<std::int64_t> parse_positive_amount(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return invalid_input("amount must be a finite number");
  // The smallest accepted amount is one cent: "0.01" passes, while "0" and negative amounts are
  // refused.
  if (*cents < 1) return invalid_input("amount must be greater than zero");
  return *cents;
}

Result<clients_Row> top_up_client(crud::CrudContext& ctx, const ClientsTopUpInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto amount, parse_positive_amount(input.amount));
  VELMORA_TRY(check_money_limit(amount, MoneyKind::TopUp, "amount"));
  auto seen = parse_decimal_cents(input.balance_amount);
  if (!seen) return invalid_input("balance_amount must be a finite number");
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, input.client_id));
  if (!stored) return client_not_found();
  const std::int64_t balance = stored->balance.value;
  if (*seen != balance) return new_app_error(errc::CONFLICT, "client balance has changed");
  // Here a sum out of range is reported as invalid input, unlike the database failure
  // money_in_range gives, because the amount was typed by the user.
  auto sum = narrow_wide_money(static_cast<WideAmount>(balance) + amount);
  if (!sum) return invalid_input("client amount is out of range");
  // The amount passed its own limit above; this second limit applies to the resulting balance.
  VELMORA_TRY(check_money_limit(*sum, MoneyKind::Balance, "balance"));
  rows::clients_Patch patch{};
  patch.balance = Cents{*sum};
  // Calls the update directly instead of write_client because the caller needs the updated row.
  VELMORA_ASSIGN_OR_RETURN(auto written, rows::update_clients_row(ctx, {input.client_id}, std::move(patch)));
  if (!written) return client_not_found();
  return std::move(*written);
}

Result<void> record_client_sale(crud::CrudContext& ctx, std::optional<std::int64_t> client_id, WideAmount spent,
                                Cents balance_used, std::string_view visit_time) {
  const std::int64_t used = balance_used.value;
  if (!client_id) {
    // A sale without a client is fine, and records nothing, as long as no balance is spent.
    if (used > 0) return invalid_input("client_id is required when using client amount");
    return {};
  }
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, *client_id));
  if (!stored) return new_app_error(errc::CLIENT_NOT_FOUND, "client does not exist");
  const std::int64_t balance = stored->balance.value;
  // Using the full balance is allowed: 1500 stored and 1500 used leaves 0. This check must come
  // before the subtraction below, which has no check of its own.
  if (balance < used) return invalid_input("client balance is insufficient");
  rows::clients_Patch patch{};
  VELMORA_ASSIGN_OR_RETURN(patch.total_spent,
                           money_in_range(static_cast<WideAmount>(stored->total_spent.value) + spent,
                                          "total_spent"));
  VELMORA_ASSIGN_OR_RETURN(patch.total_orders, counter_plus(stored->total_orders, 1, "total_orders"));
  VELMORA_ASSIGN_OR_RETURN(patch.visit_count, counter_plus(stored->visit_count, 1, "visit_count"));
  patch.balance = Cents{balance - used};
  // The sale's time replaces the stored one outright; record_client_visit instead keeps a later
  // stored time.
  patch.last_visit_at = std::optional<std::string>(std::string(visit_time));
  return write_client(ctx, *client_id, std::move(patch));
}

Result<void> record_client_visit(crud::CrudContext& ctx, std::int64_t client_id, std::string_view visit_time) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, client_id));
  if (!stored) return {};
  std::string last(visit_time);
  if (stored->last_visit_at) {
    const auto kept = parse_timestamp_text(*stored->last_visit_at);
    const auto given = parse_timestamp_text(visit_time);
    // The stored time wins if it is later, or if the given one cannot be parsed. With 12:00 stored
    // and 10:00 given on the same day, 12:00 stays, yet the visit is still counted. A stored time
    // that cannot be parsed is replaced.
    if (kept && (!given || *kept > *given)) last = *stored->last_visit_at;
  }
  rows::clients_Patch patch{};
  VELMORA_ASSIGN_OR_RETURN(patch.visit_count, counter_plus(stored->visit_count, 1, "visit_count"));
  patch.last_visit_at = std::optional<std::string>(std::move(last));
  return write_client(ctx, client_id, std::move(patch));
}

// Lowers just the count. The last visit time stays, since the row does not hold the one before it.
Result<void> take_back_client_visit(crud::CrudContext& ctx, std::int64_t client_id) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, client_id));
  if (!stored) return {};
  rows::clients_Patch patch{};
  VELMORA_ASSIGN_OR_RETURN(patch.visit_count, counter_plus(stored->visit_count, -1, "visit_count"));
  return write_client(ctx, client_id, std::move(patch));
}

Result<bool> client_exists(crud::CrudContext& ctx, std::int64_t client_id) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, client_id));
  return stored.has_value();
}

// Both changes may be negative: -500 and -1 on a total of 2000 with 3 orders leave 1500 and 2.
// Balance and visit count are not touched.
Result<void> adjust_client_totals(crud::CrudContext& ctx, std::int64_t client_id, WideAmount spent_change,
                                  std::int64_t orders_change) {
  // With nothing to change, the database is not read at all.
  if (spent_change == 0 && orders_change == 0) return {};
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, client_id));
  if (!stored) return {};
  rows::clients_Patch patch{};
  VELMORA_ASSIGN_OR_RETURN(
      patch.total_spent,
      money_in_range(static_cast<WideAmount>(stored->total_spent.value) + spent_change, "total_spent"));
  VELMORA_ASSIGN_OR_RETURN(patch.total_orders, counter_plus(stored->total_orders, orders_change, "total_orders"));
  return write_client(ctx, client_id, std::move(patch));
}

Result<std::int64_t> credit_client_balance(crud::CrudContext& ctx, std::int64_t client_id, std::int64_t amount) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_client(ctx, client_id));
  // Returns the amount actually credited, so 0 tells the caller that the client is gone and no
  // balance was changed.
  if (!stored) return std::int64_t{0};
  rows::clients_Patch patch{};
  VELMORA_ASSIGN_OR_RETURN(
      patch.balance, money_in_range(static_cast<WideAmount>(stored->balance.value) + amount, "balance"));
  VELMORA_TRY(write_client(ctx, client_id, std::move(patch)));
  return amount;
}

}  // namespace velmora::clients

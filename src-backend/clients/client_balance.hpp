#pragma once

// Prepaid balance and statistics of a client: the top-up action and the
// steps through which sales, refunds and adjustments move them. Each reads
// the client by id and writes it once inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/money.hpp"
#include "clients/clients_context.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

Result<clients_Row> top_up_client(crud::CrudContext& ctx, const ClientsTopUpInput& input);

// Cents above zero ("amount must be a finite number" / "... greater than zero").
Result<std::int64_t> parse_positive_amount(std::string_view text);

// A sale: spends `balance_used`, adds `spent` to total_spent, one order and
// one visit at `visit_time`.
Result<void> record_client_sale(crud::CrudContext& ctx, std::optional<std::int64_t> client_id, WideAmount spent,
                                Cents balance_used, std::string_view visit_time);

// A client bound to an order: one visit more, the later of the two visit times.
Result<void> record_client_visit(crud::CrudContext& ctx, std::int64_t client_id, std::string_view visit_time);

// An order cancelled: one visit less (may go below zero).
Result<void> take_back_client_visit(crud::CrudContext& ctx, std::int64_t client_id);

Result<bool> client_exists(crud::CrudContext& ctx, std::int64_t client_id);

// Both changes zero reads nothing; results may be negative.
Result<void> adjust_client_totals(crud::CrudContext& ctx, std::int64_t client_id, WideAmount spent_change,
                                  std::int64_t orders_change);

// Money given back: the amount credited, 0 (nothing written) for a missing
// client; the caller returns the rest in another form.
Result<std::int64_t> credit_client_balance(crud::CrudContext& ctx, std::int64_t client_id, std::int64_t amount);

}  // namespace velmora::clients

#pragma once

// The five store settings of the open-orders feature: checks of new values,
// reading stored numbers, and the ticket-number cycle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"

namespace velmora::open_orders {

// The normalised text of long_uncollected_days, ticket_terms,
// garment_note_presets, garment_photo_retention_days or
// ticket_number_cycle_months, or the refusal message.
TextResult<std::string> parse_open_orders_setting(std::string_view key, std::string_view text);

// A whole number of days from 1 to 3650 in plain decimal.
TextResult<std::string> validate_days_setting(std::string_view key, std::string_view text);

// A stored number (no trimming); RUNTIME_STATE_INVALID "{key} must be a number".
Result<std::int64_t> parse_setting_integer(std::string_view key, std::string_view text);

// First day of the N-month cycle (counted from January 2000) holding the date.
std::chrono::year_month_day ticket_cycle_start(std::int64_t cycle_months, std::chrono::year_month_day date);

struct TicketNumberCycle {
  std::string period;  // "YYYY-MM"
  std::int64_t cycle_months = 0;
  std::chrono::year_month_day today;
  bool restart = false;
};

// The cycle a new ticket of the location belongs to on the store-local date
// `today`; none when the location's ticket_number_cycle_months is empty.
Result<std::optional<TicketNumberCycle>> resolve_ticket_number_period(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      std::optional<std::string_view> stored_period,
                                                                      std::chrono::year_month_day today);

// "YYYY-MM-DD" of the next restart, none without a cycle or when the next
// ticket restarts numbering.
std::optional<std::string> ticket_number_restart_date(const std::optional<TicketNumberCycle>& cycle);

}  // namespace velmora::open_orders

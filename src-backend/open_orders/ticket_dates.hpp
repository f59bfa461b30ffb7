#pragma once

// Store-local dates and times of the tickets, the dates a client sends, the
// long-uncollected cutoff and the date numbering next restarts on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "database/terminal_context.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::open_orders {

// Now in the location's `timezone`, as wall time on the system clock's axis;
// RUNTIME_STATE_INVALID when the setting is missing or names no zone.
Result<std::chrono::sys_seconds> store_local_now(crud::CrudContext& ctx, std::string_view location_name,
                                                 const UtcClock& clock);
Result<std::chrono::year_month_day> store_local_date(crud::CrudContext& ctx, std::string_view location_name,
                                                     const UtcClock& clock);
// The date of store_local_now as "YYYY-MM-DD".
Result<std::string> store_local_today(crud::CrudContext& ctx, std::string_view location_name, const UtcClock& clock);

std::string format_date(std::chrono::year_month_day date);

// The trimmed text read as a real calendar date "%Y-%m-%d" and written back
// zero-padded; INVALID_INPUT "{field} must be a YYYY-MM-DD date".
Result<std::string> parse_store_date(std::string_view text, std::string_view field);

// Now in UTC less the hours as "%Y-%m-%d %H:%M:%S"; none when that moment
// falls outside the years 1 to 9999.
std::optional<std::string> utc_timestamp_hours_ago(const UtcClock& clock, std::int64_t hours);

// The cutoff of a stored `long_uncollected_days` text: now less days x 24
// hours; RUNTIME_STATE_INVALID "{key} must be a number" when the text is no
// integer or the cutoff cannot be written.
Result<std::string> long_uncollected_cutoff(std::string_view key, std::string_view days_text, const UtcClock& clock);
// The cutoff of the location's own setting (required).
Result<std::string> load_long_uncollected(crud::CrudContext& ctx, std::string_view location_name,
                                          const UtcClock& clock);
// ready_at <= cutoff, or ready_at IS NULL and created_at <= cutoff.
crud::FilterNode long_uncollected_filter(const std::string& cutoff);

// "YYYY-MM-DD" of the next restart from the location's stored period and
// cycle; none without a cycle or when the next ticket restarts numbering.
Result<std::optional<std::string>> read_ticket_number_restart_date(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const UtcClock& clock);
Result<std::optional<std::string>> ticket_number_restart_for_terminal(crud::CrudContext& ctx,
                                                                      const TerminalContext& terminal,
                                                                      const UtcClock& clock);

}  // namespace velmora::open_orders

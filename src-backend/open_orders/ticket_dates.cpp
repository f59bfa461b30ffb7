/*
 * Turns an injected UTC clock into the dates and texts that tickets are stored and filtered by.
 * Store-local values go through store_local_now, which reads the store's zone, while the
 * uncollected cutoff is computed and written in UTC. Texts are zero-padded to a fixed width, so
 * comparing them as strings gives the order in time. The numbering restart date joins the store's
 * cycle setting, its stored period and its local date.
 */
#include "open_orders/ticket_dates.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "open_orders/open_orders_settings.hpp"
#include "orders/ledger/ticket_sequence.hpp"
#include "shop/settings_kv.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

namespace {

namespace c = rows::open_orders_col;
using namespace std::chrono;

// About ten thousand years; beyond it no cutoff can be written.
constexpr std::int64_t kMaxHours = 87'660'000;

}  // namespace

// The result carries local wall time in a sys_seconds type: at 12:30 UTC, a zone two hours ahead
// yields 14:30. It serves for taking the date apart and must not be compared with real UTC
// moments.
Result<sys_seconds> store_local_now(crud::CrudContext& ctx, std::string_view location_name, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, location_name));
  auto zoned = to_store_zone(clock(), zone);
  if (!zoned) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(zoned).error());
  return floor<seconds>(zoned->local_wall());
}

Result<year_month_day> store_local_date(crud::CrudContext& ctx, std::string_view location_name,
                                        const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto now, store_local_now(ctx, location_name, clock));
  // floor rounds towards the earlier day, so moments before 1970 also land on their own date,
  // which a truncating cast would miss.
  return year_month_day{floor<days>(now)};
}

Result<std::string> store_local_today(crud::CrudContext& ctx, std::string_view location_name, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto date, store_local_date(ctx, location_name, clock));
  return format_date(date);
}

std::string format_date(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Accepts short parts and returns the padded form: " 2024-3-5 " becomes "2024-03-05". The year is
// taken literally, so "24-1-1" becomes "0024-01-01".
Result<std::string> parse_store_date(std::string_view text, std::string_view field) {
  auto refuse = [&] { return new_app_error(errc::INVALID_INPUT, fmt::format("{} must be a YYYY-MM-DD date", field)); };
  std::string_view t = trim_white_space(text);
  // year, "-", month, "-", day: digits only, 1 to 4 for the year, 1 to 2 for the others
  int parts[3] = {0, 0, 0};
  std::size_t limits[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    // The digit limit also bounds the value, at most 9999, so the int cannot overflow. A fifth
    // year digit is left unread and then fails the test for "-".
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && digits < limits[i]) {
      parts[i] = parts[i] * 10 + (t[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return refuse();
    if (i < 2) {
      if (pos >= t.size() || t[pos] != '-') return refuse();
      ++pos;
    }
  }
  // Anything left after the day, such as a time or a third digit, refuses the text.
  if (pos != t.size()) return refuse();
  year_month_day date{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, day{static_cast<unsigned>(parts[2])}};
  // The digits alone do not make a date: 2024-02-30 and month 13 get this far and are refused
  // here.
  if (!date.ok()) return refuse();
  return format_date(date);
}

std::optional<std::string> utc_timestamp_hours_ago(const UtcClock& clock, std::int64_t hours) {
  // Bounds the shift before the chrono arithmetic, which keeps the resulting year within what
  // std::chrono::year can hold. Negative hours give a moment in the future.
  if (hours > kMaxHours || hours < -kMaxHours) return std::nullopt;
  sys_seconds at = floor<seconds>(clock()) - std::chrono::hours{hours};
  auto day_point = floor<days>(at);
  year_month_day date{day_point};
  int y = static_cast<int>(date.year());
  // A year outside four digits would break the fixed width that string comparison of timestamps
  // relies on.
  if (y < 1 || y > 9999) return std::nullopt;
  // Subtracting the floored day leaves between 0 and 86399 seconds, also for moments before 1970.
  hh_mm_ss<seconds> time{at - day_point};
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(date), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

Result<std::string> long_uncollected_cutoff(std::string_view key, std::string_view days_text, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto days, parse_setting_integer(key, days_text));
  std::int64_t hours = 0;
  std::optional<std::string> cutoff;
  // The text comes from a setting and may hold a huge number, so the product is checked: 90 days
  // gives 2160 hours, while an overflow leaves `cutoff` empty and ends in the same refusal as an
  // unwritable moment.
  if (!__builtin_mul_overflow(days, std::int64_t{24}, &hours)) cutoff = utc_timestamp_hours_ago(clock, hours);
  if (!cutoff) return new_app_error(errc::RUNTIME_STATE_INVALID, fmt::format("{} must be a number", key));
  return std::move(*cutoff);
}

Result<std::string> load_long_uncollected(crud::CrudContext& ctx, std::string_view location_name,
                                          const UtcClock& clock) {
  constexpr std::string_view key = "long_uncollected_days";
  VELMORA_ASSIGN_OR_RETURN(auto text, require_store_setting(ctx, location_name, key));
  return long_uncollected_cutoff(key, text, clock);
}

crud::FilterNode long_uncollected_filter(const std::string& cutoff) {
  using crud::CompareOp;
  namespace f = crud::filter;
  // Waiting is counted from ready_at, and created_at matters only while that is null. A ticket
  // taken in long ago but made ready after the cutoff is therefore not matched. A moment equal to
  // the cutoff is.
  return f::any({f::compare(c::ready_at, CompareOp::Le, boost::json::value(cutoff)),
                 f::all({f::is_null(c::ready_at), f::compare(c::created_at, CompareOp::Le, boost::json::value(cutoff))})});
}

Result<std::optional<std::string>> read_ticket_number_restart_date(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const UtcClock& clock) {
  // Without a cycle numbering never restarts; the store's date is not needed.
  VELMORA_ASSIGN_OR_RETURN(auto cycle_months, require_store_setting(ctx, location_name, "ticket_number_cycle_months"));
  if (cycle_months.empty()) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto sequence, orders::read_ticket_sequence(ctx, location_name));
  // A view into the text held by `sequence`, which must stay alive until the period is resolved.
  // It stays empty when the store has no sequence yet or the sequence has no period.
  std::optional<std::string_view> stored_period;
  if (sequence && sequence->ticket_number_period) stored_period = *sequence->ticket_number_period;
  VELMORA_ASSIGN_OR_RETURN(auto today, store_local_date(ctx, location_name, clock));
  VELMORA_ASSIGN_OR_RETURN(auto cycle, resolve_ticket_number_period(ctx, location_name, stored_period, today));
  return ticket_number_restart_date(cycle);
}

Result<std::optional<std::string>> ticket_number_restart_for_terminal(crud::CrudContext& ctx,
                                                                      const TerminalContext& terminal,
                                                                      const UtcClock& clock) {
  return read_ticket_number_restart_date(ctx, terminal.location_name, clock);
}

}  // namespace velmora::open_orders

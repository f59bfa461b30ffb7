/*
 * Turns the text of a store setting into its normalised form and works out which ticket-number
 * cycle a date falls in. New values go through parse_open_orders_setting, which picks a check by
 * key and returns either the text or a message. Stored text takes another path:
 * resolve_ticket_number_period reads the cycle length, finds the cycle's first month and compares
 * it with the caller's stored period. ticket_number_restart_date then works from that result.
 */
#include "open_orders/open_orders_settings.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "shop/settings_kv.hpp"
#include "base/text.hpp"

namespace velmora::open_orders {

namespace {

// Empty text gives false, so read_signed refuses a lone sign once it has cut the sign off.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional sign and digits that fit 64 bits signed.
std::optional<std::int64_t> read_signed(std::string_view text, bool allow_minus) {
  bool negative = false;
  // One sign at most is taken: in "+-5" the minus stays in the text and fails the digit check.
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  // std::from_chars accepts a leading minus but no plus, so only a minus is put back. Digits
  // beyond the 64-bit range come back as an error code, not as a wrapped value.
  std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

TextResult<std::string> note_presets(std::string_view key, std::string_view text) {
  json::Reader reader(text);
  boost::json::value value;
  const std::string not_array = fmt::format("{} must be a string array", key);
  if (!reader.read_any(value) || !reader.end_document() || !value.is_array()) return Failure{not_array};
  for (const auto& e : value.get_array()) {
    if (!e.is_string()) return Failure{not_array};
  }
  boost::json::array kept;
  std::vector<std::string> seen;
  for (const auto& e : value.get_array()) {
    std::string_view entry = trim_white_space(std::string_view(e.get_string()));
    // The limit is applied after trimming and counts code points rather than bytes, so a
    // multi-byte character uses up one of the 40.
    if (count_code_points(entry) > 40) return Failure{fmt::format("{} entries must be at most 40 characters", key)};
    if (entry.find('\n') != std::string_view::npos || entry.find(',') != std::string_view::npos ||
        entry.find("\uFF0C") != std::string_view::npos)
      return Failure{fmt::format("{} entries must not contain a comma or line break", key)};
    // Blank entries and repeats are dropped without an error, and the first occurrence keeps its
    // place.
    if (entry.empty() || std::find(seen.begin(), seen.end(), entry) != seen.end()) continue;
    seen.emplace_back(entry);
    kept.emplace_back(entry);
  }
  return json::write_ordered(kept);
}

}  // namespace

TextResult<std::string> validate_days_setting(std::string_view key, std::string_view text) {
  auto value = read_signed(trim_white_space(text), true);
  if (!value || *value < 1 || *value > 3650)
    return Failure{fmt::format("{} must be a whole number of days from 1 to 3650", key)};
  // Printing the parsed number drops a plus sign and leading zeros, so " 030 " becomes "30".
  return std::to_string(*value);
}

TextResult<std::string> parse_open_orders_setting(std::string_view key, std::string_view text) {
  if (key == "ticket_terms") return std::string(trim_white_space(text));
  if (key == "long_uncollected_days" || key == "garment_photo_retention_days") return validate_days_setting(key, text);
  if (key == "garment_note_presets") return note_presets(key, text);
  if (key == "ticket_number_cycle_months") {
    std::string_view trimmed = trim_white_space(text);
    // Blank is a valid value here: resolve_ticket_number_period reads the empty text as having no
    // cycle.
    if (trimmed.empty()) return std::string();
    auto value = read_signed(trimmed, false);
    if (!value || *value < 1 || *value > 120)
      return Failure{fmt::format("{} must be a whole number of months from 1 to 120, or blank", key)};
    return std::to_string(*value);
  }
  return Failure{fmt::format("unsupported store setting: {}", key)};
}

Result<std::int64_t> parse_setting_integer(std::string_view key, std::string_view text) {
  auto value = read_signed(text, true);
  if (!value) return new_app_error(errc::RUNTIME_STATE_INVALID, fmt::format("{} must be a number", key));
  return *value;
}

std::chrono::year_month_day ticket_cycle_start(std::int64_t cycle_months, std::chrono::year_month_day date) {
  const std::int64_t n = cycle_months == 0 ? 1 : (cycle_months < 0 ? -cycle_months : cycle_months);
  const std::int64_t m = (static_cast<int>(date.year()) - 2000) * 12LL + (static_cast<unsigned>(date.month()) - 1);
  // Rounds down to a multiple of n; the added n keeps the remainder non-negative for months before
  // 2000. With n = 24, March 2025 is m = 302, the remainder is 14 and s = 288, January 2024.
  // December 1999 is m = -1, the remainder is 23 and s = -24, January 1998.
  const std::int64_t s = m - (((m % n) + n) % n);
  const std::int64_t month = ((s % 12) + 12) % 12;
  const std::int64_t year = 2000 + (s - month) / 12;
  return std::chrono::year_month_day{std::chrono::year{static_cast<int>(year)},
                                     std::chrono::month{static_cast<unsigned>(month + 1)}, std::chrono::day{1}};
}

Result<std::optional<TicketNumberCycle>> resolve_ticket_number_period(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      std::optional<std::string_view> stored_period,
                                                                      std::chrono::year_month_day today) {
  VELMORA_ASSIGN_OR_RETURN(auto text, require_store_setting(ctx, location_name, "ticket_number_cycle_months"));
  if (text.empty()) return std::optional<TicketNumberCycle>{};
  VELMORA_ASSIGN_OR_RETURN(auto months, parse_setting_integer("ticket_number_cycle_months", text));
  const auto start = ticket_cycle_start(months, today);
  std::string current = fmt::format("{:04}-{:02}", static_cast<int>(start.year()), static_cast<unsigned>(start.month()));
  TicketNumberCycle cycle{current, months, today, false};
  // Zero-padded "YYYY-MM" texts sort by date, so comparing strings is enough. A stored period
  // equal to or later than the computed one is kept, and numbering restarts only when the computed
  // one is later.
  if (stored_period && current <= *stored_period) cycle.period = std::string(*stored_period);
  else if (stored_period) cycle.restart = true;
  return std::optional<TicketNumberCycle>(std::move(cycle));
}

std::optional<std::string> ticket_number_restart_date(const std::optional<TicketNumberCycle>& cycle) {
  if (!cycle || cycle->restart) return std::nullopt;
  const auto start = ticket_cycle_start(cycle->cycle_months, cycle->today);
  const std::int64_t n = cycle->cycle_months < 1 ? 1 : cycle->cycle_months;
  // Counts from the cycle that holds today, not from cycle->period, which may be a later stored
  // one.
  const auto next = std::chrono::year_month_day{start.year() / start.month() / std::chrono::day{1}} +
                    std::chrono::months{n};
  return fmt::format("{:04}-{:02}-01", static_cast<int>(next.year()), static_cast<unsigned>(next.month()));
}

}  // namespace velmora::open_orders

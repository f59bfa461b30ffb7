#pragma once

// UTC moments, zoned store time and the clocks rules take.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// A UTC moment with nanosecond precision.
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// A UTC moment with the fixed offset of a zone in force at that moment.
struct ZonedDateTime {
  UtcDateTime utc;
  std::chrono::seconds offset{0};  // east of UTC, standard plus daylight saving

  // Wall time of the zone, expressed on the system clock's axis.
  UtcDateTime local_wall() const { return utc + offset; }
};

// Where rules take "now" from; tests pass a fixed clock.
using UtcClock = std::function<UtcDateTime()>;
UtcClock system_utc_clock();
UtcClock fixed_utc_clock(UtcDateTime at);

// The zones the store setting `timezone` accepts, in their fixed order.
inline constexpr std::array<std::string_view, 33> SUPPORTED_STORE_TIMEZONES = {
    "Europe/Madrid",     "Atlantic/Canary",  "Europe/Lisbon",    "Europe/London",    "Europe/Dublin",
    "Europe/Paris",      "Europe/Amsterdam", "Europe/Brussels",  "Europe/Luxembourg", "Europe/Berlin",
    "Europe/Zurich",     "Europe/Vienna",    "Europe/Rome",      "Europe/Malta",     "Europe/Andorra",
    "Europe/Monaco",     "Europe/Copenhagen", "Europe/Oslo",     "Europe/Stockholm", "Europe/Helsinki",
    "Europe/Warsaw",     "Europe/Prague",    "Europe/Bratislava", "Europe/Budapest", "Europe/Ljubljana",
    "Europe/Zagreb",     "Europe/Athens",    "Europe/Sofia",     "Europe/Bucharest", "Europe/Tallinn",
    "Europe/Riga",       "Europe/Vilnius",   "Europe/Reykjavik"};

inline constexpr std::string_view kStoreTimezoneSettingKey = "timezone";

// Reads every stored form: RFC 3339 with an offset ("T", "t" or a space
// between date and time, optional fraction), "YYYY-MM-DD HH:MM:SS" and
// "YYYY-MM-DDTHH:MM:SS" (both UTC, no fraction, no offset).
std::optional<UtcDateTime> parse_timestamp_text(std::string_view text);
// The same, or why the text is no RFC 3339 date-time: "premature end of
// input", "input contains invalid characters", "input is out of range" or
// "trailing input".
TextResult<UtcDateTime> read_timestamp_text(std::string_view text);
// A date written "dd-mm-yyyy" (two-digit day and month, four-digit year), or
// why the text is none, in the words of read_timestamp_text.
TextResult<std::chrono::year_month_day> read_day_month_year(std::string_view text);

// The written form: RFC 3339, whole seconds (truncated), "+00:00".
std::string timestamp_to_sql_seconds(UtcDateTime at);

// RFC 3339 in UTC with "Z", whole seconds (truncated).
std::string timestamp_to_utc_z_seconds(UtcDateTime at);

// SQLite's own form "YYYY-MM-DD HH:MM:SS" (whole seconds, truncated), the
// form SQL's datetime(column) gives for every stored form; bind it when
// comparing stored columns in SQL.
std::string timestamp_to_sqlite_datetime(UtcDateTime at);

// Any stored form rewritten in the written form, so stored texts compare
// as text; nothing when the text is no stored form.
std::optional<std::string> normalize_timestamp_text(std::string_view text);

// The written form of the clock's current time.
std::string now_sql_seconds(const UtcClock& clock);

// The moment with the offset of the IANA zone `zone_name` (exact name).
TextResult<ZonedDateTime> to_store_zone(UtcDateTime at, std::string_view zone_name);

// Stored text shown in the zone with a strftime-style pattern ("%Y-%m-%d
// %H:%M"); "%Z" writes the numeric offset as +HH:MM.
TextResult<std::string> format_stored_time_in_zone(std::string_view stored, std::string_view zone_name,
                                                   std::string_view pattern);

// A zoned moment with a strftime-style pattern (as above).
std::string format_zoned(const ZonedDateTime& at, std::string_view pattern);

// The trimmed value when it is one of SUPPORTED_STORE_TIMEZONES.
TextResult<std::string> validate_store_timezone(std::string_view value);

}  // namespace velmora

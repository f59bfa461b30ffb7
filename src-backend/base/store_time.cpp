/*
 * Reads stored timestamps and dates, writes them back in fixed forms, and shows them in a store's
 * time zone. Small readers advance a shared position through the text and report why they stop,
 * and the public functions turn that reason into a message or an empty optional. Instants are kept
 * in UTC throughout; an offset is looked up only for display and travels beside the instant in
 * ZonedDateTime.
 */
#include "base/store_time.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <cstdint>
#include <sstream>
#include <utility>
#include <stdexcept>

#include "base/text.hpp"

namespace velmora {
namespace {

using std::chrono::seconds;

// Why a text is not of the form being read; None when it is.
enum class Refusal : std::uint8_t { None, Premature, Invalid, OutOfRange, Trailing };

// None has no wording and gives an empty text, so callers ask for it only after a refusal.
std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::Premature: return "premature end of input";
    case Refusal::Invalid: return "input contains invalid characters";
    case Refusal::OutOfRange: return "input is out of range";
    case Refusal::Trailing: return "trailing input";
    case Refusal::None: break;
  }
  return {};
}

// Keeps `next` in `r`; whether it passed.
bool passed(Refusal& r, Refusal next) {
  // Lets a chain of reads joined by || stop at its first refusal while `r` still holds the reason.
  r = next;
  return next == Refusal::None;
}

// Reads exactly `width` ASCII digits at `pos`.
Refusal read_digits(std::string_view s, std::size_t& pos, std::size_t width, int& out) {
  // Collected locally, so `pos` and `out` change only when all the digits were there.
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Running out of text is told apart from a wrong character: with a width of 4, "202" is
    // Premature and "20x4" is Invalid.
    if (pos + i >= s.size()) return Refusal::Premature;
    char c = s[pos + i];
    if (c < '0' || c > '9') return Refusal::Invalid;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return Refusal::None;
}

// Steps over `c` only when it matches; otherwise the position stays where it was.
Refusal expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size()) return Refusal::Premature;
  if (s[pos] != c) return Refusal::Invalid;
  ++pos;
  return Refusal::None;
}

// "YYYY-MM-DD" `sep` "HH:MM:SS" at the start of s; sets pos after it.
Refusal read_date_time(std::string_view s, std::size_t& pos, std::string_view separators, date::sys_seconds& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  Refusal r = Refusal::None;
  auto step = [&r](Refusal next) { return passed(r, next); };
  if (!step(read_digits(s, pos, 4, y)) || !step(expect(s, pos, '-')) || !step(read_digits(s, pos, 2, mo)) ||
      !step(expect(s, pos, '-')) || !step(read_digits(s, pos, 2, d))) {
    return r;
  }
  if (pos >= s.size()) return Refusal::Premature;
  // Any one character of `separators` will do, so the caller decides which forms are accepted.
  if (separators.find(s[pos]) == std::string_view::npos) return Refusal::Invalid;
  ++pos;
  if (!step(read_digits(s, pos, 2, h)) || !step(expect(s, pos, ':')) || !step(read_digits(s, pos, 2, mi)) ||
      !step(expect(s, pos, ':')) || !step(read_digits(s, pos, 2, sec))) {
    return r;
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  // Checked only after the whole shape has been read, so a malformed text is reported as such
  // before its values are judged. The date check knows month lengths and leap years, so 30
  // February is refused, and so is a leap second written as 60.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return Refusal::OutOfRange;
  out = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{sec};
  return Refusal::None;
}

// Takes a date and time, an optional fraction and a mandatory offset, with nothing after it. `out`
// is written only on success, so a caller may try another form after a refusal.
Refusal read_rfc3339(std::string_view s, UtcDateTime& out) {
  std::size_t pos = 0;
  date::sys_seconds base;
  if (auto r = read_date_time(s, pos, "Tt ", base); r != Refusal::None) return r;
  std::chrono::nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    std::int64_t nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but ignored, which cuts the value to nanoseconds without
      // rounding and keeps it from overflowing.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return pos >= s.size() ? Refusal::Premature : Refusal::Invalid;
    // Scales a short fraction up to nanoseconds: ".25" gives 25 after two digits, then seven
    // multiplications by ten make 250,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    fraction = std::chrono::nanoseconds{nanos};
  }
  // The text may not end without an offset; the forms that lack one are read by parse_plain.
  if (pos >= s.size()) return Refusal::Premature;
  seconds offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (auto r = read_digits(s, pos, 2, oh); r != Refusal::None) return r;
    if (auto r = expect(s, pos, ':'); r != Refusal::None) return r;
    if (auto r = read_digits(s, pos, 2, om); r != Refusal::None) return r;
    if (oh > 23 || om > 59) return Refusal::OutOfRange;
    // The sign covers both hours and minutes: "-03:30" gives -12,600 seconds.
    offset = seconds{sign * (oh * 3600 + om * 60)};
  } else {
    return Refusal::Invalid;
  }
  if (pos != s.size()) return Refusal::Trailing;
  // The text holds local time, so the offset is subtracted: 10:00 at +08:00 is 02:00 in UTC.
  out = UtcDateTime{base - offset} + fraction;
  return Refusal::None;
}

// Reads a timestamp with neither fraction nor offset and takes it as UTC. The whole text must be
// used up.
std::optional<UtcDateTime> parse_plain(std::string_view s, char separator) {
  std::size_t pos = 0;
  date::sys_seconds t;
  if (read_date_time(s, pos, std::string_view(&separator, 1), t) != Refusal::None || pos != s.size())
    return std::nullopt;
  return UtcDateTime{t};
}

std::string offset_text(seconds offset) {
  auto total = offset.count();
  char sign = total < 0 ? '-' : '+';
  // Made positive before the division, since otherwise both parts would carry a minus of their
  // own. For -12,600 the sign is kept aside and 12,600 gives 3 hours and 210 % 60 = 30 minutes,
  // written "-03:30".
  if (total < 0) total = -total;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(total / 3600),
                static_cast<int>(total / 60 % 60));
  return buf;
}

// Supported names the IANA database does not hold, and the zone they mean.
constexpr std::pair<std::string_view, std::string_view> kZoneAliases[] = {
    {"Europe/Reykjavik", "Atlantic/Reykjavik"},
};

const date::time_zone* find_zone(std::string_view name) {
  try {
    // locate_zone throws for a name it does not know. The alias is tried only after that, so a
    // database that holds the name itself takes precedence; when neither is found the result is
    // null.
    return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  for (const auto& [alias, target] : kZoneAliases) {
    if (alias == name) {
      try {
        return date::locate_zone(target);
      } catch (const std::exception&) {
      }
    }
  }
  return nullptr;
}

std::string unsupported_zone(std::string_view name) {
  return "unsupported store timezone: " + std::string(name);
}

}  // namespace

UtcClock system_utc_clock() {
  return [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
}

UtcClock fixed_utc_clock(UtcDateTime at) {
  // Each call returns the same instant, so results that depend on the clock can be repeated.
  return [at] { return at; };
}

namespace {

// The stored forms in turn; an RFC 3339 reader's refusal when none fits.
Refusal read_stored_timestamp(std::string_view text, UtcDateTime& out) {
  // Kept because its reason is the one reported if the plain forms fail too. "2024-05-01 10:00:00"
  // is Premature here for want of an offset but then fits the form with a space; "2024-05-01
  // 10:00" fits none and stays Premature.
  const Refusal refusal = read_rfc3339(text, out);
  if (refusal == Refusal::None) return refusal;
  for (char separator : {' ', 'T'}) {
    if (auto t = parse_plain(text, separator)) {
      out = *t;
      return Refusal::None;
    }
  }
  return refusal;
}

}  // namespace

std::optional<UtcDateTime> parse_timestamp_text(std::string_view text) {
  UtcDateTime out;
  if (read_stored_timestamp(text, out) != Refusal::None) return std::nullopt;
  return out;
}

// Reads "DD-MM-YYYY" with leading zeros required: "4-02-2024" is refused as Invalid at its second
// character, and "31-04-2024" has the right shape but is OutOfRange.
TextResult<std::chrono::year_month_day> read_day_month_year(std::string_view text) {
  std::size_t pos = 0;
  int d = 0, m = 0, y = 0;
  Refusal r = Refusal::None;
  auto step = [&r](Refusal next) { return passed(r, next); };
  if (!step(read_digits(text, pos, 2, d)) || !step(expect(text, pos, '-')) || !step(read_digits(text, pos, 2, m)) ||
      !step(expect(text, pos, '-')) || !step(read_digits(text, pos, 4, y))) {
    return Failure{std::string(refusal_text(r))};
  }
  if (pos != text.size()) return Failure{std::string(refusal_text(Refusal::Trailing))};
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok()) return Failure{std::string(refusal_text(Refusal::OutOfRange))};
  return day;
}

TextResult<UtcDateTime> read_timestamp_text(std::string_view text) {
  UtcDateTime out;
  if (auto refusal = read_stored_timestamp(text, out); refusal != Refusal::None)
    return Failure{std::string(refusal_text(refusal))};
  return out;
}

namespace {

// The whole seconds of `at` as "YYYY-MM-DD" `between` "HH:MM:SS" `after`,
// without a stream; years outside 0 to 9999 take the date library's form.
std::string format_utc_seconds(UtcDateTime at, char between, std::string_view after) {
  // Floor rather than a plain cast, so instants before 1970 also round down: half a second before
  // the epoch becomes 23:59:59 of 31 December 1969, and the time of day below is never negative.
  const auto whole = date::floor<seconds>(at);
  const auto day = date::floor<date::days>(whole);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  // The separators are put in first; the percent codes pass through fmt unchanged and are filled
  // in by the date library.
  if (year < 0 || year > 9999) return date::format(fmt::format("%Y-%m-%d{}%H:%M:%S{}", between, after), whole);
  const date::hh_mm_ss<seconds> time{whole - day};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}", year, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), between, time.hours().count(), time.minutes().count(),
                     time.seconds().count(), after);
}

}  // namespace

std::string timestamp_to_sql_seconds(UtcDateTime at) { return format_utc_seconds(at, 'T', "+00:00"); }

std::string timestamp_to_utc_z_seconds(UtcDateTime at) { return format_utc_seconds(at, 'T', "Z"); }

std::string timestamp_to_sqlite_datetime(UtcDateTime at) { return format_utc_seconds(at, ' ', ""); }

// Brings the accepted forms to one: "2024-05-01T10:00:00.9+02:00" becomes
// "2024-05-01T08:00:00+00:00", with the fraction dropped.
std::optional<std::string> normalize_timestamp_text(std::string_view text) {
  auto t = parse_timestamp_text(text);
  if (!t) return std::nullopt;
  return timestamp_to_sql_seconds(*t);
}

std::string now_sql_seconds(const UtcClock& clock) { return timestamp_to_sql_seconds(clock()); }

TextResult<ZonedDateTime> to_store_zone(UtcDateTime at, std::string_view zone_name) {
  const date::time_zone* zone = find_zone(zone_name);
  if (zone == nullptr) return unsupported_zone(zone_name);
  // The offset is the one in force at this very instant, so a zone with summer time gives
  // different offsets over the year.
  auto info = zone->get_info(date::floor<seconds>(at));
  return ZonedDateTime{at, info.offset};
}

std::string format_zoned(const ZonedDateTime& at, std::string_view pattern) {
  // Moves the instant by its offset and relabels the result as local time, so the pattern prints
  // the wall clock: 22:30 UTC at +02:00 prints as 00:30 of the next day.
  auto wall = date::local_seconds{date::floor<seconds>(at.utc + at.offset).time_since_epoch()};
  // Passed as the zone's abbreviation, so %Z in a pattern prints the numeric offset, such as
  // "+02:00", not a name.
  std::string abbrev = offset_text(at.offset);
  seconds offset = at.offset;
  std::ostringstream os;
  date::to_stream(os, std::string(pattern).c_str(), wall, &abbrev, &offset);
  return os.str();
}

TextResult<std::string> format_stored_time_in_zone(std::string_view stored, std::string_view zone_name,
                                                   std::string_view pattern) {
  auto t = parse_timestamp_text(stored);
  // The refused text is repeated in the message; the precise reason is not, because
  // parse_timestamp_text does not return it.
  if (!t) return Failure{"UTC timestamp is invalid: " + std::string(stored)};
  auto zoned = to_store_zone(*t, zone_name);
  if (!zoned.ok()) return Failure{std::move(zoned).error()};
  return format_zoned(*zoned, pattern);
}

TextResult<std::string> validate_store_timezone(std::string_view value) {
  std::string_view trimmed = trim_white_space(value);
  // The name must match an entry exactly, including case, once outer white space is gone. The zone
  // database is not consulted here; to_store_zone does that and can still fail.
  for (std::string_view name : SUPPORTED_STORE_TIMEZONES) {
    if (name == trimmed) return std::string(trimmed);
  }
  return Failure{unsupported_zone(trimmed)};
}

}  // namespace velmora

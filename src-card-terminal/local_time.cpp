#include "src-card-terminal/local_time.hpp"

#include <ctime>

namespace velmora::card_terminal {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

LocalTime local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto whole = std::chrono::floor<seconds>(now);
  const std::time_t utc = std::chrono::system_clock::to_time_t(whole);
  std::tm local{};
#if defined(_WIN32)
  ::localtime_s(&local, &utc);
  const auto naive = static_cast<std::int64_t>(::_mkgmtime(&local));
#else
  ::localtime_r(&utc, &local);
  const auto naive = static_cast<std::int64_t>(::timegm(&local));
#endif
  return LocalTime{seconds(naive) + std::chrono::duration_cast<nanoseconds>(now - whole)};
}

std::string format_local_time(LocalTime time, const char* format) {
  const auto whole = std::chrono::floor<seconds>(time).time_since_epoch().count();
  const auto as_time_t = static_cast<std::time_t>(whole);
  std::tm fields{};
#if defined(_WIN32)
  ::gmtime_s(&fields, &as_time_t);
#else
  ::gmtime_r(&as_time_t, &fields);
#endif
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
  return std::string(buffer, length);
}

std::optional<LocalTime> parse_local_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 19 || !read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day) || text[10] != ' ' || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  std::string_view rest = text.substr(19);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2) return std::nullopt;
    std::int64_t scale = 100000000;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      nanos += (c - '0') * scale;
      scale /= 10;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = std::chrono::local_days(date);
  return LocalTime{days.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                   seconds(second) + nanoseconds(nanos)};
}

}  // namespace velmora::card_terminal

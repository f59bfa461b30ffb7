// Normalisation of a shop day's recording (shop_day.hpp). The recording
// opens with "# day YYYY-MM-DD", the store's date when the run started, and
// " utc YYYY-MM-DD" after it when the UTC date differs; dates are written
// relative to the day they belong to. A value whose first appearance is in a
// request body is the script's own and stays as it is.

#include "shop_day.hpp"

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace velmora::testing {
namespace {

// Dates this close to the run's day come from the clock.
constexpr long kNearDays = 60;

// Days since 1970-01-01 of a civil date.
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

long day_number(const std::string& year, const std::string& month, const std::string& day) {
  return days_from_civil(std::stol(year), static_cast<unsigned>(std::stoul(month)), static_cast<unsigned>(std::stoul(day)));
}

std::string relative_day(long day, long reference) {
  const long offset = day - reference;
  return "<day" + std::string(offset < 0 ? "-" : "+") + std::to_string(offset < 0 ? -offset : offset) + ">";
}

// Generated values, each kind numbered by first appearance.
struct Placeholders {
  std::map<std::string, std::map<std::string, std::string>> by_kind;
  std::set<std::string> script_values;

  std::string name(const std::string& kind, const std::string& value, bool in_request) {
    if (script_values.count(value)) return value;
    auto& values = by_kind[kind];
    auto it = values.find(value);
    if (it != values.end()) return it->second;
    if (in_request) {
      script_values.insert(value);
      return value;
    }
    std::string placeholder = "<" + kind + "-" + std::to_string(values.size() + 1) + ">";
    values.emplace(value, placeholder);
    return placeholder;
  }
};

struct Rule {
  std::regex pattern;
  std::string kind;
};

const std::vector<Rule>& id_rules() {
  static const std::vector<Rule> rules{
      {std::regex(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"), "uuid"},
      {std::regex(R"(\b[0-9a-f]{32}\b)"), "id"},
      // Terminal keys: the shop's tax id, the minute they were made, random letters.
      {std::regex(R"(\b[A-Z][0-9]{8}_[0-9]{12}[A-Z]+\b)"), "key"},
      // Gift card numbers.
      {std::regex(R"(\b[A-Z]{5}[0-9]{5}\b)"), "card"},
  };
  return rules;
}

template <typename Replace>
std::string replace_all(const std::string& text, const std::regex& pattern, Replace replace) {
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += replace(*it);
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// The run's days, as day numbers; 0 before the recording's first line.
struct Days {
  long store = 0;
  long utc = 0;
  long year = 0;  // the store's
};

std::string normalise_line(std::string line, bool in_request, const Days& days, Placeholders& placeholders) {
  for (const Rule& rule : id_rules()) {
    line = replace_all(line, rule.pattern,
                       [&](const std::smatch& m) { return placeholders.name(rule.kind, m.str(), in_request); });
  }
  if (days.store == 0) return line;
  const long reference = days.store;
  const long year = days.year;
  // Clock readings: the date relative to the run's day, the time of day as <time>; the zone stays.
  // A reply's readings are UTC, but for a printed time ("FECHA: ") and one
  // with another offset, which are the store's wall clock; the script's own
  // are all the store's.
  static const std::regex timestamp(
      R"((FECHA: )?\b([0-9]{4})-([0-9]{2})-([0-9]{2})([T ])[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]+)?)?(Z|[+-][0-9]{2}:[0-9]{2})?)");
  line = replace_all(line, timestamp, [&](const std::smatch& m) {
    const std::string zone = m.str(8);
    const bool store_wall = in_request || m[1].matched || !(zone.empty() || zone == "Z" || zone == "+00:00");
    return m.str(1) + relative_day(day_number(m[2], m[3], m[4]), store_wall ? days.store : days.utc) + m.str(5) +
           "<time>" + zone;
  });
  // Dates near the run's day; one far from it is the script's own.
  static const std::regex date(R"(\b([0-9]{4})-([0-9]{2})-([0-9]{2})\b)");
  line = replace_all(line, date, [&](const std::smatch& m) {
    const long day = day_number(m[1], m[2], m[3]);
    if (day - reference > kNearDays || reference - day > kNearDays) return m.str();
    return relative_day(day, reference);
  });
  // Compact dates in file names ("_20261219") near the run's day.
  static const std::regex compact(R"((_)(20[0-9]{2})([01][0-9])([0-3][0-9])(?![0-9]))");
  line = replace_all(line, compact, [&](const std::smatch& m) {
    const long day = day_number(m[2], m[3], m[4]);
    if (day - reference > kNearDays || reference - day > kNearDays) return m.str();
    return m.str(1) + relative_day(day, reference);
  });
  // A workbook's year cell (the register's fiscal year) near the run's year.
  static const std::regex year_cell(R"(<v>(20[0-9]{2})</v>)");
  line = replace_all(line, year_cell, [&](const std::smatch& m) {
    const long offset = std::stol(m.str(1)) - year;
    if (offset > 1 || offset < -1) return m.str();
    return "<v><year" + std::string(offset < 0 ? "-" : "+") + std::to_string(offset < 0 ? -offset : offset) + "></v>";
  });
  // The bars of a barcode, which stand for a generated number (a gift card's).
  static const std::regex bars(R"(aria-label=\\"Code 128\\"[^>]*><rect [^>]*/><g fill=\\"#000\\">(.*?)</g>)");
  line = replace_all(line, bars, [&](const std::smatch& m) {
    const std::string whole = m.str();
    const std::size_t at = whole.size() - m.length(1) - 4;
    return whole.substr(0, at) + placeholders.name("code128", m.str(1), false) + "</g>";
  });
  // The size of an archive whose members carry the values above.
  static const std::regex size(R"("size_bytes":[0-9]+)");
  return std::regex_replace(line, size, "\"size_bytes\":<size>");
}

}  // namespace

std::string normalise_shop_day(const std::string& recording) {
  std::istringstream lines(recording);
  std::string line;
  std::string out;
  Days days;
  Placeholders placeholders;
  // Each call: "### n METHOD target", the request body (when any), "<- status", the reply body.
  bool after_header = false;
  static const std::regex day_line(
      R"(^# day ([0-9]{4})-([0-9]{2})-([0-9]{2})(?: utc ([0-9]{4})-([0-9]{2})-([0-9]{2}))?$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (days.store == 0 && std::regex_match(line, m, day_line)) {
      days.store = day_number(m[1], m[2], m[3]);
      days.utc = m[4].matched ? day_number(m[4], m[5], m[6]) : days.store;
      days.year = std::stol(m.str(1));
      out += "# day <day+0>\n";
      continue;
    }
    const bool header = line.rfind("### ", 0) == 0;
    const bool in_request = after_header && line.rfind("<- ", 0) != 0;
    out += normalise_line(line, in_request, days, placeholders) + "\n";
    after_header = header;
  }
  return out;
}

}  // namespace velmora::testing

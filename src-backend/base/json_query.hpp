#pragma once

// Query texts of plain routes read into described records.
//
// The text after "?" is split as application/x-www-form-urlencoded: pairs
// separated by "&" (empty pieces skipped), name and value split at the first
// "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced
// by U+FFFD. Pairs go to the record in their order: names the record lacks
// are skipped (or refused, "unknown field `x`", under
// UnknownQueryNames::Refuse), a member named twice is refused ("duplicate field `x`"), each
// text converts to its member's type (codec<T>::from_text), and the first
// required member not given is refused ("missing field `x`").
//
//   decode_query_text<T>(query)   TextResult<T> with the reader's error text
//   decode_input_value<T>(query)  Result<T>; failures are query_failure_error
//   query_failure_error(detail)   AppError INVALID_INPUT (400) "请求参数无效",
//                                 detail logged only

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_record_codec.hpp"

namespace velmora::json {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

FormPairs parse_form_pairs(std::string_view query);

AppError query_failure_error(std::string detail);

enum class UnknownQueryNames { Skip, Refuse };

template <JsonRecord T>
TextResult<T> decode_query_text(std::string_view query, UnknownQueryNames unknown = UnknownQueryNames::Skip) {
  const auto& members = detail::members_of<T>();
  std::vector<bool> seen(members.size(), false);
  T out{};
  for (const auto& [name, value] : parse_form_pairs(query)) {
    const int idx = detail::find_member<T>(name);
    if (idx < 0) {
      if (unknown == UnknownQueryNames::Refuse) return "unknown field `" + name + "`";
      continue;
    }
    const auto& m = members[static_cast<std::size_t>(idx)];
    if (seen[static_cast<std::size_t>(idx)]) return "duplicate field `" + m.wire + "`";
    seen[static_cast<std::size_t>(idx)] = true;
    if (!m.from_text) return "field `" + m.wire + "` cannot be given in a query";
    std::string error;
    if (!m.from_text(value, out, error)) return m.secret ? "invalid value for `" + m.wire + "`" : error;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!seen[i] && members[i].presence == detail::Presence::Required)
      return "missing field `" + members[i].wire + "`";
  }
  return out;
}

template <JsonRecord T>
Result<T> decode_input_value(std::string_view query, UnknownQueryNames unknown = UnknownQueryNames::Skip) {
  auto r = decode_query_text<T>(query, unknown);
  if (!r.ok()) return query_failure_error(std::move(r).error());
  return std::move(r).value();
}

}  // namespace velmora::json

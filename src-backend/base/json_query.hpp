#pragma once

// Query texts of plain routes read into described records.
//
// The text after "?" is split as application/x-www-form-urlencoded: pairs
// separated by "&" (empty pieces skipped), name and value split at the first
// "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced
// by U+FFFD. Pairs go to the record in their order: names the record lacks
// are skipped (or refused, "unknown field `x`, expected `a` or `b`", under
// UnknownQueryNames::Refuse), a member named twice is refused ("duplicate field `x`"), each
// text converts to its member's type (codec<T>::from_text), and the first
// required member not given is refused ("missing field `x`").
//
//   decode_query_text<T>(query)   TextResult<T> with the reader's error text
//   decode_input_value<T>(query)  Result<T>; failures are query_failure_error
//   query_failure_error(detail)   AppError INVALID_INPUT (400) "请求参数无效",
//                                 detail logged only

#include <optional>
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

namespace detail {
// Reads the pairs into the record; the error text, or none when read.
std::optional<std::string> read_query_pairs(const RecordTable& table, void* out, std::string_view query,
                                            UnknownQueryNames unknown);
}  // namespace detail

template <JsonRecord T>
TextResult<T> decode_query_text(std::string_view query, UnknownQueryNames unknown = UnknownQueryNames::Skip) {
  T out{};
  auto error = detail::read_query_pairs(detail::record_table<T>(), &out, query, unknown);
  if (error) return std::move(*error);
  return out;
}

template <JsonRecord T>
Result<T> decode_input_value(std::string_view query, UnknownQueryNames unknown = UnknownQueryNames::Skip) {
  auto r = decode_query_text<T>(query, unknown);
  if (!r.ok()) return query_failure_error(std::move(r).error());
  return std::move(r).value();
}

}  // namespace velmora::json

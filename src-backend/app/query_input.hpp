#pragma once

// Query texts of plain routes decoded into their query records, and the
// offset of a requested page.

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fixed/error.hpp"

namespace velmora::app {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded pairs: split at "&" (empty pieces
// skipped) and the first "=", "+" as a space, percent escapes decoded,
// invalid UTF-8 replaced.
QueryPairs parse_query_pairs(std::string_view query);

namespace query_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
TextResult<T> convert(std::string_view name, const std::string& text) {
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (text == "true") return true;
    if (text == "false") return false;
    return Failure{"invalid value for `" + std::string(name) + "`: expected a boolean"};
  } else {
    static_assert(std::is_integral_v<T>, "query members are texts, booleans or integers");
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      return Failure{"invalid value for `" + std::string(name) + "`: expected an integer"};
    }
    return value;
  }
}

inline std::string_view wire_name(std::string_view member) {
  if (!member.empty() && member.back() == '_') member.remove_suffix(1);
  return member;
}

}  // namespace query_detail

// The record from the pairs: names it does not have are skipped; a name given
// twice or a required member missing fails with a text naming the member.
template <class T>
TextResult<T> decode_query_record(const QueryPairs& pairs) {
  T out{};
  std::set<std::string_view> seen;
  std::optional<std::string> failure;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto member) {
    if (failure) return;
    using M = std::remove_cvref_t<decltype(out.*member.pointer)>;
    std::string_view name = query_detail::wire_name(member.name);
    bool given = false;
    for (const auto& [key, value] : pairs) {
      if (key != name) continue;
      if (given) {
        failure = "duplicate field `" + std::string(name) + "`";
        return;
      }
      given = true;
      if constexpr (query_detail::is_optional<M>::value) {
        auto converted = query_detail::convert<typename M::value_type>(name, value);
        if (!converted) return void(failure = std::move(converted).error());
        out.*member.pointer = std::move(*converted);
      } else {
        auto converted = query_detail::convert<M>(name, value);
        if (!converted) return void(failure = std::move(converted).error());
        out.*member.pointer = std::move(*converted);
      }
    }
    if (!given && !query_detail::is_optional<M>::value) failure = "missing field `" + std::string(name) + "`";
  });
  if (failure) return Failure{std::move(*failure)};
  return out;
}

// Query text (after "?") to the record; INVALID_INPUT "请求参数无效" with the
// decoder's text as detail.
template <class T>
Result<T> decode_input_value(std::string_view query) {
  auto decoded = decode_query_record<T>(parse_query_pairs(query));
  if (!decoded) return AppError{errc::INVALID_INPUT, "请求参数无效", std::move(decoded).error()};
  return std::move(decoded).value();
}

// Rows to skip for a page counted from 1; INVALID_INPUT when page or size is
// below 1 or the offset does not fit.
Result<std::uint64_t> checked_page_offset(std::int64_t page, std::int64_t page_size);

}  // namespace velmora::app

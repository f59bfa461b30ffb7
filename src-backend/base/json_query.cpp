/*
 * Splits a query text into decoded name and value pairs and fills a record through its member
 * table. The table gives each member's index, its text converter and its address inside the
 * record, so one untyped routine serves all record types. An empty optional means success, and a
 * text is the error.
 */
#include "base/json_query.hpp"
#include "base/text.hpp"

namespace velmora::json {

FormPairs parse_form_pairs(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value:
    // "a=x%26y" gives one pair with the value "x&y".
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(replace_invalid_utf8(percent_decode(name, true)),
                       replace_invalid_utf8(percent_decode(value, true)));
  }
  return pairs;
}

namespace detail {

std::optional<std::string> read_query_pairs(const RecordTable& table, void* out, std::string_view query,
                                            UnknownQueryNames unknown) {
  const auto& members = table.members;
  std::vector<bool> seen(members.size(), false);
  for (const auto& [name, value] : parse_form_pairs(query)) {
    const int idx = find_member(table, name);
    if (idx < 0) {
      if (unknown == UnknownQueryNames::Refuse) return unknown_member_text(table, name);
      continue;
    }
    const auto& m = members[static_cast<std::size_t>(idx)];
    // Only known names get here, so a skipped name may repeat.
    if (seen[static_cast<std::size_t>(idx)]) return "duplicate field `" + m.wire + "`";
    seen[static_cast<std::size_t>(idx)] = true;
    if (!m.ops->from_text) return "field `" + m.wire + "` cannot be given in a query";
    std::string error;
    // A converter's error can quote the input, so a secret member gets a fixed text.
    if (!m.ops->from_text(value, m.in(out), error)) return m.secret ? "invalid value for `" + m.wire + "`" : error;
  }
  // Checked after all pairs, so a bad value is reported ahead of a missing member.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!seen[i] && members[i].presence == Presence::Required) return "missing field `" + members[i].wire + "`";
  }
  return std::nullopt;
}

}  // namespace detail

AppError query_failure_error(std::string detail) {
  return AppError{errc::INVALID_INPUT, "请求参数无效", std::move(detail)};
}

}  // namespace velmora::json

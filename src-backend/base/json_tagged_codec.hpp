#pragma once

// Codec of tagged records: one object whose tag member (anywhere in it)
// names the variant, or an array whose first element is the tag followed by
// the variant's members by position. Members other than the tag are held
// back (as positions in the text) until the tag is known and then read
// again with the variant's record reader.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_record_codec.hpp"

namespace velmora::json {

namespace detail {

struct BufferedMember {
  std::string key;
  std::size_t pos;
  int depth;
};

template <class Alt>
constexpr bool ignores_extra_members() {
  if constexpr (requires { Alt::json_ignore_extra_members; }) return Alt::json_ignore_extra_members;
  else return false;
}

// Members of the chosen alternative from the members held back while the
// tag was looked for; values are read again from the same text.
template <class Alt>
bool read_buffered(Reader& r, Alt& out, const std::vector<BufferedMember>& buffered) {
  const auto& ms = members_of<Alt>();
  if (ms.empty() && ignores_extra_members<Alt>()) return true;
  std::vector<bool> seen(ms.size(), false);
  for (const auto& b : buffered) {
    const int idx = find_member<Alt>(b.key);
    if (idx < 0) return unknown_member<Alt>(r, b.key);
    if (seen[static_cast<std::size_t>(idx)]) return r.fail("duplicate field " + quote_text(b.key));
    seen[static_cast<std::size_t>(idx)] = true;
    Reader sub(r.text(), b.pos, b.depth);
    SecretScope inherited(sub, r.secret());
    if (!read_member_at(sub, out, idx)) return r.fail_with(sub.error());
  }
  return check_missing<Alt>(r, seen);
}

}  // namespace detail

template <JsonTagged T>
struct codec<T> {
  using Variant = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
  static constexpr std::size_t N = std::variant_size_v<Variant>;

  static TaggedInfo info() { return velmora_json_tagged_info(static_cast<const T*>(nullptr)); }

  static bool read_tag(Reader& r, std::size_t& idx) {
    const TaggedInfo ti = info();
    std::string s;
    if (!r.read_string(s, "variant identifier")) return false;
    for (std::size_t i = 0; i < ti.texts.size(); ++i) {
      if (ti.texts[i] == s) {
        idx = i;
        return true;
      }
    }
    const std::string shown = r.secret() ? "<redacted>" : quote_text(s);
    return r.fail("unknown variant " + shown + ", expected " + expected_names(ti.texts));
  }

  template <class F>
  static bool with_alternative(T& out, std::size_t idx, F&& f) {
    return boost::mp11::mp_with_index<N>(idx, [&](auto I) {
      return f(out.value.template emplace<decltype(I)::value>());
    });
  }

  static bool read_object(Reader& r, T& out) {
    const TaggedInfo ti = info();
    std::vector<detail::BufferedMember> buffered;
    std::optional<std::size_t> idx;
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (key == ti.tag) {
        if (idx) return r.fail("duplicate field " + quote_text(key));
        std::size_t i = 0;
        if (!r.read_colon() || !read_tag(r, i)) return false;
        idx = i;
        continue;
      }
      if (!r.read_colon()) return false;
      buffered.push_back({key, r.pos(), r.remaining_depth()});
      if (!r.skip_value()) return false;
    }
    if (!r.end_object()) return false;
    if (!idx) return r.fail("missing field `" + std::string(ti.tag) + "`");
    return with_alternative(out, *idx, [&](auto& alt) { return detail::read_buffered(r, alt, buffered); });
  }

  static bool read_array(Reader& r, T& out) {
    const TaggedInfo ti = info();
    bool first = true, more = false;
    if (!r.next_element(first, more)) return false;
    if (!more) {
      if (!r.end_array()) return false;
      return r.fail("missing field `" + std::string(ti.tag) + "`");
    }
    std::size_t idx = 0;
    if (!read_tag(r, idx)) return false;
    return with_alternative(out, idx, [&](auto& alt) {
      return detail::read_array_form(r, alt, ti.name, false, true);
    });
  }

  static bool read(Reader& r, T& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '{' && *c != '[') return r.invalid_type("internally tagged enum " + std::string(info().name));
    if (!r.enter()) return false;
    r.advance();
    if (!(*c == '{' ? read_object(r, out) : read_array(r, out))) return false;
    r.leave();
    return true;
  }

  static boost::json::value write(const T& v) {
    const TaggedInfo ti = info();
    boost::json::object obj;
    obj[ti.tag] = boost::json::string(ti.texts[v.value.index()]);
    std::visit([&](const auto& alt) { detail::write_members(obj, alt); }, v.value);
    return obj;
  }

  static std::string ts(TsCollector& c) {
    const TaggedInfo ti = info();
    const std::string name(ti.ts_name);
    if (c.first_visit(typeid(T))) {
      std::string body;
      boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
        using Alt = std::variant_alternative_t<decltype(I)::value, Variant>;
        if (!body.empty()) body += " | ";
        body += ts_tagged_variant(ti.tag, ti.texts[decltype(I)::value], detail::ts_members<Alt>(c));
      });
      c.declare(name, ts_declaration(name, body));
    }
    return name;
  }
};


}  // namespace velmora::json

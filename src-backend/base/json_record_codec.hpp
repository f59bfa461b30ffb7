#pragma once

// Codecs of described records and tagged records: strict object and array
// forms, encoding in declaration order and TS declarations.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/json_value_codecs.hpp"
#include "base/json_writer.hpp"

namespace velmora::json {

// Appends the text write_sorted(encode(v)) gives, without building the value
// tree (replies of large lists); defined below.
template <class V>
void append_sorted_text(std::string& out, const V& v);

namespace detail {

enum class Presence { Required, Optional, Defaulted, ThreeState, Omittable };

template <class M> struct member_kind { static constexpr Presence value = Presence::Required; };
template <class U> struct member_kind<std::optional<U>> { static constexpr Presence value = Presence::Optional; };
template <class U> struct member_kind<std::optional<std::optional<U>>> {
  static constexpr Presence value = Presence::ThreeState;
};
template <class U> struct member_kind<Defaulted<U>> { static constexpr Presence value = Presence::Defaulted; };
template <class U> struct member_kind<Omittable<U>> { static constexpr Presence value = Presence::Omittable; };

template <class M>
bool read_member(Reader& r, M& m) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    auto c = r.peek_nonblank();
    if (c && *c == 'n') {
      m.emplace();
      return r.read_literal("null");
    }
    return codec<typename M::value_type::value_type>::read(r, m.emplace().emplace());
  } else if constexpr (p == Presence::Defaulted) {
    return codec<decltype(m.value)>::read(r, m.value);
  } else if constexpr (p == Presence::Omittable) {
    return codec<decltype(m.value)>::read(r, m.value);
  } else {
    return codec<M>::read(r, m);
  }
}

template <class V>
concept TextConvertible = requires(std::string_view t, V& v, std::string& e) { codec<V>::from_text(t, v, e); };

// The value type that a member's text converts to (query texts).
template <class M> struct text_target { using type = M; };
template <class U> struct text_target<std::optional<std::optional<U>>> { using type = U; };
template <class U> struct text_target<Defaulted<U>> { using type = U; };
template <class U> struct text_target<Omittable<U>> { using type = U; };

template <class M>
bool member_from_text(std::string_view text, M& m, std::string& error) {
  using V = typename text_target<M>::type;
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    return codec<V>::from_text(text, m.emplace().emplace(), error);
  } else if constexpr (p == Presence::Defaulted) {
    return codec<V>::from_text(text, m.value, error);
  } else if constexpr (p == Presence::Omittable) {
    return codec<V>::from_text(text, m.value.emplace(), error);
  } else {
    return codec<M>::from_text(text, m, error);
  }
}

template <class M>
void write_member(boost::json::object& obj, std::string_view wire, const M& m) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    if (m) obj[wire] = codec<typename M::value_type>::write(*m);
  } else if constexpr (p == Presence::Defaulted) {
    obj[wire] = codec<decltype(m.value)>::write(m.value);
  } else if constexpr (p == Presence::Omittable) {
    if (m.value) obj[wire] = codec<typename decltype(m.value)::value_type>::write(*m.value);
  } else {
    obj[wire] = codec<M>::write(m);
  }
}

// Key and value of a member in reply text, unless the member is left out.
template <class M>
void write_member_text(std::string& out, bool& first, std::string_view key_text, const M& m) {
  constexpr Presence p = member_kind<M>::value;
  auto key = [&] {
    if (!first) out += ',';
    first = false;
    out += key_text;
  };
  if constexpr (p == Presence::ThreeState) {
    if (!m) return;
    key();
    append_sorted_text(out, *m);
  } else if constexpr (p == Presence::Defaulted) {
    key();
    append_sorted_text(out, m.value);
  } else if constexpr (p == Presence::Omittable) {
    if (!m.value) return;
    key();
    append_sorted_text(out, *m.value);
  } else {
    key();
    append_sorted_text(out, m);
  }
}

template <class M>
std::string ts_member_type(TsCollector& c) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::Defaulted) {
    return codec<decltype(M::value)>::ts(c);
  } else if constexpr (p == Presence::Omittable) {
    return codec<typename decltype(M::value)::value_type>::ts(c);
  } else {
    return codec<M>::ts(c);
  }
}

template <class T>
struct MemberEntry {
  std::string wire;
  Presence presence;
  bool secret;
  bool ts_optional;
  std::string_view doc;
  bool (*read)(Reader&, T&);
  void (*write)(boost::json::object&, std::string_view, const T&);
  void (*write_text)(std::string&, bool&, std::string_view, const T&);
  std::string (*ts)(TsCollector&);
  std::string_view ts_fixed;
  // Converts a query text; null for members whose type has no text form.
  bool (*from_text)(std::string_view, T&, std::string&);
};

std::string wire_name_of(std::string_view identifier);

template <class Owner, class T>
void collect_members(std::vector<MemberEntry<T>>& out) {
  namespace bd = boost::describe;
  const RecordMeta meta = velmora_json_record_meta(static_cast<const Owner*>(nullptr));
  boost::mp11::mp_for_each<bd::describe_members<Owner, bd::mod_public>>([&](auto D) {
    using Desc = decltype(D);
    using M = std::remove_cvref_t<decltype(std::declval<Owner&>().*Desc::pointer)>;
    MemberEntry<T> e{};
    e.wire = wire_name_of(Desc::name);
    for (const auto& mm : meta.members) {
      if (mm.member != Desc::name) continue;
      if (!mm.wire_name.empty()) e.wire = std::string(mm.wire_name);
      e.ts_optional = mm.ts_optional;
      e.doc = mm.doc;
      e.ts_fixed = mm.ts_type;
    }
    e.presence = member_kind<M>::value;
    e.secret = is_secret_member_name(e.wire);
    if (meta.ts_all_optional || e.presence == Presence::ThreeState || e.presence == Presence::Omittable)
      e.ts_optional = true;
    e.read = +[](Reader& r, T& t) { return read_member<M>(r, static_cast<Owner&>(t).*Desc::pointer); };
    e.write = +[](boost::json::object& o, std::string_view w, const T& t) {
      write_member<M>(o, w, static_cast<const Owner&>(t).*Desc::pointer);
    };
    e.write_text = +[](std::string& out, bool& first, std::string_view key_text, const T& t) {
      write_member_text<M>(out, first, key_text, static_cast<const Owner&>(t).*Desc::pointer);
    };
    e.ts = +[](TsCollector& c) { return ts_member_type<M>(c); };
    if constexpr (TextConvertible<typename text_target<M>::type>) {
      e.from_text = +[](std::string_view s, T& t, std::string& error) {
        return member_from_text<M>(s, static_cast<Owner&>(t).*Desc::pointer, error);
      };
    } else {
      e.from_text = nullptr;
    }
    out.push_back(std::move(e));
  });
  boost::mp11::mp_for_each<bd::describe_bases<Owner, bd::mod_public>>([&](auto B) {
    collect_members<typename decltype(B)::type, T>(out);
  });
}

template <class T>
const std::vector<MemberEntry<T>>& members_of() {
  static const std::vector<MemberEntry<T>> members = [] {
    std::vector<MemberEntry<T>> out;
    collect_members<T, T>(out);
    return out;
  }();
  return members;
}

template <class T>
int find_member(std::string_view key) {
  const auto& ms = members_of<T>();
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (ms[i].wire == key) return static_cast<int>(i);
  }
  return -1;
}

template <class T>
bool unknown_member(Reader& r, std::string_view key) {
  const auto& ms = members_of<T>();
  if (ms.empty()) return r.fail("unknown field " + quote_text(key) + ", there are no fields");
  std::vector<std::string_view> names;
  for (const auto& m : ms) names.push_back(m.wire);
  return r.fail("unknown field " + quote_text(key) + ", expected " + expected_names(names));
}

template <class T>
bool read_member_at(Reader& r, T& out, int idx) {
  const auto& m = members_of<T>()[static_cast<std::size_t>(idx)];
  SecretScope scope(r, m.secret);
  return m.read(r, out);
}

// After the last member of the object form: the first required member not
// given is reported.
template <class T>
bool check_missing(Reader& r, const std::vector<bool>& seen) {
  const auto& ms = members_of<T>();
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (!seen[i] && ms[i].presence == Presence::Required)
      return r.fail("missing field `" + ms[i].wire + "`");
  }
  return true;
}

template <class T>
std::string length_error(std::string_view record, std::size_t position) {
  const std::size_t n = members_of<T>().size();
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(record) +
         " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class T>
bool read_object_form(Reader& r, T& out) {
  std::vector<bool> seen(members_of<T>().size(), false);
  bool first = true, more = false;
  std::string key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    const int idx = find_member<T>(key);
    if (idx < 0) return unknown_member<T>(r, key);
    if (seen[static_cast<std::size_t>(idx)])
      return r.fail("duplicate field `" + members_of<T>()[static_cast<std::size_t>(idx)].wire + "`");
    seen[static_cast<std::size_t>(idx)] = true;
    if (!r.read_colon() || !read_member_at(r, out, idx)) return false;
  }
  return r.end_object() && check_missing<T>(r, seen);
}

// Array form: members by position. `exact` (tagged records) makes every
// member's element required.
template <class T>
bool read_array_form(Reader& r, T& out, std::string_view record, bool first, bool exact) {
  const auto& ms = members_of<T>();
  bool ended = false, more = false;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (!ended) {
      if (!r.next_element(first, more)) return false;
      ended = !more;
    }
    if (ended) {
      const Presence p = ms[i].presence;
      if (exact || p == Presence::Required || p == Presence::Optional || p == Presence::Omittable) {
        if (!r.end_array()) return false;
        return r.fail(length_error<T>(record, i));
      }
      continue;
    }
    if (!read_member_at(r, out, static_cast<int>(i))) return false;
  }
  return r.end_array();
}

template <class T>
std::vector<TsMember> ts_members(TsCollector& c) {
  std::vector<TsMember> out;
  for (const auto& m : members_of<T>()) {
    std::string type = m.ts_fixed.empty() ? m.ts(c) : std::string(m.ts_fixed);
    out.push_back(TsMember{m.wire, std::move(type), m.ts_optional, std::string(m.doc)});
  }
  return out;
}

template <class T>
void write_members(boost::json::object& obj, const T& v) {
  for (const auto& m : members_of<T>()) m.write(obj, m.wire, v);
}

// The members in byte order of their wire names, each with its `"name":`
// text; `unique` is false when two members share a wire name (such a record
// is written through its value tree).
template <class T>
struct SortedMembers {
  std::vector<std::pair<const MemberEntry<T>*, std::string>> members;
  bool unique = true;
};

template <class T>
const SortedMembers<T>& sorted_members() {
  static const SortedMembers<T> sorted = [] {
    SortedMembers<T> out;
    for (const auto& m : members_of<T>()) {
      std::string key;
      append_json_string(key, m.wire);
      key += ':';
      out.members.emplace_back(&m, std::move(key));
    }
    std::stable_sort(out.members.begin(), out.members.end(),
                     [](const auto& a, const auto& b) { return a.first->wire < b.first->wire; });
    for (std::size_t i = 1; i < out.members.size(); ++i) {
      if (out.members[i - 1].first->wire == out.members[i].first->wire) out.unique = false;
    }
    return out;
  }();
  return sorted;
}

}  // namespace detail

// A record's codec behind plain function pointers.
struct RecordOps {
  bool (*read)(Reader&, void* out);
  boost::json::value (*write)(const void* v);
  std::string (*ts)(TsCollector&);
  void (*write_text)(std::string& out, const void* v);
};

// Specialised by VELMORA_JSON_COMPILED (base/json_codec.hpp): the record's
// codec is compiled once, in its library, and other units only call it.
template <class T>
concept CompiledRecord = requires { compiled_record<T>::ops(); };

template <JsonRecord T>
struct codec<T> {
  static RecordInfo info() { return velmora_json_record_info(static_cast<const T*>(nullptr)); }
  static bool read(Reader& r, T& out) {
    if constexpr (CompiledRecord<T>) {
      return compiled_record<T>::ops().read(r, &out);
    } else {
      return read_here(r, out);
    }
  }
  static boost::json::value write(const T& v) {
    if constexpr (CompiledRecord<T>) {
      return compiled_record<T>::ops().write(&v);
    } else {
      return write_here(v);
    }
  }
  static std::string ts(TsCollector& c) {
    if constexpr (CompiledRecord<T>) {
      return compiled_record<T>::ops().ts(c);
    } else {
      return ts_here(c);
    }
  }
  static void write_text(std::string& out, const T& v) {
    if constexpr (CompiledRecord<T>) {
      compiled_record<T>::ops().write_text(out, &v);
    } else {
      write_text_here(out, v);
    }
  }

  static bool read_here(Reader& r, T& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    const RecordInfo ri = info();
    if (*c != '{' && *c != '[') return r.invalid_type("struct " + std::string(ri.name));
    if (!r.enter()) return false;
    r.advance();
    const bool ok = *c == '{' ? detail::read_object_form(r, out)
                              : detail::read_array_form(r, out, ri.name, true, false);
    if (!ok) return false;
    r.leave();
    return true;
  }
  static boost::json::value write_here(const T& v) {
    boost::json::object obj;
    detail::write_members(obj, v);
    return obj;
  }
  static void write_text_here(std::string& out, const T& v) {
    const auto& sorted = detail::sorted_members<T>();
    if (!sorted.unique) {
      append_sorted(out, write_here(v));
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [m, key] : sorted.members) m->write_text(out, first, key, v);
    out += '}';
  }
  static std::string ts_here(TsCollector& c) {
    const std::string name(info().ts_name);
    const RecordMeta meta = velmora_json_record_meta(static_cast<const T*>(nullptr));
    if (c.first_visit(typeid(T))) {
      const auto members = detail::ts_members<T>(c);
      c.declare(name, ts_declaration(name + std::string(meta.ts_parameters), ts_object_body(members)));
    }
    return meta.ts_reference.empty() ? name : std::string(meta.ts_reference);
  }
};

// The record's codec compiled in the calling unit (what VELMORA_JSON_COMPILED
// definitions return).
template <JsonRecord T>
const RecordOps& record_ops_here() {
  static constexpr RecordOps ops{
      +[](Reader& r, void* out) { return codec<T>::read_here(r, *static_cast<T*>(out)); },
      +[](const void* v) { return codec<T>::write_here(*static_cast<const T*>(v)); },
      +[](TsCollector& c) { return codec<T>::ts_here(c); },
      +[](std::string& out, const void* v) { codec<T>::write_text_here(out, *static_cast<const T*>(v)); }};
  return ops;
}

namespace detail {
template <class V> struct is_std_optional : std::false_type {};
template <class U> struct is_std_optional<std::optional<U>> : std::true_type {};
template <class V> struct is_std_vector : std::false_type {};
template <class U> struct is_std_vector<std::vector<U>> : std::true_type {};
}  // namespace detail

template <class V>
void append_sorted_text(std::string& out, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    append_json_string(out, v);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, char>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<V, std::monostate>) {
    out += "null";
  } else if constexpr (detail::is_std_optional<V>::value) {
    if (v) {
      append_sorted_text<typename V::value_type>(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (detail::is_std_vector<V>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      append_sorted_text<typename V::value_type>(out, e);
    }
    out += ']';
  } else if constexpr (requires { codec<V>::write_text(out, v); }) {
    codec<V>::write_text(out, v);
  } else if constexpr (requires { codec<V>::text(v); }) {
    append_json_string(out, codec<V>::text(v));
  } else {
    append_sorted(out, codec<V>::write(v));
  }
}

}  // namespace velmora::json

#pragma once

// Codecs of described records: strict object and array forms, encoding in
// declaration order and TS declarations. A record's codec is one generic
// routine over the record's member table (wire name, presence, where the
// member sits, the ops of its type); the ops are made once per member type
// and the table once per record, so a record adds little code per member.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "base/json_value_codecs.hpp"
#include "base/json_writer.hpp"
#include "base/reply_sink.hpp"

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

// obj[wire] = value, out of line: one copy for every member type.
void put_member(boost::json::object& obj, std::string_view wire, boost::json::value value);
// The member's key text, after a comma unless it is the first.
void append_member_key(std::string& out, bool& first, std::string_view key_text);
// A long list's text is sized once from its first elements, not grown by
// doubling (a large reply then never holds two buffers at once).
inline constexpr std::size_t kSizingElements = 64;
// Reserves room for `left` more elements like the `written` since `start`, and an eighth more.
void reserve_for_rest(std::string& out, std::size_t start, std::size_t written, std::size_t left);

template <class M>
void write_member(boost::json::object& obj, std::string_view wire, const M& m) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    if (m) put_member(obj, wire, codec<typename M::value_type>::write(*m));
  } else if constexpr (p == Presence::Defaulted) {
    put_member(obj, wire, codec<decltype(m.value)>::write(m.value));
  } else if constexpr (p == Presence::Omittable) {
    if (m.value) put_member(obj, wire, codec<typename decltype(m.value)::value_type>::write(*m.value));
  } else {
    put_member(obj, wire, codec<M>::write(m));
  }
}

// Key and value of a member in reply text, unless the member is left out.
template <class M>
void write_member_text(std::string& out, bool& first, std::string_view key_text, const M& m) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    if (!m) return;
    append_member_key(out, first, key_text);
    append_sorted_text(out, *m);
  } else if constexpr (p == Presence::Defaulted) {
    append_member_key(out, first, key_text);
    append_sorted_text(out, m.value);
  } else if constexpr (p == Presence::Omittable) {
    if (!m.value) return;
    append_member_key(out, first, key_text);
    append_sorted_text(out, *m.value);
  } else {
    append_member_key(out, first, key_text);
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

// What a member does, over the member's address; one per member type,
// shared by every member of that type.
struct MemberTypeOps {
  Presence presence;
  bool (*read)(Reader&, void* m);
  void (*write)(boost::json::object&, std::string_view wire, const void* m);
  void (*write_text)(std::string& out, bool& first, std::string_view key_text, const void* m);
  std::string (*ts)(TsCollector&);
  // Converts a query text; null for types without a text form.
  bool (*from_text)(std::string_view, void* m, std::string& error);
  // Reads a trimmed text (MemberMeta::trim_text); null for types other
  // than optional enumerations.
  bool (*read_trimmed)(Reader&, void* m);
};

template <class M>
struct member_type {
  static bool read(Reader& r, void* m) { return read_member<M>(r, *static_cast<M*>(m)); }
  static void write(boost::json::object& o, std::string_view w, const void* m) {
    write_member<M>(o, w, *static_cast<const M*>(m));
  }
  static void write_text(std::string& out, bool& first, std::string_view key_text, const void* m) {
    write_member_text<M>(out, first, key_text, *static_cast<const M*>(m));
  }
  static std::string ts(TsCollector& c) { return ts_member_type<M>(c); }
  static bool from_text(std::string_view s, void* m, std::string& error) {
    return member_from_text<M>(s, *static_cast<M*>(m), error);
  }
  static constexpr auto from_text_or_null() {
    if constexpr (TextConvertible<typename text_target<M>::type>) return &from_text;
    else return static_cast<bool (*)(std::string_view, void*, std::string&)>(nullptr);
  }
  static constexpr auto read_trimmed_or_null() {
    if constexpr (requires(Reader& r, M& m) { codec<typename M::value_type>::read_trimmed(r, m); }) {
      return +[](Reader& r, void* m) {
        return codec<typename M::value_type>::read_trimmed(r, *static_cast<M*>(m));
      };
    } else {
      return static_cast<bool (*)(Reader&, void*)>(nullptr);
    }
  }
};

template <class M>
inline constexpr MemberTypeOps member_type_ops_v{member_kind<M>::value,           &member_type<M>::read,
                                                 &member_type<M>::write,           &member_type<M>::write_text,
                                                 &member_type<M>::ts, member_type<M>::from_text_or_null(),
                                                 member_type<M>::read_trimmed_or_null()};

template <class M>
const MemberTypeOps& member_type_ops() {
  return member_type_ops_v<M>;
}

// One member of a record: its wire name and description, where it sits in
// the record and the ops of its type. A member of a base record is reached
// through the base steps (record to base, outermost first), then `at`.
struct MemberEntry {
  std::string wire;
  Presence presence;
  bool secret;
  bool ts_optional;
  bool trim_text;
  std::string_view doc;
  std::string_view ts_fixed;
  void* (*at)(void* owner);
  std::vector<void* (*)(void*)> bases;
  const MemberTypeOps* ops;

  void* in(void* record) const {
    for (auto step : bases) record = step(record);
    return at(record);
  }
  const void* in(const void* record) const { return in(const_cast<void*>(record)); }
};

// A record's members (own members in declaration order, then those of its
// bases) and their positions in byte order of their wire names, each with
// its `"name":` text; `unique` is false when two members share a wire name
// (such a record is written through its value tree).
struct RecordTable {
  RecordInfo info;
  std::string_view ts_parameters;
  std::string_view ts_reference;
  std::string_view ts_body;
  const std::type_info* type;
  std::vector<MemberEntry> members;
  std::vector<std::pair<std::size_t, std::string>> sorted;
  bool unique = true;
  // Unknown members of the object form are stepped over instead of refused
  // (a repeated name is still refused).
  bool ignore_extra = false;
};

std::string wire_name_of(std::string_view identifier);

// Adds one own member; `meta` is the record's meta.
void add_member(std::vector<MemberEntry>& out, const RecordMeta& meta, std::string_view identifier,
                void* (*at)(void*), const MemberTypeOps& ops);
// Adds the members of a base record, reached from the record by `to_base`.
void add_base_members(std::vector<MemberEntry>& out, const RecordTable& base, void* (*to_base)(void*));
// Orders the members once all are added.
void finish_table(RecordTable& table);

}  // namespace detail

// Specialised by VELMORA_JSON_COMPILED (base/json_codec.hpp): the record's
// table is built in one generated source of its library, and other units
// only call it.
template <class T>
concept CompiledRecord = requires { compiled_record<T>::table(); };

namespace detail {

template <class T>
const RecordTable& record_table_here();

// The record's table: the compiled one, or one built in this unit.
template <class T>
const RecordTable& record_table() {
  if constexpr (CompiledRecord<T>) {
    return compiled_record<T>::table();
  } else {
    return record_table_here<T>();
  }
}

template <class T, auto P>
void* member_at(void* record) {
  return &(static_cast<T*>(record)->*P);
}

template <class T, class B>
void* base_of(void* record) {
  return static_cast<B*>(static_cast<T*>(record));
}

template <class T, class D>
using described_member_t = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

template <class T, class... D>
void add_members(std::vector<MemberEntry>& out, boost::mp11::mp_list<D...>*) {
  [[maybe_unused]] const RecordMeta meta = velmora_json_record_meta(static_cast<const T*>(nullptr));
  (add_member(out, meta, D::name, &member_at<T, D::pointer>, member_type_ops<described_member_t<T, D>>()), ...);
}

template <class T, class... B>
void add_bases(std::vector<MemberEntry>& out, boost::mp11::mp_list<B...>*) {
  (add_base_members(out, record_table<typename B::type>(), &base_of<T, typename B::type>), ...);
}

template <class T>
const RecordTable& record_table_here() {
  static const RecordTable table = [] {
    namespace bd = boost::describe;
    using Members = boost::mp11::mp_rename<bd::describe_members<T, bd::mod_public>, boost::mp11::mp_list>;
    using Bases = boost::mp11::mp_rename<bd::describe_bases<T, bd::mod_public>, boost::mp11::mp_list>;
    const RecordMeta meta = velmora_json_record_meta(static_cast<const T*>(nullptr));
    RecordTable t{velmora_json_record_info(static_cast<const T*>(nullptr)), meta.ts_parameters, meta.ts_reference,
                  meta.ts_body, &typeid(T), {}, {}, true};
    add_members<T>(t.members, static_cast<Members*>(nullptr));
    add_bases<T>(t.members, static_cast<Bases*>(nullptr));
    if constexpr (requires { T::json_ignore_extra_members; }) t.ignore_extra = T::json_ignore_extra_members;
    finish_table(t);
    return t;
  }();
  return table;
}

template <class T>
const std::vector<MemberEntry>& members_of() {
  return record_table<T>().members;
}

// A value in object or array form, read between enter and leave; a value of
// another kind is the type error naming `kind` and `name`.
template <class ObjectForm, class ArrayForm>
bool read_object_or_array(Reader& r, std::string_view kind, std::string_view name, ObjectForm&& object_form,
                          ArrayForm&& array_form) {
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '{' && *c != '[') return r.invalid_type(std::string(kind) + std::string(name));
  if (!r.enter()) return false;
  r.advance();
  if (!(*c == '{' ? object_form() : array_form())) return false;
  r.leave();
  return true;
}

int find_member(const RecordTable& table, std::string_view key);
// "unknown field `key`, expected ..." naming the record's members.
std::string unknown_member_text(const RecordTable& table, std::string_view key);
bool unknown_member(Reader& r, const RecordTable& table, std::string_view key);
bool read_member_at(Reader& r, const RecordTable& table, void* out, int idx);
// After the last member of the object form: the first required member not
// given is reported.
bool check_missing(Reader& r, const RecordTable& table, const std::vector<bool>& seen);
bool read_object_form(Reader& r, const RecordTable& table, void* out);
// Array form: members by position. `exact` (tagged records) makes every
// member's element required.
bool read_array_form(Reader& r, const RecordTable& table, void* out, std::string_view record, bool first,
                     bool exact);
std::vector<TsMember> ts_members(const RecordTable& table, TsCollector& c);
void write_members(boost::json::object& obj, const RecordTable& table, const void* v);

// The whole record: object or array form, value tree, reply text, TS type.
bool read_record(Reader& r, const RecordTable& table, void* out);
boost::json::value write_record(const RecordTable& table, const void* v);
void write_record_text(std::string& out, const RecordTable& table, const void* v);
std::string ts_record(TsCollector& c, const RecordTable& table);

template <class T>
bool read_array_form(Reader& r, T& out, std::string_view record, bool first, bool exact) {
  return read_array_form(r, record_table<T>(), &out, record, first, exact);
}

template <class T>
std::vector<TsMember> ts_members(TsCollector& c) {
  return ts_members(record_table<T>(), c);
}

template <class T>
void write_members(boost::json::object& obj, const T& v) {
  write_members(obj, record_table<T>(), &v);
}

}  // namespace detail

// Every record's codec is the generic one over its table.
template <JsonRecord T>
struct codec<T> {
  static bool read(Reader& r, T& out) { return detail::read_record(r, detail::record_table<T>(), &out); }
  static boost::json::value write(const T& v) { return detail::write_record(detail::record_table<T>(), &v); }
  static std::string ts(TsCollector& c) { return detail::ts_record(c, detail::record_table<T>()); }
  static void write_text(std::string& out, const T& v) {
    detail::write_record_text(out, detail::record_table<T>(), &v);
  }
};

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
    const std::size_t start = out.size();
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ',';
      // A text drained in pieces holds a piece at a time, and its size since
      // `start` tells nothing once a piece has left.
      if (i == detail::kSizingElements && !reply_text_drained(out)) {
        detail::reserve_for_rest(out, start, i, v.size() - i);
      }
      append_sorted_text<typename V::value_type>(out, v[i]);
      // A large reply's text leaves in pieces for where it is kept.
      drain_reply_text(out);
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

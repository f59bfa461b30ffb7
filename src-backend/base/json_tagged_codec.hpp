#pragma once

// Codec of tagged records: one object whose tag member (anywhere in it)
// names the variant, or an array whose first element is the tag followed by
// the variant's members by position. Members other than the tag are held
// back (as positions in the text) until the tag is known and then read
// again with the variant's record reader; outside a plain text the array
// form's elements after the tag are likewise checked whole (syntax, nesting)
// before the first of them is read as a member.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <typeinfo>
#include <utility>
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

// An alternative without members ignores whatever stands beside the tag,
// unless it declares `json_ignore_extra_members = false`; one with members
// refuses members it does not declare.
template <class Alt>
bool ignores_extra_members() {
  if constexpr (requires { Alt::json_ignore_extra_members; }) return Alt::json_ignore_extra_members;
  else return record_table<Alt>().members.empty();
}

// Members of the chosen alternative from the members held back while the
// tag was looked for; values are read again from the same text.
bool read_buffered(Reader& r, const RecordTable& table, void* out, const std::vector<BufferedMember>& buffered,
                   bool ignore_extra);

template <class Alt>
bool read_buffered(Reader& r, Alt& out, const std::vector<BufferedMember>& buffered) {
  return read_buffered(r, record_table<Alt>(), &out, buffered, ignores_extra_members<Alt>());
}

}  // namespace detail

namespace detail {

// One alternative of a tagged record: its record table and how to make or
// reach it in the record's variant.
struct TaggedAlternative {
  const RecordTable& (*table)();
  bool ignore_extra;
  void* (*emplace)(void* record);
  const void* (*get)(const void* record);
};

struct TaggedTable {
  TaggedInfo info;
  const std::type_info* type;
  std::size_t (*index)(const void* record);
  std::vector<TaggedAlternative> alternatives;
};

bool read_tagged(Reader& r, const TaggedTable& table, void* out);
boost::json::value write_tagged(const TaggedTable& table, const void* v);
std::string ts_tagged(TsCollector& c, const TaggedTable& table);

template <class T, std::size_t I>
struct tagged_alternative {
  using Alt = std::variant_alternative_t<I, std::remove_cvref_t<decltype(std::declval<T&>().value)>>;
  static const RecordTable& table() { return record_table<Alt>(); }
  static void* emplace(void* record) { return &static_cast<T*>(record)->value.template emplace<I>(); }
  static const void* get(const void* record) { return &std::get<I>(static_cast<const T*>(record)->value); }
};

template <class T, std::size_t... I>
std::vector<TaggedAlternative> tagged_alternatives(std::index_sequence<I...>) {
  return {TaggedAlternative{&tagged_alternative<T, I>::table,
                            ignores_extra_members<typename tagged_alternative<T, I>::Alt>(),
                            &tagged_alternative<T, I>::emplace, &tagged_alternative<T, I>::get}...};
}

template <class T>
const TaggedTable& tagged_table() {
  using Variant = std::remove_cvref_t<decltype(std::declval<T&>().value)>;
  static const TaggedTable table{
      velmora_json_tagged_info(static_cast<const T*>(nullptr)), &typeid(T),
      +[](const void* record) { return static_cast<const T*>(record)->value.index(); },
      tagged_alternatives<T>(std::make_index_sequence<std::variant_size_v<Variant>>{})};
  return table;
}

}  // namespace detail

template <JsonTagged T>
struct codec<T> {
  static TaggedInfo info() { return velmora_json_tagged_info(static_cast<const T*>(nullptr)); }
  static bool read(Reader& r, T& out) { return detail::read_tagged(r, detail::tagged_table<T>(), &out); }
  static boost::json::value write(const T& v) { return detail::write_tagged(detail::tagged_table<T>(), &v); }
  static std::string ts(TsCollector& c) { return detail::ts_tagged(c, detail::tagged_table<T>()); }
};

}  // namespace velmora::json

#pragma once

// Descriptions of JSON record types: presence wrappers, record / enum /
// tagged-record information and the macros that declare them. See
// base/json_codec.hpp for how they are used.

#include <boost/describe/bases.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::json {

// ---- presence wrappers -------------------------------------------------

template <class T>
struct Defaulted {
  T value{};
  const T& operator*() const { return value; }
  T& operator*() { return value; }
  const T* operator->() const { return &value; }
  friend bool operator==(const Defaulted&, const Defaulted&) = default;
};

template <class T>
struct Omittable {
  std::optional<T> value;
  friend bool operator==(const Omittable&, const Omittable&) = default;
};

// ---- descriptions ------------------------------------------------------

struct RecordInfo {
  std::string_view name;     // in error texts
  std::string_view ts_name;  // in the contract
};

struct MemberMeta {
  std::string_view member;          // C++ identifier
  std::string_view wire_name = {};  // replaces the derived wire name
  bool ts_optional = false;         // "name?: type"
  std::string_view doc = {};        // documentation lines ("\n" separated)
  std::string_view ts_type = {};    // replaces the member's TS type text
  // Optional enumerations only: the text is read trimmed of Unicode white
  // space, and a text left empty reads as none.
  bool trim_text = false;
  // Optional members only: an array form that ends before the member reads
  // it as none instead of refusing the array.
  bool array_defaulted = false;
};

struct RecordMeta {
  std::span<const MemberMeta> members = {};
  bool ts_all_optional = false;  // every member declared "name?: type"
  // Generic records: parameters written after the declared name
  // ("<Id = number | null>") and the text naming this instance
  // ("CheckoutOrderItemRecord<number>"); members of a parameter's type use
  // MemberMeta::ts_type ("Id").
  std::string_view ts_parameters = {};
  std::string_view ts_reference = {};
  // A declaration body written as given instead of the members' object (a
  // union of shapes the one record holds); the members still name the
  // types it refers to.
  std::string_view ts_body = {};
};

inline RecordMeta velmora_json_record_meta(const void*) { return {}; }

// One value of an enumeration and its wire text.
template <class E>
struct EnumEntry {
  E first;
  std::string_view second;
};

// Constant arrays built by VELMORA_JSON_ENUM: the entries in declaration
// order and their wire texts in the same order.
template <class E>
struct EnumInfo {
  std::string_view ts_name;
  std::span<const EnumEntry<E>> entries;
  std::span<const std::string_view> texts;
};

struct TaggedInfo {
  std::string_view name;
  std::string_view ts_name;
  std::string_view tag;
  std::span<const std::string_view> texts;
};

template <class T>
concept JsonRecord = requires(const T* p) { velmora_json_record_info(p); };
template <class T>
concept JsonEnum = std::is_enum_v<T> && requires(const T* p) { velmora_json_enum_info(p); };
template <class T>
concept JsonTagged = requires(const T* p, T& t) {
  velmora_json_tagged_info(p);
  t.value;
};

// ---- codecs ------------------------------------------------------------

template <class T, class Enable = void>
struct codec;

// Records whose codec their library compiles (VELMORA_JSON_COMPILED).
namespace detail {
struct RecordTable;
}
template <class T>
struct compiled_record;


}  // namespace velmora::json

// ---- description macros --------------------------------------------------

#define VELMORA_JSON_RECORD_NAMED(T, NAME, TS_NAME, BASES, MEMBERS)                      \
  BOOST_DESCRIBE_STRUCT(T, BASES, MEMBERS)                                               \
  [[maybe_unused]] inline ::velmora::json::RecordInfo velmora_json_record_info(const T*) { \
    return {NAME, TS_NAME};                                                              \
  }

#define VELMORA_JSON_RECORD(T, BASES, MEMBERS) VELMORA_JSON_RECORD_NAMED(T, #T, #T, BASES, MEMBERS)

#define VELMORA_JSON_ENUM_ENTRY_(r, E, pair) {E::BOOST_PP_TUPLE_ELEM(2, 0, pair), BOOST_PP_TUPLE_ELEM(2, 1, pair)},
#define VELMORA_JSON_ENUM_TEXT_(r, E, pair) BOOST_PP_TUPLE_ELEM(2, 1, pair),

// Constant data only: an enumeration instantiates nothing until its codec is used.
#define VELMORA_JSON_ENUM_NAMED(E, TS_NAME, ...)                                                              \
  [[maybe_unused]] inline const ::velmora::json::EnumInfo<E>& velmora_json_enum_info(const E*) {              \
    static constexpr ::velmora::json::EnumEntry<E> entries[] = {                                              \
        BOOST_PP_SEQ_FOR_EACH(VELMORA_JSON_ENUM_ENTRY_, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))};           \
    static constexpr std::string_view texts[] = {                                                             \
        BOOST_PP_SEQ_FOR_EACH(VELMORA_JSON_ENUM_TEXT_, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))};            \
    static constexpr ::velmora::json::EnumInfo<E> info{TS_NAME, entries, texts};                              \
    return info;                                                                                              \
  }

#define VELMORA_JSON_ENUM(E, ...) VELMORA_JSON_ENUM_NAMED(E, #E, __VA_ARGS__)

#define VELMORA_JSON_TAGGED_NAMED(T, NAME, TS_NAME, TAG, ...)                             \
  [[maybe_unused]] inline ::velmora::json::TaggedInfo velmora_json_tagged_info(const T*) { \
    static constexpr std::string_view texts[] = {__VA_ARGS__};                            \
    return {NAME, TS_NAME, TAG, texts};                                                   \
  }

#define VELMORA_JSON_TAGGED(T, TAG, ...) VELMORA_JSON_TAGGED_NAMED(T, #T, #T, TAG, __VA_ARGS__)

// At global scope, after the record's description: its codec is compiled
// once, in its library (see base/json_codec.hpp).
#define VELMORA_JSON_COMPILED(...)                              \
  template <>                                                   \
  struct velmora::json::compiled_record<__VA_ARGS__> {          \
    static const ::velmora::json::detail::RecordTable& table(); \
  };

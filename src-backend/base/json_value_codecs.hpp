#pragma once

// Codecs of the value types: texts, booleans, integers, optional values,
// lists, any JSON value and enumerations. Codecs of types that can stand in a
// query text also convert a text: from_text(text, out, error).

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "base/json_describe.hpp"
#include "base/json_reader.hpp"
#include "base/money.hpp"
#include "base/ts_declarations.hpp"

namespace velmora::json {

template <>
struct codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static boost::json::value write(const std::string& v) { return boost::json::string(v); }
  static bool from_text(std::string_view text, std::string& out, std::string&) {
    out.assign(text);
    return true;
  }
  static std::string ts(TsCollector&) { return "string"; }
};

// Money: the canonical decimal text on the wire ("12.50"); any decimal text
// the money parser takes on input, its message as the error.
template <>
struct codec<Cents> {
  static bool read(Reader& r, Cents& out);
  static boost::json::value write(Cents v);
  static bool from_text(std::string_view text, Cents& out, std::string& error);
  static std::string ts(TsCollector&) { return "string"; }
};

// A sum that may pass 64 bits: written whole; read as Cents is.
template <>
struct codec<WideCents> {
  static bool read(Reader& r, WideCents& out);
  static boost::json::value write(WideCents v);
  static std::string ts(TsCollector&) { return "string"; }
};

template <>
struct codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool from_text(std::string_view text, bool& out, std::string& error) {
    if (text == "true" || text == "false") {
      out = text == "true";
      return true;
    }
    error = "provided string was not `true` or `false`";
    return false;
  }
  static boost::json::value write(bool v) { return v; }
  static std::string ts(TsCollector&) { return "boolean"; }
};

namespace detail {
// Integer reading and text conversion out of line, over the target type's
// range; `expected` names the type in error texts ("i64", "u16", ...). The
// value comes back as the bits of an int64 (signed) or uint64 (unsigned).
bool read_integer(Reader& r, std::string_view expected, bool is_signed, std::int64_t min, std::uint64_t max,
                  std::uint64_t& bits);
bool signed_from_text(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out,
                      std::string& error);
bool unsigned_from_text(std::string_view text, std::uint64_t max, std::uint64_t& out, std::string& error);
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct codec<I> {
  static constexpr std::string_view expected() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "usize";
    }
  }
  static bool read(Reader& r, I& out) {
    std::uint64_t bits = 0;
    if (!detail::read_integer(r, expected(), std::is_signed_v<I>,
                              static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                              static_cast<std::uint64_t>(std::numeric_limits<I>::max()), bits))
      return false;
    if constexpr (std::is_signed_v<I>) out = static_cast<I>(static_cast<std::int64_t>(bits));
    else out = static_cast<I>(bits);
    return true;
  }
  static bool from_text(std::string_view text, I& out, std::string& error) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t v = 0;
      if (!detail::signed_from_text(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v, error))
        return false;
      out = static_cast<I>(v);
    } else {
      std::uint64_t v = 0;
      if (!detail::unsigned_from_text(text, std::numeric_limits<I>::max(), v, error)) return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static boost::json::value write(I v) {
    if constexpr (std::is_signed_v<I>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
  }
  static std::string ts(TsCollector& c) {
    return sizeof(I) == 8 ? c.config().large_integer_type : "number";
  }
};

template <>
struct codec<boost::json::value> {
  static bool read(Reader& r, boost::json::value& out) { return r.read_any(out); }
  static boost::json::value write(const boost::json::value& v) { return v; }
  static std::string ts(TsCollector&) { return "unknown"; }
};

// The unit type: only null.
template <>
struct codec<std::monostate> {
  static bool read(Reader& r, std::monostate&) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != 'n') return r.invalid_type("unit");
    return r.read_literal("null");
  }
  static boost::json::value write(std::monostate) { return nullptr; }
  static std::string ts(TsCollector&) { return "null"; }
};

template <class U>
struct codec<std::optional<U>> {
  static bool read(Reader& r, std::optional<U>& out) {
    auto c = r.peek_nonblank();
    if (c && *c == 'n') {
      out.reset();
      return r.read_literal("null");
    }
    return codec<U>::read(r, out.emplace());
  }
  static boost::json::value write(const std::optional<U>& v) {
    return v ? codec<U>::write(*v) : boost::json::value(nullptr);
  }
  static std::string ts(TsCollector& c) { return codec<U>::ts(c) + " | null"; }
  static bool from_text(std::string_view text, std::optional<U>& out, std::string& error)
    requires requires(U& u, std::string& e) { codec<U>::from_text(std::string_view{}, u, e); }
  {
    return codec<U>::from_text(text, out.emplace(), error);
  }
};

namespace detail {
// Reads an array into a list: `clear` empties it once the array opens, `add`
// appends an element and gives its address, `element` reads one.
bool read_list(Reader& r, void* list, void (*clear)(void*), void* (*add)(void*), bool (*element)(Reader&, void*));
}  // namespace detail

template <class U>
struct codec<std::vector<U>> {
  static bool read(Reader& r, std::vector<U>& out) {
    return detail::read_list(
        r, &out, [](void* l) { static_cast<std::vector<U>*>(l)->clear(); },
        [](void* l) -> void* { return &static_cast<std::vector<U>*>(l)->emplace_back(); },
        [](Reader& rr, void* e) { return codec<U>::read(rr, *static_cast<U*>(e)); });
  }
  static boost::json::value write(const std::vector<U>& v) {
    boost::json::array arr;
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(codec<U>::write(e));
    return arr;
  }
  static std::string ts(TsCollector& c) { return "Array<" + codec<U>::ts(c) + ">"; }
};

// ---- enums -------------------------------------------------------------

namespace detail {
// An enumeration's value by the position of its wire text (`texts` in
// declaration order); the TS union declared once per type.
bool read_enum_index(Reader& r, std::span<const std::string_view> texts, std::size_t& index);
bool enum_index_from_text(std::string_view text, std::span<const std::string_view> texts, std::size_t& index,
                          std::string& error);
// Null or a JSON text read trimmed of Unicode white space; null and a text
// left empty give no index.
bool read_trimmed_enum_index(Reader& r, std::span<const std::string_view> texts,
                             std::optional<std::size_t>& index);
std::string ts_enum(TsCollector& c, const std::type_info& type, std::string_view ts_name,
                    std::span<const std::string_view> texts);
}  // namespace detail

template <JsonEnum E>
struct codec<E> {
  static const EnumInfo<E>& info() { return velmora_json_enum_info(static_cast<const E*>(nullptr)); }
  static std::vector<std::string_view> texts() { return {info().texts.begin(), info().texts.end()}; }
  static std::span<const std::string_view> wire_texts() { return info().texts; }
  static bool read(Reader& r, E& out) {
    std::size_t i = 0;
    if (!detail::read_enum_index(r, wire_texts(), i)) return false;
    out = info().entries[i].first;
    return true;
  }
  static bool read_trimmed(Reader& r, std::optional<E>& out) {
    std::optional<std::size_t> i;
    if (!detail::read_trimmed_enum_index(r, wire_texts(), i)) return false;
    if (i) {
      out = info().entries[*i].first;
    } else {
      out.reset();
    }
    return true;
  }
  static bool from_text(std::string_view text, E& out, std::string& error) {
    std::size_t i = 0;
    if (!detail::enum_index_from_text(text, wire_texts(), i, error)) return false;
    out = info().entries[i].first;
    return true;
  }
  static std::string_view text(E v) {
    for (const auto& [e, t] : info().entries) {
      if (e == v) return t;
    }
    return {};
  }
  static boost::json::value write(E v) { return boost::json::string(text(v)); }
  static std::string ts(TsCollector& c) { return detail::ts_enum(c, typeid(E), info().ts_name, wire_texts()); }
};

// ---- records -----------------------------------------------------------

}  // namespace velmora::json

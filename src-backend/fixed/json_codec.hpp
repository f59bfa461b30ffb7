/*
 * Decoding is a recursive descent: decode_text puts a Reader on the text, and each codec takes its
 * own value from it and hands nested values to their codecs. A false return means failure and goes
 * straight up, while the error itself stays in the Reader. Records and tagged alternatives work
 * from one table per type, built from the description, whose function pointers read, write and
 * declare each member. As all three directions walk that same table, its order is at once the
 * order of written members, of array elements and of the TypeScript declaration.
 */
#pragma once

// One JSON mechanism for every record type: a record is described once and
// that description drives strict decoding, encoding to a value tree and its
// TypeScript declaration.
//
// Describing types (at namespace scope, in the type's namespace):
//
//   struct PaymentInput { PaymentMethod payment_method; std::string amount; };
//   VELMORA_JSON_RECORD(PaymentInput, (), (payment_method, amount))
//   VELMORA_JSON_RECORD_NAMED(TicketSettleInput, "TicketSettleInput",
//                             "OpenOrdersSettleInput", (), (tickets, ...))
//       error texts name the record, the contract uses the TS name.
//       The second argument lists base records: their members are embedded
//       (written into the same object, declared after the own members).
//   enum class PaymentMethod { Cash, Card };
//   VELMORA_JSON_ENUM(PaymentMethod, (Cash, "cash"), (Card, "card"))
//   struct PrinterConnection { std::variant<SystemDialog, SystemPrinter, Tcp> value; };
//   VELMORA_JSON_TAGGED(PrinterConnection, "printer_connection_type",
//                       "system_dialog", "system", "tcp")
//       tagged record: tag member and one wire text per alternative (each
//       alternative is a described record). An alternative without members
//       refuses other members unless it declares
//       `static constexpr bool json_ignore_extra_members = true;`.
//
// Member presence follows the member's C++ type:
//   T                              required
//   std::optional<T>               optional: absent or null gives none; written as null
//   Defaulted<T>                   absent keeps the in-class default (null is refused
//                                  unless T accepts it)
//   std::optional<std::optional<T>> three-state: absent (nullopt), null (engaged
//                                  empty) or a value; absent is not written
//   Omittable<T>                   read like optional; not written when none ("name?: T")
// Wire names are the member identifiers without a trailing underscore
// (`default_` -> "default"); other renames, TS "?:" markers and member
// documentation come from an optional hook:
//   inline json::RecordMeta velmora_json_record_meta(const T*) {
//     static constexpr json::MemberMeta m[] = {{.member = "unit", .ts_optional = true,
//                                                .doc = " Omitted, priced per piece."}};
//     return {m};
//   }
//
// Value types: std::string, bool, integers (range-checked; "i64", "usize",
// "u16", ...), std::optional, std::vector, boost::json::value (any JSON),
// records, enums, tagged records. Other types plug in by specialising
// json::codec<T> with:
//   static bool read(Reader& r, T& out);           // strict; on failure r.fail*(...)
//   static boost::json::value write(const T& v);
//   static std::string ts(TsCollector& c);         // TS type text; declares named types
//
// Entry points:
//   decode_text<T>(text)        TextResult<T>; error "<message> at line L column C"
//   decode_value<T>(value)      TextResult<T>; the value is written in its own
//                               order and read as text (positions refer to that text)
//   decode_request_body<T>(body) Result<T>; failures become decode_failure_error
//   encode<T>(v)                boost::json::value, members in declaration order
//   ts_type<T>(collector)       the TS type text of T, declaring T and what it names

#include <boost/describe/bases.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "fixed/error.hpp"
#include "fixed/json_reader.hpp"
#include "fixed/json_writer.hpp"
#include "fixed/ts_declarations.hpp"

namespace velmora::json {

// ---- presence wrappers -------------------------------------------------

template <class T>
struct Defaulted {
  // Holds T's own default unless the record gives the member an initializer; decoding leaves it
  // alone when the member is absent.
  T value{};
  const T& operator*() const { return value; }
  T& operator*() { return value; }
  const T* operator->() const { return &value; }
  friend bool operator==(const Defaulted&, const Defaulted&) = default;
};

template <class T>
struct Omittable {
  // Absent and null both end as an empty optional here, so the difference between them is lost; a
  // member that has to keep it needs the three-state form.
  std::optional<T> value;
  friend bool operator==(const Omittable&, const Omittable&) = default;
};

// ---- descriptions ------------------------------------------------------

struct RecordInfo {
  std::string_view name;     // in error texts
  std::string_view ts_name;  // in the contract
};

struct MemberMeta {
  // Compared with the identifier as declared, including a trailing underscore, and not with the
  // wire name.
  std::string_view member;          // C++ identifier
  std::string_view wire_name = {};  // replaces the derived wire name
  bool ts_optional = false;         // "name?: type"
  std::string_view doc = {};        // documentation lines ("\n" separated)
};

struct RecordMeta {
  // Only a view, so the hook's array has to be static, or it would be gone once the hook returns.
  std::span<const MemberMeta> members;
};

// The fallback for records without a hook. A hook that takes const T* wins because converting to
// const void* ranks last among pointer conversions. A derived record without a hook of its own
// therefore gets the hook of its base, if there is one, before this fallback.
inline RecordMeta velmora_json_record_meta(const void*) { return {}; }

template <class E>
struct EnumInfo {
  std::string_view ts_name;
  std::vector<std::pair<E, std::string_view>> entries;
};

struct TaggedInfo {
  std::string_view name;
  std::string_view ts_name;
  std::string_view tag;
  // The text at position i belongs to alternative i of the variant, so both lists must have the
  // same length and order.
  std::span<const std::string_view> texts;
};

// A type counts as described when this function can be called for it. The lookup goes by argument,
// which is why the description has to stand in the namespace of the type.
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

AppError decode_failure_error(std::string detail);

template <class T>
TextResult<T> decode_text(std::string_view text) {
  Reader r(text);
  T out{};
  // T has to be default-constructible, since the value is built first and then filled. The
  // document end is checked as well, so a good value alone is not enough.
  if (!codec<T>::read(r, out) || !r.end_document()) {
    // A codec may return false without having recorded an error; this supplies a text, so that a
    // failure always carries a message.
    if (!r.failed()) r.fail("invalid value");
    return display(r.error());
  }
  return out;
}

template <class T>
TextResult<T> decode_value(const boost::json::value& value) {
  return decode_text<T>(write_ordered(value));
}

template <class T>
Result<T> decode_request_body(std::string_view body) {
  auto r = decode_text<T>(body);
  if (!r.ok()) return decode_failure_error(std::move(r).error());
  return std::move(r).value();
}

template <class T>
boost::json::value encode(const T& v) {
  return codec<T>::write(v);
}

template <class T>
std::string ts_type(TsCollector& c) {
  return codec<T>::ts(c);
}

template <>
struct codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static boost::json::value write(const std::string& v) { return boost::json::string(v); }
  static std::string ts(TsCollector&) { return "string"; }
};

template <>
struct codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static boost::json::value write(bool v) { return v; }
  static std::string ts(TsCollector&) { return "boolean"; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct codec<I> {
  // The name follows from size and sign alone, so every unsigned type of 8 bytes is called "usize"
  // in error texts, std::uint64_t included.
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
    Number n;
    if (!r.read_number(n, expected())) return false;
    const std::string tail = ", expected " + std::string(expected());
    switch (n.kind) {
      // A number that the reader classes as a float is refused for integers whatever its value; it
      // is not rounded or cut.
      case Number::Kind::Float:
        return r.fail("invalid type: " + r.found_number(n) + tail);
      case Number::Kind::Unsigned:
        // Compared in 64 bits before the cast, which would otherwise wrap. For std::uint8_t the
        // input 300 is above 255 and is refused as an invalid value with ", expected u8", where a
        // bare cast would have stored 44.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return r.fail("invalid value: " + r.found_integer(n) + tail);
        out = static_cast<I>(n.u);
        return true;
      case Number::Kind::Signed:
        // Refuses each number of this kind for an unsigned target, and for a signed one those
        // below its minimum, such as -129 for std::int8_t. The upper limit is not tested, so this
        // branch relies on the reader using the kind for negative numbers only.
        if (std::is_unsigned_v<I> || n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return r.fail("invalid value: " + r.found_integer(n) + tail);
        out = static_cast<I>(n.i);
        return true;
    }
    return false;
  }
  static boost::json::value write(I v) {
    if constexpr (std::is_signed_v<I>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
  }
  static std::string ts(TsCollector& c) {
    // A JavaScript number is exact only up to 2^53, so the type of 8-byte integers is left to the
    // collector's configuration.
    return sizeof(I) == 8 ? c.config().large_integer_type : "number";
  }
};

template <>
struct codec<boost::json::value> {
  static bool read(Reader& r, boost::json::value& out) { return r.read_any(out); }
  static boost::json::value write(const boost::json::value& v) { return v; }
  static std::string ts(TsCollector&) { return "unknown"; }
};

template <class U>
struct codec<std::optional<U>> {
  static bool read(Reader& r, std::optional<U>& out) {
    auto c = r.peek_nonblank();
    // No other JSON value starts with "n", so one character decides. A misspelt null then fails in
    // read_literal and is not passed on to the inner codec.
    if (c && *c == 'n') {
      out.reset();
      return r.read_literal("null");
    }
    // The optional is filled before its value is read, so after a failure it holds a half-read
    // value; decode_text drops the whole object in that case.
    return codec<U>::read(r, out.emplace());
  }
  static boost::json::value write(const std::optional<U>& v) {
    return v ? codec<U>::write(*v) : boost::json::value(nullptr);
  }
  static std::string ts(TsCollector& c) { return codec<U>::ts(c) + " | null"; }
};

template <class U>
struct codec<std::vector<U>> {
  static bool read(Reader& r, std::vector<U>& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '[') return r.invalid_type("a sequence");
    // Enter and leave keep count of the nesting depth. Leave is reached only on success, since a
    // failure ends the whole decode and the count no longer matters.
    if (!r.enter()) return false;
    r.advance();
    // The vector may already hold elements from an in-class default; input replaces them and is
    // not appended to them.
    out.clear();
    bool first = true, more = false;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      if (!codec<U>::read(r, out.emplace_back())) return false;
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
  static boost::json::value write(const std::vector<U>& v) {
    boost::json::array arr;
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(codec<U>::write(e));
    return arr;
  }
  // The angle brackets enclose the element type, so a union such as "string | null" needs no
  // parentheses.
  static std::string ts(TsCollector& c) { return "Array<" + codec<U>::ts(c) + ">"; }
};

// ---- enums -------------------------------------------------------------

template <JsonEnum E>
struct codec<E> {
  // The null pointer only selects the overload by its type and is never dereferenced.
  static const EnumInfo<E>& info() { return velmora_json_enum_info(static_cast<const E*>(nullptr)); }
  static std::vector<std::string_view> texts() {
    std::vector<std::string_view> out;
    for (const auto& [v, text] : info().entries) out.push_back(text);
    return out;
  }
  static bool match(Reader& r, const std::string& s, E& out) {
    for (const auto& [v, text] : info().entries) {
      if (text == s) {
        out = v;
        return true;
      }
    }
    const auto names = texts();
    // Inside a member with a secret name the received text is left out of the message, while the
    // allowed variants are still listed.
    const std::string shown = r.secret() ? "<redacted>" : "`" + s + "`";
    return r.fail("unknown variant " + shown + ", " +
                  (names.empty() ? std::string("there are no variants") : "expected " + expected_names(names)));
  }
  // Accepts two spellings of a variant: the plain text "cash", or an object with that text as its
  // single key and null as the value, {"cash": null}. A different value under the key is refused
  // as not being a unit.
  static bool read(Reader& r, E& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    std::string s;
    if (*c == '"') return r.read_string(s) && match(r, s, out);
    if (*c != '{') return r.fail_peek("expected value");
    if (!r.enter()) return false;
    r.advance();
    if (!r.read_string(s, "variant identifier") || !match(r, s, out) || !r.read_colon()) return false;
    auto v = r.peek_nonblank();
    if (v && *v == 'n') {
      if (!r.read_literal("null")) return false;
    } else {
      return r.invalid_type("unit");
    }
    auto e = r.peek_nonblank();
    if (!e) return r.fail_peek("EOF while parsing an object");
    r.advance();
    // The object may hold one key only, so a comma here fails just like other text that is not the
    // closing brace.
    if (*e != '}') return r.fail("expected value");
    r.leave();
    return true;
  }
  // A value that was not listed in the description gives an empty text, and write then puts out an
  // empty string without an error.
  static std::string_view text(E v) {
    for (const auto& [e, t] : info().entries) {
      if (e == v) return t;
    }
    return {};
  }
  static boost::json::value write(E v) { return boost::json::string(text(v)); }
  static std::string ts(TsCollector& c) {
    const std::string name(info().ts_name);
    // The declaration is made on the first visit only, but the name is returned each time, since
    // every place that uses the type refers to it by name.
    if (c.first_visit(typeid(E))) {
      const auto names = texts();
      c.declare(name, ts_declaration(name, ts_string_union(names)));
    }
    return name;
  }
};

// ---- records -----------------------------------------------------------

namespace detail {

enum class Presence { Required, Optional, Defaulted, ThreeState, Omittable };

template <class M> struct member_kind { static constexpr Presence value = Presence::Required; };
template <class U> struct member_kind<std::optional<U>> { static constexpr Presence value = Presence::Optional; };
// More specialised than the plain optional above, so a nested optional is taken as three-state and
// not as an optional of an optional.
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
      // Engages the outer optional and leaves the inner one empty, which records that null was
      // given. An absent member never gets here, so its outer optional stays empty; a real value
      // engages both levels.
      m.emplace();
      return r.read_literal("null");
    }
    return codec<typename M::value_type::value_type>::read(r, m.emplace().emplace());
  } else if constexpr (p == Presence::Defaulted) {
    // Goes to the codec of the wrapped type, so null gets no special treatment here and overwrites
    // nothing unless that type accepts it.
    return codec<decltype(m.value)>::read(r, m.value);
  } else if constexpr (p == Presence::Omittable) {
    return codec<decltype(m.value)>::read(r, m.value);
  } else {
    return codec<M>::read(r, m);
  }
}

template <class M>
void write_member(boost::json::object& obj, std::string_view wire, const M& m) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::ThreeState) {
    // The value written is the inner optional, so an engaged but empty one comes out as null,
    // while an empty outer one writes no member at all.
    if (m) obj[wire] = codec<typename M::value_type>::write(*m);
  } else if constexpr (p == Presence::Defaulted) {
    obj[wire] = codec<decltype(m.value)>::write(m.value);
  } else if constexpr (p == Presence::Omittable) {
    if (m.value) obj[wire] = codec<typename decltype(m.value)::value_type>::write(*m.value);
  } else {
    // A plain optional ends here too, and its codec writes null, so the key is present even
    // without a value.
    obj[wire] = codec<M>::write(m);
  }
}

template <class M>
std::string ts_member_type(TsCollector& c) {
  constexpr Presence p = member_kind<M>::value;
  if constexpr (p == Presence::Defaulted) {
    return codec<decltype(M::value)>::ts(c);
  } else if constexpr (p == Presence::Omittable) {
    // Names the bare type without "| null", because an empty Omittable is left out when written
    // and is never written as null.
    return codec<typename decltype(M::value)::value_type>::ts(c);
  } else {
    return codec<M>::ts(c);
  }
}

// One row of the member table. T is the record being read or written, even for a member that comes
// from a base, so rows of own and inherited members have the same type and fit into one vector.
template <class T>
struct MemberEntry {
  std::string wire;
  Presence presence;
  bool secret;
  bool ts_optional;
  std::string_view doc;
  bool (*read)(Reader&, T&);
  void (*write)(boost::json::object&, std::string_view, const T&);
  std::string (*ts)(TsCollector&);
};

std::string wire_name_of(std::string_view identifier);

// Adds the members declared by Owner and then those of its bases to the table of T. On the first
// call both are the same type; in the recursion Owner becomes the base while T stays.
template <class Owner, class T>
void collect_members(std::vector<MemberEntry<T>>& out) {
  namespace bd = boost::describe;
  const RecordMeta meta = velmora_json_record_meta(static_cast<const Owner*>(nullptr));
  boost::mp11::mp_for_each<bd::describe_members<Owner, bd::mod_public>>([&](auto D) {
    using Desc = decltype(D);
    using M = std::remove_cvref_t<decltype(std::declval<Owner&>().*Desc::pointer)>;
    MemberEntry<T> e{};
    e.wire = wire_name_of(Desc::name);
    // If several entries name the same member, the last one decides the optional mark and the
    // documentation, since the loop does not stop at a match.
    for (const auto& mm : meta.members) {
      if (mm.member != Desc::name) continue;
      if (!mm.wire_name.empty()) e.wire = std::string(mm.wire_name);
      e.ts_optional = mm.ts_optional;
      e.doc = mm.doc;
    }
    e.presence = member_kind<M>::value;
    // Judged by the final wire name, so a rename in the hook can change whether values are hidden
    // in error texts.
    e.secret = is_secret_member_name(e.wire);
    // These two kinds may be missing from written output, so the TypeScript member must be
    // optional whatever the hook says; this has to come after the hook's values are copied.
    if (e.presence == Presence::ThreeState || e.presence == Presence::Omittable) e.ts_optional = true;
    // The lambda captures nothing, and the plus sign turns it into a plain function pointer. The
    // cast to Owner reaches a base's member inside T.
    e.read = +[](Reader& r, T& t) { return read_member<M>(r, static_cast<Owner&>(t).*Desc::pointer); };
    e.write = +[](boost::json::object& o, std::string_view w, const T& t) {
      write_member<M>(o, w, static_cast<const Owner&>(t).*Desc::pointer);
    };
    e.ts = +[](TsCollector& c) { return ts_member_type<M>(c); };
    out.push_back(std::move(e));
  });
  // Bases follow the own members: for B with x, and D derived from B with y, the table is y, x.
  // Changing this order or the base list also changes what an array input means.
  boost::mp11::mp_for_each<bd::describe_bases<Owner, bd::mod_public>>([&](auto B) {
    collect_members<typename decltype(B)::type, T>(out);
  });
}

template <class T>
const std::vector<MemberEntry<T>>& members_of() {
  // Built on first use and never changed afterwards, so views of the wire names stay valid; C++
  // makes this initialization safe between threads.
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
    // The first match wins, so if a record and its base share a wire name, the record's own member
    // is read.
    if (ms[i].wire == key) return static_cast<int>(i);
  }
  return -1;
}

template <class T>
bool unknown_member(Reader& r, std::string_view key) {
  const auto& ms = members_of<T>();
  if (ms.empty()) return r.fail("unknown field `" + std::string(key) + "`, there are no fields");
  std::vector<std::string_view> names;
  for (const auto& m : ms) names.push_back(m.wire);
  return r.fail("unknown field `" + std::string(key) + "`, expected " + expected_names(names));
}

template <class T>
bool read_member_at(Reader& r, T& out, int idx) {
  const auto& m = members_of<T>()[static_cast<std::size_t>(idx)];
  // Lasts until the member has been read, so the mark also covers errors in values nested inside a
  // secret member.
  SecretScope scope(r, m.secret);
  return m.read(r, out);
}

// After the last member of the object form: the first required member not
// given is reported.
template <class T>
bool check_missing(Reader& r, const std::vector<bool>& seen) {
  const auto& ms = members_of<T>();
  for (std::size_t i = 0; i < ms.size(); ++i) {
    // Only plain members are reported; the other kinds keep the value they had before decoding.
    // The order is that of the table, not that of the input.
    if (!seen[i] && ms[i].presence == Presence::Required)
      return r.fail("missing field `" + ms[i].wire + "`");
  }
  return true;
}

template <class T>
std::string length_error(std::string_view record, std::size_t position) {
  // For a record X of two members with one element given, the text is "invalid length 1, expected
  // struct X with 2 elements".
  const std::size_t n = members_of<T>().size();
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(record) +
         " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Reads keys in whatever order they come. Unknown and repeated keys end the decode as soon as the
// key is seen, before its value is looked at, while missing members are looked for only once the
// closing brace has been read.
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
  // After the closing bracket has been seen, next_element is not called again; the loop goes on
  // only to decide whether the remaining members may be absent.
  bool ended = false, more = false;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (!ended) {
      if (!r.next_element(first, more)) return false;
      ended = !more;
    }
    if (ended) {
      const Presence p = ms[i].presence;
      // Stricter than the object form: an Optional or Omittable member needs its element here, and
      // only Defaulted and ThreeState may be left off at the end. For members a (plain) and b
      // (Defaulted), [1] is accepted, but with exact it fails with length 1 of 2.
      if (exact || p == Presence::Required || p == Presence::Optional || p == Presence::Omittable) {
        if (!r.end_array()) return false;
        return r.fail(length_error<T>(record, i));
      }
      continue;
    }
    if (!read_member_at(r, out, static_cast<int>(i))) return false;
  }
  // Reached both when the input ended early and when each member got its element; whatever follows
  // the last member is left to this call to judge.
  return r.end_array();
}

template <class T>
std::vector<TsMember> ts_members(TsCollector& c) {
  std::vector<TsMember> out;
  for (const auto& m : members_of<T>()) out.push_back(TsMember{m.wire, m.ts(c), m.ts_optional, std::string(m.doc)});
  return out;
}

template <class T>
void write_members(boost::json::object& obj, const T& v) {
  for (const auto& m : members_of<T>()) m.write(obj, m.wire, v);
}

}  // namespace detail

template <JsonRecord T>
struct codec<T> {
  static RecordInfo info() { return velmora_json_record_info(static_cast<const T*>(nullptr)); }
  static bool read(Reader& r, T& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    const RecordInfo ri = info();
    if (*c != '{' && *c != '[') return r.invalid_type("struct " + std::string(ri.name));
    // Taken after the type check, so a wrong kind of value is reported as such and not as a depth
    // error. The opening character was kept in c, because it is needed again after advancing to
    // pick the form.
    if (!r.enter()) return false;
    r.advance();
    const bool ok = *c == '{' ? detail::read_object_form(r, out)
                              : detail::read_array_form(r, out, ri.name, true, false);
    if (!ok) return false;
    r.leave();
    return true;
  }
  static boost::json::value write(const T& v) {
    boost::json::object obj;
    detail::write_members(obj, v);
    return obj;
  }
  static std::string ts(TsCollector& c) {
    const std::string name(info().ts_name);
    // The visit is marked before the members are walked, so a record that contains itself, for
    // instance through a vector, gets its name back and does not recurse forever. Declaring
    // afterwards puts nested types ahead of the record that uses them.
    if (c.first_visit(typeid(T))) {
      const auto members = detail::ts_members<T>(c);
      c.declare(name, ts_declaration(name, ts_object_body(members)));
    }
    return name;
  }
};

// ---- tagged records ----------------------------------------------------

namespace detail {

struct BufferedMember {
  std::string key;
  // Taken right after the colon; together with the depth it is all that is needed to read the
  // value later, so no text is copied.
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
  // The opt-out works only for an alternative without members; one that has members refuses
  // unknown keys even if it sets the flag.
  if (ms.empty() && ignores_extra_members<Alt>()) return true;
  std::vector<bool> seen(ms.size(), false);
  for (const auto& b : buffered) {
    const int idx = find_member<Alt>(b.key);
    // An unknown key is noticed only now, since the tag may have come last; a syntax error further
    // on in the object is therefore reported before it.
    if (idx < 0) return unknown_member<Alt>(r, b.key);
    if (seen[static_cast<std::size_t>(idx)]) return r.fail("duplicate field `" + b.key + "`");
    seen[static_cast<std::size_t>(idx)] = true;
    // A second reader on the whole text, not on a slice, so that its positions refer to the full
    // input; the saved depth makes the nesting limit apply as in a direct read.
    Reader sub(r.text(), b.pos, b.depth);
    // The new reader does not know that the tagged record may itself sit inside a secret member,
    // so the mark is handed on before reading.
    SecretScope inherited(sub, r.secret());
    // The error arises in the second reader and has to be carried over, because callers look only
    // at the outer one.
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
    const std::string shown = r.secret() ? "<redacted>" : "`" + s + "`";
    return r.fail("unknown variant " + shown + ", expected " + expected_names(ti.texts));
  }

  template <class F>
  static bool with_alternative(T& out, std::size_t idx, F&& f) {
    // Turns the runtime index into a compile-time one, as emplace needs. The index must be below
    // N, so a description with more texts than alternatives would break this precondition. The
    // chosen alternative is created fresh, with its in-class defaults, before it is filled.
    return boost::mp11::mp_with_index<N>(idx, [&](auto I) {
      return f(out.value.template emplace<decltype(I)::value>());
    });
  }

  // Reads in two passes, because the tag may stand behind the members it gives meaning to. With
  // the texts "system_dialog", "system" and "tcp", an object whose first key is x and whose tag
  // "tcp" comes second keeps the position of x, finds index 2, and only then reads x as a member
  // of the third alternative.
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
        if (idx) return r.fail("duplicate field `" + key + "`");
        std::size_t i = 0;
        if (!r.read_colon() || !read_tag(r, i)) return false;
        idx = i;
        continue;
      }
      if (!r.read_colon()) return false;
      buffered.push_back({key, r.pos(), r.remaining_depth()});
      // Passes over the value without decoding it, as its type is not known yet; a wrong type
      // shows up in the second pass.
      if (!r.skip_value()) return false;
    }
    if (!r.end_object()) return false;
    if (!idx) return r.fail("missing field `" + std::string(ti.tag) + "`");
    return with_alternative(out, *idx, [&](auto& alt) { return detail::read_buffered(r, alt, buffered); });
  }

  // Here the tag has to be the first element, because the meaning of the later positions depends
  // on it; nothing is held back and one pass is enough.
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
      // First is false since the tag was already taken from the array, and exact requires an
      // element for each member. Positions are counted after the tag: ["tcp"] for an alternative
      // with two members gives "invalid length 0", under the name of the tagged record and not of
      // the alternative.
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
    // The tag is set before the members and so stands first. An alternative must not have a member
    // with the tag's name: it would replace the tag here, and reading would take its key for the
    // tag.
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
        // The members are written into the union directly, so the alternatives get no declarations
        // of their own, while types named by their members are still declared.
        body += ts_tagged_variant(ti.tag, ti.texts[decltype(I)::value], detail::ts_members<Alt>(c));
      });
      c.declare(name, ts_declaration(name, body));
    }
    return name;
  }
};

}  // namespace velmora::json

// ---- description macros --------------------------------------------------

#define VELMORA_JSON_RECORD_NAMED(T, NAME, TS_NAME, BASES, MEMBERS)                      \
  BOOST_DESCRIBE_STRUCT(T, BASES, MEMBERS)                                               \
  [[maybe_unused]] inline ::velmora::json::RecordInfo velmora_json_record_info(const T*) { \
    return {NAME, TS_NAME};                                                              \
  }

// Takes the spelling of the type as the name in both error texts and contract, so renaming the C++
// type changes both.
#define VELMORA_JSON_RECORD(T, BASES, MEMBERS) VELMORA_JSON_RECORD_NAMED(T, #T, #T, BASES, MEMBERS)

// Makes one initializer from a pair such as (Cash, "cash"); the comma at the end separates it from
// the next.
#define VELMORA_JSON_ENUM_ENTRY_(r, E, pair) {E::BOOST_PP_TUPLE_ELEM(2, 0, pair), BOOST_PP_TUPLE_ELEM(2, 1, pair)},

// The table holds a vector, so it is a static built at the first call and returned by reference.
// The macro has to stand in the enum's namespace for the lookup to find the function.
#define VELMORA_JSON_ENUM_NAMED(E, TS_NAME, ...)                                                          \
  [[maybe_unused]] inline const ::velmora::json::EnumInfo<E>& velmora_json_enum_info(const E*) {          \
    static const ::velmora::json::EnumInfo<E> info{                                                       \
        TS_NAME, {BOOST_PP_SEQ_FOR_EACH(VELMORA_JSON_ENUM_ENTRY_, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}}; \
    return info;                                                                                          \
  }

#define VELMORA_JSON_ENUM(E, ...) VELMORA_JSON_ENUM_NAMED(E, #E, __VA_ARGS__)

// The texts are static because the returned info only points to them. They are paired with the
// variant by position, so reordering the alternatives without reordering the texts would change
// what each tag means.
#define VELMORA_JSON_TAGGED_NAMED(T, NAME, TS_NAME, TAG, ...)                             \
  [[maybe_unused]] inline ::velmora::json::TaggedInfo velmora_json_tagged_info(const T*) { \
    static constexpr std::string_view texts[] = {__VA_ARGS__};                            \
    return {NAME, TS_NAME, TAG, texts};                                                   \
  }

#define VELMORA_JSON_TAGGED(T, TAG, ...) VELMORA_JSON_TAGGED_NAMED(T, #T, #T, TAG, __VA_ARGS__)

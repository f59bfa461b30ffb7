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
//       ignores other members of the object unless it declares
//       `static constexpr bool json_ignore_extra_members = false;`.
//       A plain record that declares it true steps over unknown
//       members of its object form (peer answers read leniently; a
//       repeated name is still refused).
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
// (`default_` -> "default"). Renames, TS "?:" markers, fixed TS type texts
// and member documentation come from an optional hook next to the record:
//   inline json::RecordMeta velmora_json_record_meta(const T*) {
//     static constexpr json::MemberMeta m[] = {
//         {.member = "unit", .ts_optional = true, .doc = " Omitted, priced per piece."},
//         {.member = "type_", .wire_name = "kind", .ts_type = "string"}};
//     return {.members = m, .ts_all_optional = false};
//   }
// Class templates describe themselves inside the class with
// BOOST_DESCRIBE_CLASS and hidden friends velmora_json_record_info /
// velmora_json_record_meta (RecordMeta::ts_parameters / ts_reference give the
// generic TS declaration and the instance's name).
// Values read under a member whose name marks a secret (password, pin,
// code, key, token, secret, ...) are never quoted in error texts.
//
// Compiling a record's codec once: a header that describes records used
// by many units (action inputs and outputs, list items) names them at its end,
// at global scope:
//   VELMORA_JSON_COMPILED(velmora::catalog::ItemPayload)
// Its library then builds that record's member table in a generated source
// and every other unit uses it from there. Without the line the table is
// built in each unit that uses the record (same behaviour, slower builds).
// The header must belong to a library built with velmora_library
// (cmake/Velmora.cmake).
//
// Value types: std::string, bool, integers (range-checked; "i64", "usize",
// "u16", ...), std::optional, std::vector, std::monostate (null only, TS
// "null"), boost::json::value (any JSON, TS "unknown"), records, enums,
// tagged records. Other types (money as decimal text, ...) plug in by
// specialising json::codec<T> in namespace velmora::json with:
//   static bool read(Reader& r, T& out);           // strict; on failure return r.fail(...)
//   static boost::json::value write(const T& v);
//   static std::string ts(TsCollector& c);         // TS type text; declares named types
//
// Entry points:
//   decode_text<T>(text)         TextResult<T>; the whole text is one value of T
//                                (blanks around it allowed); error text
//                                "<message> at line L column C"
//   decode_text<T>(text, source) the same, read as a buffered or tree value
//   decode_value<T>(value)       TextResult<T>; the value is written in its own
//                                order and read as text (positions refer to that text)
//   decode_value_naming_member<T>(value)  decode_value whose error text starts
//                                with the failing member ("items[0].name: ...")
//   decode_request_body<T>(body) Result<T>; a failure is decode_failure_error(text)
//   decode_failure_error(text)   AppError INVALID_INPUT (400), message "请求内容无效",
//                                detail = the reader's text (logged only)
//   encode<T>(v)                 boost::json::value, members in declaration order;
//                                write it with write_sorted (replies) or
//                                write_ordered (fixed-order texts), base/json_writer.hpp
//   ts_type<T>(collector)        the TS type text of T, declaring T and the named
//                                types it refers to (base/ts_declarations.hpp)
// Query texts of plain routes: base/json_query.hpp (decode_input_value<T>).

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_describe.hpp"
#include "base/json_reader.hpp"
#include "base/json_record_codec.hpp"
#include "base/json_tagged_codec.hpp"
#include "base/json_value_codecs.hpp"
#include "base/json_writer.hpp"
#include "base/ts_declarations.hpp"

namespace velmora::json {

AppError decode_failure_error(std::string detail);

namespace detail {
template <class T>
TextResult<T> decode_text_shown(std::string_view text, std::string (*shown)(const DecodeError&),
                                Source source = Source::Text) {
  Reader r(text);
  r.set_source(source);
  T out{};
  if (!codec<T>::read(r, out) || !r.end_document()) {
    if (!r.failed()) r.fail("invalid value");
    return shown(r.error());
  }
  return out;
}
}  // namespace detail

template <class T>
TextResult<T> decode_text(std::string_view text) {
  return detail::decode_text_shown<T>(text, &display);
}

// `source` Buffered or Tree: the text is read as a value of that kind
// (base/json_reader.hpp).
template <class T>
TextResult<T> decode_text(std::string_view text, Source source) {
  return detail::decode_text_shown<T>(text, &display, source);
}

template <class T>
TextResult<T> decode_value(const boost::json::value& value) {
  return decode_text<T>(write_ordered(value));
}

template <class T>
TextResult<T> decode_value_naming_member(const boost::json::value& value) {
  return detail::decode_text_shown<T>(write_ordered(value), &display_naming_member);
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

}  // namespace velmora::json

/*
 * Holds the readers for integers, lists, enumerations and money, shared by the codecs for concrete
 * types. The type-specific part comes in as ranges, text lists or function pointers, and results
 * go back as raw bits or an index for the caller to convert. JSON readers take a Reader and report
 * errors with its position, while the from_text functions take a bare text and hand back a
 * message. Enumerations follow one of two paths, depending on whether the source is a plain text
 * or a buffered or tree value, and the two differ in what they accept and which error comes first.
 */
#include "base/json_value_codecs.hpp"

#include <charconv>
#include <typeindex>

#include "base/text.hpp"

namespace velmora::json::detail {

namespace {

// Matches exactly, including case and blanks, and leaves index untouched on failure. The text in
// the error comes from the reader's shown_variant, not directly from s.
bool match_enum(Reader& r, std::span<const std::string_view> texts, const std::string& s, std::size_t& index) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == s) {
      index = i;
      return true;
    }
  }
  const std::string shown = r.shown_variant(s);
  return r.fail("unknown variant " + shown + ", " +
                (texts.empty() ? std::string("there are no variants") : "expected " + expected_names(texts)));
}

// The sign and digits checks both conversions share; `text` loses a leading '+'.
bool integer_text_shape(std::string_view& text, bool is_unsigned, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return false;
  }
  const bool negative = text.front() == '-';
  const bool plus = text.front() == '+';
  if (plus) text.remove_prefix(1);
  // A lone "+" is empty by now, and "++5" and "+-5" still begin with a sign. A "-" is refused
  // outright for unsigned targets, so "-0" fails there too.
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-') || (negative && is_unsigned)) {
    error = "invalid digit found in string";
    return false;
  }
  return true;
}

// from_chars into the widest type of the sign, then the target's range: the
// same answers as from_chars into the target type.
template <class W>
bool wide_from_text(std::string_view text, W min, W max, W& out, std::string& error) {
  // The sign is taken from the text because from_chars leaves v unchanged when the number
  // overflows, so v cannot tell which way it went.
  const bool negative = !text.empty() && text.front() == '-';
  W v{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The range comes before the check for leftover characters: with a maximum of 255, "300x" is too
  // large, while "12x" has an invalid digit.
  if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && (v < min || v > max))) {
    error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
    return false;
  }
  // Covers texts without digits, such as "-", and those where parsing stopped early.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    error = "invalid digit found in string";
    return false;
  }
  out = v;
  return true;
}

}  // namespace

// Reads a number within min and max and returns it as 64 bits, whatever the target's sign. The
// caller must convert bits back to its own type; on failure bits is not written.
bool read_integer(Reader& r, std::string_view expected, bool is_signed, std::int64_t min, std::uint64_t max,
                  std::uint64_t& bits) {
  Number n;
  if (!r.read_number(n, expected)) return false;
  const std::string tail = ", expected " + std::string(expected);
  switch (n.kind) {
    case Number::Kind::Float:
      // A float is a wrong type even when whole, such as 9100.0; an integer out of range is a
      // wrong value.
      return r.fail("invalid type: " + r.found_number(n) + tail);
    case Number::Kind::Unsigned:
      // Also the upper limit for signed targets, whose max arrives as an unsigned number.
      if (n.u > max) return r.fail("invalid value: " + r.found_integer(n) + tail);
      bits = n.u;
      return true;
    case Number::Kind::Signed:
      if (!is_signed || n.i < min) return r.fail("invalid value: " + r.found_integer(n) + tail);
      // Wraps modulo 2^64, so -1 becomes 18446744073709551615 and turns back into -1 when cast to
      // a signed type.
      bits = static_cast<std::uint64_t>(n.i);
      return true;
  }
  return false;
}

bool signed_from_text(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out,
                      std::string& error) {
  return integer_text_shape(text, false, error) && wide_from_text(text, min, max, out, error);
}

bool unsigned_from_text(std::string_view text, std::uint64_t max, std::uint64_t& out, std::string& error) {
  return integer_text_shape(text, true, error) && wide_from_text<std::uint64_t>(text, 0, max, out, error);
}

// Reads an array into a container known only through its callbacks: add makes a new element and
// returns its address, and element reads into it. On failure the list keeps what was added so far,
// the failed element included.
bool read_list(Reader& r, void* list, void (*clear)(void*), void* (*add)(void*), bool (*element)(Reader&, void*)) {
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  r.advance();
  // Cleared only once the value is known to be an array, so a wrong type leaves the old list as it
  // was.
  clear(list);
  bool first = true, more = false;
  for (std::size_t index = 0;; ++index) {
    if (!r.next_element(first, more)) return false;
    if (!more) break;
    if (!element(r, add(list))) {
      // Records the zero-based index of the element that failed before the error travels up.
      r.note_failed_element(index);
      return false;
    }
  }
  if (!r.end_array()) return false;
  r.leave();
  return true;
}

namespace {

// The value of a one-member enumeration object, already stepped over by the
// enclosing reader: null, or (buffered) an empty object.
bool read_unit_value(Reader& u) {
  auto c = u.peek_nonblank();
  if (c && *c == 'n') return u.read_literal("null");
  if (c && *c == '{' && u.source() == Source::Buffered) {
    // Looks past the brace with a reader of its own; u need not move on, since the enclosing
    // reader has already skipped the value.
    Reader inside(u.text(), u.pos() + 1, u.remaining_depth());
    if (auto k = inside.peek_nonblank(); k && *k == '}') return true;
  }
  return u.invalid_type("unit");
}

// A buffered or tree value: a text, or an object with exactly one member
// (counted before its name is looked at) whose value is the unit.
bool read_enum_value(Reader& r, std::span<const std::string_view> texts, std::size_t& index) {
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  std::string s;
  if (*c == '"') return r.read_string(s) && match_enum(r, texts, s, index);
  if (*c != '{') return r.invalid_type("string or map");
  if (!r.enter()) return false;
  r.advance();
  constexpr const char* kSingleKey = "invalid value: map, expected map with a single key";
  bool first = true, more = false;
  if (!r.next_key(first, more, s)) return false;
  // An empty object is closed first, so a syntax fault there is reported instead of the key count.
  if (!more) return r.end_object() && r.fail(kSingleKey);
  if (!r.read_colon()) return false;
  // Marks the start of the value before r skips it, so it can be judged after the key count and
  // the name. Hence {"a":5,"b":null} fails on its second key, whatever "a" is and holds.
  Reader unit(r.text(), r.pos(), r.remaining_depth());
  SecretScope inherited(unit, r.secret());
  unit.read_like(r);
  if (!r.skip_value()) return false;
  std::string other;
  if (!r.next_key(first, more, other)) return false;
  if (more) return r.fail(kSingleKey);
  if (!r.end_object()) return false;
  r.leave();
  // The name is checked before its value: an unknown name holding 5 is an unknown variant, not a
  // wrong type.
  if (!match_enum(r, texts, s, index)) return false;
  return read_unit_value(unit) || r.fail_with(unit.error());
}

}  // namespace

// Reads an optional enumeration: null and a text that is blank after trimming both succeed with an
// empty index. Otherwise the trimmed text must match, so " tcp " reads as "tcp". The index is
// reset first and stays empty on failure.
bool read_trimmed_enum_index(Reader& r, std::span<const std::string_view> texts,
                             std::optional<std::size_t>& index) {
  index.reset();
  auto c = r.peek_nonblank();
  if (c && *c == 'n') return r.read_literal("null");
  std::string s;
  if (!r.read_string(s)) return false;
  const std::string trimmed(trim_white_space(s));
  if (trimmed.empty()) return true;
  std::size_t i = 0;
  if (!match_enum(r, texts, trimmed, i)) return false;
  index = i;
  return true;
}

// In a document read as it stands: a text, or an object whose one key is
// the text, holding null and closed at once; `{}` and a second key give
// "expected value".
bool read_enum_index(Reader& r, std::span<const std::string_view> texts, std::size_t& index) {
  if (r.source() != Source::Text) return read_enum_value(r, texts, index);
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  std::string s;
  if (*c == '"') return r.read_string(s) && match_enum(r, texts, s, index);
  if (*c != '{') return r.fail_peek("expected value");
  if (!r.enter()) return false;
  r.advance();
  // The name is matched before the colon is read, so an unknown variant is reported even if the
  // rest of the object is broken.
  if (!r.read_string(s, "variant identifier") || !match_enum(r, texts, s, index) || !r.read_colon()) return false;
  auto v = r.peek_nonblank();
  if (v && *v == 'n') {
    if (!r.read_literal("null")) return false;
  } else {
    return r.invalid_type("unit");
  }
  auto e = r.peek_nonblank();
  if (!e) return r.fail_peek("EOF while parsing an object");
  r.advance();
  // The character is stepped over before it is judged, so a comma that would start a second key
  // fails here without that key being read.
  if (*e != '}') return r.fail("expected value");
  r.leave();
  return true;
}

// Matches a bare text without trimming. There is no reader, so the error has no position and
// quotes the text directly.
bool enum_index_from_text(std::string_view text, std::span<const std::string_view> texts, std::size_t& index,
                          std::string& error) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) {
      index = i;
      return true;
    }
  }
  error = "unknown variant " + quote_text(text) + ", " +
          (texts.empty() ? std::string("there are no variants") : "expected " + expected_names(texts));
  return false;
}

std::string ts_enum(TsCollector& c, const std::type_info& type, std::string_view ts_name,
                    std::span<const std::string_view> texts) {
  const std::string name(ts_name);
  // Declared on the first visit only, so a type used in many places yields one declaration.
  if (c.first_visit(std::type_index(type))) c.declare(name, ts_declaration(name, ts_string_union(texts)));
  return name;
}

}  // namespace velmora::json::detail

namespace velmora::json {

// Money is read from a JSON string holding a decimal; a JSON number is refused by read_string. The
// parser's own message becomes the error, and out changes only on success.
bool codec<Cents>::read(Reader& r, Cents& out) {
  std::string text;
  if (!r.read_string(text)) return false;
  auto cents = parse_decimal_cents(text);
  if (!cents) return r.fail(std::move(cents).error());
  out = Cents{*cents};
  return true;
}

boost::json::value codec<Cents>::write(Cents v) { return boost::json::string(format_money_cents(v)); }

bool codec<Cents>::from_text(std::string_view text, Cents& out, std::string& error) {
  auto cents = parse_decimal_cents(text);
  if (!cents) {
    error = std::move(cents).error();
    return false;
  }
  out = Cents{*cents};
  return true;
}

// Accepts just what Cents accepts, with the same errors; the two types differ only in how they are
// written.
bool codec<WideCents>::read(Reader& r, WideCents& out) {
  Cents cents;
  if (!codec<Cents>::read(r, cents)) return false;
  out = WideCents{cents.value};
  return true;
}

boost::json::value codec<WideCents>::write(WideCents v) { return boost::json::string(format_money_wide(v)); }

}  // namespace velmora::json

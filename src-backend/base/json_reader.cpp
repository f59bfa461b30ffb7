/*
 * Walks one cursor over the JSON text, checking syntax while it hands out values, with no token
 * list in between. Value reads skip blanks, look at one byte and pass to private parsers that
 * start at a known place: just inside the opening quote for strings, on the sign or first digit
 * for numbers. Failures go through fail, which keeps the first one, and travel back as false;
 * outputs may then be half written. For a container, callers use enter, step past the bracket,
 * loop on next_element or next_key, then call end_array or end_object and leave.
 */
#include "base/json_reader.hpp"
#include "base/text.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velmora::json {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kRedacted = "<redacted>";

// Gives the shortest text that reads back as the same double. A whole value such as 3 comes out as
// "3", so ".0" is added to show it as floating point; texts with a point or exponent, and "inf"
// and "nan", stay as they are.
std::string format_double(double f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEin") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string display(const DecodeError& error) {
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

std::string display_naming_member(const DecodeError& error) {
  return error.member.empty() ? display(error) : error.member + ": " + display(error);
}

// Called from the innermost member outward, so each call puts its name in front. A failure in
// price_edited of the second item grows from "price_edited" to "[1].price_edited" to
// "items[1].price_edited"; no dot goes before a "[".
void Reader::note_failed_member(std::string_view wire) {
  if (!error_) return;
  std::string& path = error_->member;
  path = std::string(wire) + (path.empty() || path.front() == '[' ? "" : ".") + path;
}

void Reader::note_failed_element(std::size_t index) {
  if (!error_) return;
  std::string& path = error_->member;
  path = "[" + std::to_string(index) + "]" + (path.empty() || path.front() == '[' ? "" : ".") + path;
}

std::string quote_text(std::string_view text) { return "`" + cut_text(text, kMaxQuotedChars) + "`"; }

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// Lowercases ASCII first, so "accessToken" matches through "token". The shorter words must fill a
// whole piece between "_" or "-": "api_key" matches through "key", while "keyword" and "shipping"
// do not, although they contain "key" and "pin".
bool is_secret_member_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view part : {"password", "secret", "token"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  std::string_view rest = lower;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("_-");
    const std::string_view word = rest.substr(0, cut);
    for (std::string_view w : {"passwd", "pin", "code", "key", "hmac", "pwd", "cvv"}) {
      if (word == w) return true;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return false;
}

std::optional<char> Reader::peek_nonblank() {
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

bool Reader::fail(std::string message) {
  // The first error stands, so a later one raised while callers unwind cannot hide the place where
  // reading went wrong.
  if (error_) return false;
  const std::size_t at = std::min(pos_, text_.size());
  DecodeError e{std::move(message), 1, 0, {}};
  for (std::size_t k = 0; k < at; ++k) {
    if (text_[k] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  error_ = std::move(e);
  return false;
}

bool Reader::fail_peek(std::string message) {
  const std::size_t saved = pos_;
  // Moving one byte on makes the column point at the byte being looked at: in "[1 2]" the 2 at
  // offset 3 gives column 4. The step is clamped at the end of the text, and the cursor is put
  // back afterwards.
  pos_ = std::min(pos_ + 1, text_.size());
  fail(std::move(message));
  pos_ = saved;
  return false;
}

bool Reader::enter() {
  // The level that brings the budget to 0 is refused, so a budget of 128 allows 127 open levels.
  // This also bounds the recursion of read_any_depth.
  if (--depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

std::string Reader::found_integer(const Number& n) const {
  if (secret()) return "integer " + std::string(kRedacted);
  return "integer `" + (n.kind == Number::Kind::Signed ? std::to_string(n.i) : std::to_string(n.u)) + "`";
}

std::string Reader::found_number(const Number& n) const {
  if (n.kind != Number::Kind::Float) return found_integer(n);
  if (secret()) return "floating point " + std::string(kRedacted);
  return "floating point `" + format_double(n.f) + "`";
}

std::string Reader::found_string(std::string_view s) const {
  if (secret()) return "string " + std::string(kRedacted);
  std::string out = "string \"";
  // The text is cut before escaping, so the limit counts characters of the value and not the
  // backslashes added here.
  for (char c : cut_text(s, kMaxQuotedChars)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool Reader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // The byte is consumed before it is compared, so the error column falls on the wrong byte:
    // "nulx" fails at column 4.
    const char c = text_[pos_++];
    if (c != expected) return fail("expected ident");
  }
  return true;
}

std::string Reader::shown_variant(std::string_view text) const {
  return secret() && !variants_shown_ ? std::string(kRedacted) : quote_text(text);
}

// Describes a scalar by parsing it, so a malformed one reports its own syntax error instead of a
// type mismatch. The error lands after the scalar: 12 where a string is expected fails at column
// 2. Arrays and objects are named without being read, with the cursor still on the bracket.
bool Reader::invalid_type(std::string_view expected) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n':
      if (!read_literal("null")) return false;
      found = "null";
      break;
    case 't':
      if (!read_literal("true")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!read_literal("false")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      ++pos_;
      if (!parse_string_body(s)) return false;
      found = found_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (*c != '-' && !is_digit(*c)) return fail_peek("expected value");
      Number n;
      if (!parse_number_token(n)) return false;
      found = found_number(n);
    }
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c != '"') return invalid_type(expected);
  ++pos_;
  // Needed because parse_string_body appends; a value of another kind has left by now with out
  // unchanged.
  out.clear();
  return parse_string_body(out);
}

bool Reader::read_bool(bool& out) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == 't') {
    // Set before the remaining letters are checked, so out counts only when the call returns true.
    out = true;
    return read_literal("true");
  }
  if (*c == 'f') {
    out = false;
    return read_literal("false");
  }
  return invalid_type("a boolean");
}

bool Reader::read_number(Number& out, std::string_view expected) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c != '-' && !is_digit(*c)) return invalid_type(expected);
  return parse_number_token(out);
}

// Reads exactly four digits, highest first: "00e9" gives 0xE9. A bad digit is already consumed
// when the error is placed, so the column falls on it.
bool Reader::parse_hex4(std::uint16_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return fail("invalid escape");
    out = static_cast<std::uint16_t>(out * 16 + v);
  }
  return true;
}

// Expects the cursor just after the opening quote and consumes the closing one. Decoded text is
// appended to out; on failure out holds the part read so far.
bool Reader::parse_string_body(std::string& out) {
  for (;;) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char c = text_[pos_];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint16_t u1;
          if (!parse_hex4(u1)) return false;
          // Surrogates are halves of one code point and have no UTF-8 form of their own. A low
          // half is refused when it comes first, and a high half must be followed at once by an
          // escaped low half.
          if (u1 >= 0xDC00 && u1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (u1 >= 0xD800 && u1 <= 0xDBFF) {
            if (pos_ >= text_.size()) return fail("EOF while parsing a string");
            if (text_[pos_] != '\\') return fail("unexpected end of hex escape");
            ++pos_;
            if (pos_ >= text_.size()) return fail("EOF while parsing a string");
            if (text_[pos_++] != 'u') return fail("unexpected end of hex escape");
            std::uint16_t u2;
            if (!parse_hex4(u2)) return false;
            if (u2 < 0xDC00 || u2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((std::uint32_t(u1) - 0xD800) << 10) + (u2 - 0xDC00));
          } else {
            append_utf8(out, u1);
          }
          break;
        }
        default: return fail("invalid escape");
      }
      continue;
    }
    if (b < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (b < 0x80) {
      out += c;
      ++pos_;
      continue;
    }
    // A negative length is handled as a character cut off by the end of the text, and zero as
    // invalid bytes. Otherwise the whole sequence is copied unchanged.
    const int len = utf8_sequence_length(text_.substr(pos_));
    if (len < 0) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    if (len == 0) {
      ++pos_;
      return fail("invalid unicode code point");
    }
    out.append(text_.substr(pos_, len));
    pos_ += len;
  }
}

// The cursor must be on "-" or a digit. The grammar is checked by hand because strtod accepts more
// than JSON does, such as "0x10" or "inf"; strtod then sees a token already known to be well
// formed.
bool Reader::parse_number_token(Number& out) {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
    if (pos_ < text_.size()) ++pos_;
    return fail("invalid number");
  }
  std::uint64_t mag = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Tests whether mag * 10 + d still fits before computing it: after 1844674407370955161 a 5
      // fits and a 6 does not. Once set, the flag makes the token a double and mag goes unused,
      // but scanning continues to find the token's end.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      mag = mag * 10 + d;
      ++pos_;
    }
  }
  bool is_float = overflow;
  // At least one digit must follow the point and the exponent, so "1." and "1e+" are refused.
  auto digits = [&]() {
    if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  };
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (!digits()) return false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  if (!is_float) {
    if (!negative) {
      out = Number{Number::Kind::Unsigned, mag, 0, 0};
      return true;
    }
    // The magnitude may reach 2^63, so -9223372036854775808 stays an integer, and subtracting as
    // unsigned avoids signed overflow. "-0" goes on to the double path, which keeps its sign, as
    // do integers below that minimum.
    if (mag != 0 && mag <= (std::uint64_t(1) << 63)) {
      out = Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - mag), 0};
      return true;
    }
  }
  // strtod needs a terminated string, while text_ is a view that runs on past the token.
  const std::string token(text_.substr(start, pos_ - start));
  const double f = std::strtod(token.c_str(), nullptr);
  // Refuses values too large for a double, such as 1e400.
  if (std::isinf(f)) return fail("number out of range");
  out = Number{Number::Kind::Float, 0, 0, f};
  return true;
}

bool Reader::next_element(bool& first, bool& has_next) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a list");
  // The bracket stays unconsumed for end_array. A comma before the first element is not caught
  // here: "[,1]" fails in the reader of the element.
  if (*c == ']') {
    has_next = false;
    return true;
  }
  if (first) {
    first = false;
    has_next = true;
    return true;
  }
  if (*c != ',') return fail_peek("expected `,` or `]`");
  ++pos_;
  c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == ']') return fail_peek("trailing comma");
  has_next = true;
  return true;
}

bool Reader::next_key(bool& first, bool& has_next, std::string& key) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c == '}') {
    has_next = false;
    return true;
  }
  // A comma before the first key takes the next branch instead and is refused below as "key must
  // be a string".
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_nonblank();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == '}') return fail_peek("trailing comma");
  if (*c != '"') return fail_peek("key must be a string");
  ++pos_;
  key.clear();
  if (!parse_string_body(key)) return false;
  has_next = true;
  return true;
}

bool Reader::read_colon() {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

bool Reader::end_array() {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    return true;
  }
  // Matters to a caller that stops before next_element reports the end. Looking past the comma
  // tells "[1,]" from a list with further elements.
  if (*c == ',') {
    ++pos_;
    auto d = peek_nonblank();
    if (d && *d == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

bool Reader::end_object() {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c == '}') {
    ++pos_;
    return true;
  }
  if (*c == ',') return fail_peek("trailing comma");
  return fail_peek("trailing characters");
}

bool Reader::end_document() {
  if (peek_nonblank()) return fail_peek("trailing characters");
  return true;
}

bool Reader::read_any(boost::json::value& out) { return read_any_depth(out); }

// Builds a tree and drops it, so a skipped value obeys the same rules as one that is read,
// including the nesting limit and the refusal of repeated names.
bool Reader::skip_value() {
  boost::json::value scratch;
  return read_any_depth(scratch);
}

bool Reader::read_any_depth(boost::json::value& out) {
  auto c = peek_nonblank();
  if (!c) return fail_peek("EOF while parsing a value");
  switch (*c) {
    case 'n':
      out = nullptr;
      return read_literal("null");
    case 't':
      out = true;
      return read_literal("true");
    case 'f':
      out = false;
      return read_literal("false");
    case '"': {
      std::string s;
      ++pos_;
      if (!parse_string_body(s)) return false;
      out = boost::json::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++pos_;
      boost::json::array arr;
      bool first = true, more = false;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        // The element is filled in place. The reference stays valid because arr does not grow
        // until the call returns.
        if (!read_any_depth(arr.emplace_back(nullptr))) return false;
      }
      if (!end_array()) return false;
      leave();
      out = std::move(arr);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ++pos_;
      boost::json::object obj;
      bool first = true, more = false;
      std::string key;
      for (;;) {
        if (!next_key(first, more, key)) return false;
        if (!more) break;
        // Without this check emplace would keep the first value and silently drop the later one.
        // The error is placed just after the repeated name, before its value is read.
        if (obj.contains(key)) return fail("duplicate field " + quote_text(key));
        if (!read_colon()) return false;
        boost::json::value v;
        if (!read_any_depth(v)) return false;
        obj.emplace(key, std::move(v));
      }
      if (!end_object()) return false;
      leave();
      out = std::move(obj);
      return true;
    }
    default: {
      if (*c != '-' && !is_digit(*c)) return fail_peek("expected value");
      Number n;
      if (!parse_number_token(n)) return false;
      // Integers keep their 64-bit type in the tree, so large ones are not rounded to a double.
      if (n.kind == Number::Kind::Unsigned) out = n.u;
      else if (n.kind == Number::Kind::Signed) out = n.i;
      else out = n.f;
      return true;
    }
  }
}

}  // namespace velmora::json

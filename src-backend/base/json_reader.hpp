#pragma once

// Strict JSON reader: a byte cursor over one document that the typed decoders
// (base/json_codec.hpp) drive token by token, straight into records.
//
// Every failure is kept as a DecodeError (message, line, column); its display
// text is "<message> at line <L> column <C>". Lines count from 1; columns
// count bytes from the start of the line, so an empty document fails with
// "EOF while parsing a value at line 1 column 0".
//
// Blanks are space, tab, line feed and carriage return (no byte-order mark).
// Objects and arrays may be open at most 127 at once ("recursion limit
// exceeded" for the 128th). Texts must be valid UTF-8; escapes are decoded
// and surrogate pairs joined.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::json {

struct DecodeError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  // The record member the failure is in, from the outermost value
  // ("items[1].price_edited"); empty for the value itself.
  std::string member;
};

// "<message> at line <L> column <C>".
std::string display(const DecodeError& error);
// "<member>: " before display(error) when the failure is in a member.
std::string display_naming_member(const DecodeError& error);

// A number token as read: a non-negative integer that fits 64 bits unsigned,
// a negative one that fits 64 bits signed, or anything else as a double
// ("-0", fractions, exponents, larger integers).
struct Number {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Longest text (code points) an error quotes whole; longer ones are cut and
// their byte length noted.
inline constexpr std::size_t kMaxQuotedChars = 200;

// "`text`", with a long text cut as kMaxQuotedChars says.
std::string quote_text(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);


// True for member names that hold secrets (password, pin, code, key, token,
// secret as a word of a snake-case name, or "password"/"secret"/"token"
// anywhere); values read under such a member are never quoted in errors.
bool is_secret_member_name(std::string_view name);

// Where the value being read comes from, for the few forms and texts that
// differ (array forms that run long, enumerations):
//   Text     a document read as it stands (the default);
//   Buffered a member of a tagged record read again from its held-back text
//            (a unit variant may then also be an empty object);
//   Tree     a value its caller had parsed into a tree first.
enum class Source { Text, Buffered, Tree };

class Reader {
 public:
  static constexpr int kDepthBudget = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // A reader over the same text starting at `pos` with the given depth
  // budget, for values that were skipped and are read later.
  Reader(std::string_view text, std::size_t pos, int remaining_depth)
      : text_(text), pos_(pos), depth_(remaining_depth) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  int remaining_depth() const { return depth_; }

  // Skips blanks; the next byte, or nullopt at the end.
  std::optional<char> peek_nonblank();
  void advance() { ++pos_; }

  // Errors. `fail` places the error at the cursor, `fail_peek` on the byte
  // after it (the byte being looked at). Both return false for chaining.
  bool fail(std::string message);
  bool fail_peek(std::string message);
  // Takes an error found by another reader over the same text.
  bool fail_with(const DecodeError& error) {
    if (!error_) error_ = error;
    return false;
  }
  bool failed() const { return error_.has_value(); }
  const DecodeError& error() const { return *error_; }
  // After a failure inside a member or element, the enclosing record or
  // list puts its member name or index in front of the error's path.
  void note_failed_member(std::string_view wire);
  void note_failed_element(std::size_t index);

  // Takes one unit of the nesting budget before `[` or `{` is consumed.
  bool enter();
  void leave() { ++depth_; }

  // Values. Each skips blanks first and gives "EOF while parsing a value" at
  // the end; a value of another kind gives "invalid type: <found>, expected
  // <expected>".
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(bool& out);
  bool read_number(Number& out, std::string_view expected);
  // Reads a literal whose first byte has been seen but not consumed.
  bool read_literal(std::string_view word);
  // Reads any value into a tree (repeated member names refused).
  bool read_any(boost::json::value& out);
  // Checks and steps over one value of any kind.
  bool skip_value();

  // Refuses the value at the cursor with "invalid type: <found>, expected
  // <expected>", reading scalars to describe them.
  bool invalid_type(std::string_view expected);

  // Separators of arrays and objects: whether another element or member
  // follows (after `first`, a `,` is required).
  bool next_element(bool& first, bool& has_next);
  // Next key of an object; has_next false at `}` (not consumed).
  bool next_key(bool& first, bool& has_next, std::string& key);
  bool read_colon();
  // Closing brackets after the last element or member.
  bool end_array();
  bool end_object();
  // Only blanks may remain.
  bool end_document();

  Source source() const { return source_; }
  void set_source(Source source) { source_ = source; }
  // A reader over part of the same text takes the source and quoting of
  // the one it reads for.
  void read_like(const Reader& other) {
    source_ = other.source_;
    variants_shown_ = other.variants_shown_;
  }

  // While set, errors never quote the value read.
  bool secret() const { return secret_ > 0; }
  // Unknown enumeration and tag texts are quoted even while values are not
  // (documents kept unquoted as a whole rather than for a secret member).
  void show_variant_texts(bool on) { variants_shown_ = on; }
  // How an error shows an unknown enumeration or tag text.
  std::string shown_variant(std::string_view text) const;
  void push_secret(bool on) { secret_ += on ? 1 : 0; }
  void pop_secret(bool on) { secret_ -= on ? 1 : 0; }

  // Found-value texts for "invalid type"/"invalid value" errors.
  std::string found_integer(const Number& n) const;
  std::string found_number(const Number& n) const;
  std::string found_string(std::string_view s) const;

 private:
  bool parse_number_token(Number& out);
  bool parse_string_body(std::string& out);
  bool parse_hex4(std::uint16_t& out);
  bool read_any_depth(boost::json::value& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kDepthBudget;
  int secret_ = 0;
  Source source_ = Source::Text;
  bool variants_shown_ = false;
  std::optional<DecodeError> error_;
};

// Sets the secret flag of a reader for one scope.
class SecretScope {
 public:
  SecretScope(Reader& r, bool on) : r_(r), on_(on) { r_.push_secret(on_); }
  ~SecretScope() { r_.pop_secret(on_); }
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  Reader& r_;
  bool on_;
};

// Sets the source of a reader for one scope.
class SourceScope {
 public:
  SourceScope(Reader& r, Source source) : r_(r), was_(r.source()) { r_.set_source(source); }
  ~SourceScope() { r_.set_source(was_); }
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  Reader& r_;
  Source was_;
};

}  // namespace velmora::json

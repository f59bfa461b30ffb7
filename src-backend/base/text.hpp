#pragma once

// Unicode text helpers: trimming, case mapping, counting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http_fields_fwd.hpp"

namespace velmora {

// True for characters of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space from both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Counts Unicode scalar values of a UTF-8 text (an invalid byte counts one).
std::size_t count_code_points(std::string_view text);

// The text when it has at most `max_code_points` code points; otherwise its
// first `max_code_points` followed by "... (N bytes)" with its whole length.
std::string cut_text(std::string_view text, std::size_t max_code_points);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The UTF-8 sequence at s[0] (a byte >= 0x80): its length when well-formed,
// 0 when the bytes go wrong, -1 when the text ends inside it. `subpart` gets
// the bytes to skip: the sequence, or the maximal invalid subpart.
int utf8_sequence_length(std::string_view s, std::size_t* subpart = nullptr);

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
std::string replace_invalid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Copy of the text with every occurrence of `ch` replaced by `replacement`.
std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement);

// Escapes & < > " ' for generated HTML (&amp; &lt; &gt; &quot; &#039;).
std::string escape_html(std::string_view text);

// INVALID_INPUT unless the text has at most `max_utf16_units` UTF-16 code
// units and no character below U+0020 nor U+007F.
Result<void> validate_text_field(std::string_view text, std::string_view field_name,
                                 std::size_t max_utf16_units);

// Bounds of short texts taken from requests, in UTF-16 code units.
inline constexpr std::size_t kNameMaxLength = 120;         // shops, locations, terminals, people
inline constexpr std::size_t kAccountNameMaxLength = 64;   // sign-in account names
inline constexpr std::size_t kDeviceIdMaxLength = 128;
inline constexpr std::size_t kKeywordMaxLength = 120;      // list search keywords
inline constexpr std::size_t kNoteMaxLength = 1000;        // notes, addresses, descriptions

// INVALID_INPUT "{member} is too long" beyond `max_utf16_units`.
Result<void> check_text_length(std::string_view text, std::string_view member, std::size_t max_utf16_units);
// The same, then INVALID_INPUT "{member} contains a control character" for a
// character below U+0020, U+007F or invalid UTF-8.
Result<void> check_name_text(std::string_view text, std::string_view member, std::size_t max_utf16_units);

struct Pagination {
  std::int64_t page = 1;
  std::int64_t page_size = 0;
  friend bool operator==(const Pagination&, const Pagination&) = default;
};

// Fills absent values (page 1, `default_page_size`) and checks the ranges.
Result<Pagination> validate_pagination(std::optional<std::int64_t> page,
                                       std::optional<std::int64_t> page_size,
                                       std::int64_t default_page_size, std::int64_t max_page_size);

// Letters, digits, "-._~" and the bytes of `also_plain` as they are; every
// other byte as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view also_plain = {});

// "%XX" escapes decoded (a "%" not followed by two hex digits is kept), "+"
// as a space when `plus_as_space` (form encoding); bytes as they come out.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// The first value of a header, percent-decoded when that gives UTF-8; no text
// when absent or holding bytes other than tab and 0x20..0x7E.
std::optional<std::string> header_text_value(std::string_view raw_value);
std::optional<std::string> header_text_value(const boost::beast::http::fields& headers,
                                             std::string_view name);

// Keeps digits (full-width ones as ASCII) and a leading "+"; no text
// when no digit is left.
std::optional<std::string> normalize_phone_number(std::optional<std::string_view> text);

// Trimmed copy, or nothing when absent or blank.
std::optional<std::string> optional_trimmed_text(std::optional<std::string_view> text);

// Trim, then full Unicode lower/upper-case mapping (root locale).
std::string trim_lowercase(std::string_view text);
std::string trim_lowercase_owned(const std::string& text);
std::string trim_uppercase(std::string_view text);

// ASCII letters (upper-cased) and digits of the text, in order.
std::string keep_alnum_uppercase(std::string_view text);

}  // namespace velmora

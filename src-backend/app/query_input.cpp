/*
 * Turns raw query text into name and value pairs of valid UTF-8, and a page number into a row
 * offset. Pairs are split before they are decoded, so an escaped "&" or "=" stays inside its name
 * or value. The UTF-8 repair comes last, because percent escapes can produce any byte.
 */
#include "app/query_input.hpp"

#include "fixed/json_reader.hpp"

namespace velmora::app {
namespace {

// Gives -1 for anything but a hex digit, so callers test the sign before they use the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes and "+" decoded; a malformed escape stays as written.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // For "%2B" this is 2 * 16 + 11 = 43, a "+" that goes straight to the output and is not read
      // again as a space.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Invalid UTF-8 sequences replaced by U+FFFD, one per bad byte.
std::string replace_invalid_utf8(const std::string& text) {
  if (json::valid_utf8(text)) return text;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits claim a length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // or 0xFF claims none and gets 0. The claim is then checked against the remaining text and the
    // validator.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len > 0 && i + len <= text.size() && json::valid_utf8(std::string_view(text).substr(i, len))) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte keeps good text after a broken lead: E2 41 becomes U+FFFD and
      // then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

QueryPairs parse_query_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    // Without a "&" the position is npos, and substr then takes all that is left.
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(replace_invalid_utf8(form_decode(name)), replace_invalid_utf8(form_decode(value)));
  }
  return pairs;
}

Result<std::uint64_t> checked_page_offset(std::int64_t page, std::int64_t page_size) {
  if (page < 1) return new_app_error(errc::INVALID_INPUT, "page must be greater than zero");
  if (page_size < 1) return new_app_error(errc::INVALID_INPUT, "page_size must be greater than zero");
  std::int64_t offset = 0;
  // The range checks above keep page - 1 from underflowing and the product from being negative, so
  // the cast below keeps its value. Page 3 of size 20 gives 40.
  if (__builtin_mul_overflow(page - 1, page_size, &offset)) {
    return new_app_error(errc::INVALID_INPUT, "page is out of range");
  }
  return static_cast<std::uint64_t>(offset);
}

}  // namespace velmora::app

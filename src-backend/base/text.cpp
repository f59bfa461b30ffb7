/*
 * Trims, measures, validates, escapes and re-encodes UTF-8 text, keeping no state between calls.
 * Functions that need whole characters mostly walk the text with next_code_point, whose negative
 * result marks an invalid sequence; each caller decides what that means, so trimming stops,
 * measure_text sets its flag and is_valid_utf8 fails. The field length checks share measure_text
 * and count UTF-16 units, while count_code_points and cut_text count code points. Loops that look
 * for ASCII go byte by byte, which can't hit the middle of a longer character, whose bytes are all
 * 0x80 or above.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <boost/beast/http/fields.hpp>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmora {
namespace {

// Decodes the code point at `i` (advancing it); negative for an invalid sequence.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  // ICU's macros index with int32_t, so a text must be shorter than 2^31 bytes, and `i` must lie
  // inside it.
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  // Moves on by at least one byte even for an invalid sequence, which is what lets the callers'
  // loops end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit; percent_decode relies on the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string map_case(std::string_view text, bool upper) {
  // ASCII text: the root locale maps only a-z and A-Z.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The mapping can change the length ("ß" becomes "SS" in upper case), so it can't be done in
  // place. Invalid UTF-8 turns into U+FFFD in this conversion.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (upper) {
    // The root locale keeps the result independent of the host's language; Turkish rules, for one,
    // would map "i" to a dotted capital.
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// The result is a view into the caller's buffer and lives no longer than it. A blank text moves
// `begin` to the end, so the second loop is skipped and the view is empty.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    UChar32 c = next_code_point(text, next);
    // An invalid sequence counts as content: the loop stops before `begin` passes it.
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c;
    // Steps back over one whole code point, with `begin` as the limit, so it can't run into the
    // part already trimmed.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), pos, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
  return n;
}

// With a limit of 2, "héllo" is cut after 3 bytes and gives "hé... (6 bytes)"; a character is
// never split. The suffix comes on top of the limit.
std::string cut_text(std::string_view text, std::size_t max_code_points) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < max_code_points; ++n) next_code_point(text, end);
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool is_valid_utf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    // Plain ASCII is valid as it stands: eight bytes at a time, then one.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // The mask picks the top bit of each of the eight bytes, so byte order doesn't matter; a set
      // bit leaves the word to the slower path below.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The word loop may have reached the end, hence the repeated bounds checks.
    if (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
    } else if (i < size && next_code_point(bytes, i) < 0) {
      return false;
    }
  }
  return true;
}

std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ch) {
      out.append(replacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escape_html(std::string_view text) {
  // "&" has to go first: later it would also hit the entities just written and turn "&lt;" into
  // "&amp;lt;".
  std::string out = replace_char_with_text(text, '&', "&amp;");
  out = replace_char_with_text(out, '<', "&lt;");
  out = replace_char_with_text(out, '>', "&gt;");
  out = replace_char_with_text(out, '"', "&quot;");
  return replace_char_with_text(out, '\'', "&#039;");
}

namespace {

struct TextMeasure {
  std::size_t utf16_units = 0;
  bool control = false;  // a C0 control, DEL or an invalid sequence
};

TextMeasure measure_text(std::string_view text) {
  TextMeasure m;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = next_code_point(text, i);
    // Code points above U+FFFF take a surrogate pair, so U+1F600 counts 2; an invalid sequence
    // counts 1.
    m.utf16_units += c > 0xFFFF ? 2 : 1;
    m.control = m.control || c < 0x20 || c == 0x7F;  // an invalid sequence (c < 0) counts too
  }
  return m;
}

}  // namespace

// Tab and line breaks count as control characters, so multi-line text is refused. Both failures
// share one message.
Result<void> validate_text_field(std::string_view text, std::string_view field_name,
                                 std::size_t max_utf16_units) {
  TextMeasure m = measure_text(text);
  if (m.control || m.utf16_units > max_utf16_units) {
    return new_app_error(errc::INVALID_INPUT,
                         std::string(field_name) + " has an invalid length or control character");
  }
  return {};
}

// Checks length only; line breaks and invalid bytes pass. With a limit of 120, 100 times "é" is
// 200 bytes, so it is counted and passes with 100 units.
Result<void> check_text_length(std::string_view text, std::string_view member, std::size_t max_utf16_units) {
  // UTF-16 units never outnumber UTF-8 bytes: most texts need no counting.
  if (text.size() <= max_utf16_units || measure_text(text).utf16_units <= max_utf16_units) return {};
  return new_app_error(errc::INVALID_INPUT, std::string(member) + " is too long");
}

// Length is tested first, so a text that breaks both rules is reported as too long.
Result<void> check_name_text(std::string_view text, std::string_view member, std::size_t max_utf16_units) {
  TextMeasure m = measure_text(text);
  if (m.utf16_units > max_utf16_units) return new_app_error(errc::INVALID_INPUT, std::string(member) + " is too long");
  if (m.control) return new_app_error(errc::INVALID_INPUT, std::string(member) + " contains a control character");
  return {};
}

Result<Pagination> validate_pagination(std::optional<std::int64_t> page,
                                       std::optional<std::int64_t> page_size,
                                       std::int64_t default_page_size, std::int64_t max_page_size) {
  // Defaults are filled in before the checks, so a default page size above the maximum is refused
  // as well.
  Pagination p{page.value_or(1), page_size.value_or(default_page_size)};
  if (p.page < 1) return new_app_error(errc::INVALID_INPUT, "page must be greater than zero");
  if (p.page_size < 1 || p.page_size > max_page_size) {
    return new_app_error(errc::INVALID_INPUT,
                         "page_size must be between 1 and " + std::to_string(max_page_size));
  }
  return p;
}

std::string percent_encode(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // As a signed char, a byte from 0x80 up would be negative and `c >> 4` would index outside
    // kHex. "é" (C3 A9) becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || also_plain.find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested on the raw text, so an escaped plus ("%2B") still decodes to "+".
    if (plus_as_space && c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". Skipping both digits means output is never decoded
      // again: "%2541" becomes "%41".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> header_text_value(std::string_view raw) {
  // The byte check applies to the raw value, before escapes are decoded.
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::string decoded = percent_decode(raw);
  if (is_valid_utf8(decoded)) return decoded;
  // Escapes that don't form UTF-8 are left as written: "%FF" comes back as "%FF".
  return std::string(raw);
}

std::optional<std::string> header_text_value(const boost::beast::http::fields& headers,
                                             std::string_view name) {
  // Beast matches header names without regard to case.
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return std::nullopt;
  auto value = it->value();
  return header_text_value(std::string_view(value.data(), value.size()));
}

std::optional<std::string> normalize_phone_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string out;
  bool has_digit = false;
  for (std::size_t i = 0; i < text->size();) {
    UChar32 c = next_code_point(*text, i);
    if (c >= '0' && c <= '9') {
      out.push_back(static_cast<char>(c));
      has_digit = true;
    } else if (c >= 0xFF10 && c <= 0xFF19) {
      // U+FF13, the full-width 3, is 3 above U+FF10 and becomes "3".
      out.push_back(static_cast<char>('0' + (c - 0xFF10)));
      has_digit = true;
    } else if ((c == '+' || c == 0xFF0B) && out.empty()) {
      out.push_back('+');
    }
  }
  if (!has_digit) return std::nullopt;
  return out;
}

std::optional<std::string> optional_trimmed_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string trim_lowercase(std::string_view text) { return map_case(trim_white_space(text), false); }

std::string trim_lowercase_owned(const std::string& text) { return trim_lowercase(text); }

std::string trim_uppercase(std::string_view text) { return map_case(trim_white_space(text), true); }

// Bytes outside ASCII are dropped, not transliterated: "é-12b" gives "12B".
std::string keep_alnum_uppercase(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || is_ascii_digit(c)) {
      out.push_back(c);
    }
  }
  return out;
}

// The caller must pass a scalar value, as surrogates and values above U+10FFFF aren't checked.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `s` must not be empty. An ASCII first byte returns 0 like an invalid one, so callers handle
// ASCII beforehand.
int utf8_sequence_length(std::string_view s, std::size_t* subpart) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  int len = 0;
  // Bounds of the second byte, narrowed for four lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    if (subpart) *subpart = 1;
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // Set before byte k is tested, so on failure it holds the count of bytes that fitted. For E2
    // 82 41 it ends at 2, and 41 is read again as a character of its own.
    if (subpart) *subpart = static_cast<std::size_t>(k);
    if (static_cast<std::size_t>(k) >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  if (subpart) *subpart = static_cast<std::size_t>(len);
  return len;
}

std::string replace_invalid_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      out += in[i++];
      continue;
    }
    std::size_t subpart = 1;
    const int len = utf8_sequence_length(in.substr(i), &subpart);
    if (len > 0) {
      out.append(in.substr(i, static_cast<std::size_t>(len)));
    } else {
      out += kReplacement;
    }
    // `subpart` is at least 1, so the loop always advances. A sequence cut off by the end of the
    // text also becomes a single U+FFFD.
    i += subpart;
  }
  return out;
}

}  // namespace velmora

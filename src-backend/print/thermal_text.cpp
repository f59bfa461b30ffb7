/*
 * Cleans, measures, pads and wraps text for a printer that works in fixed columns. Widths are
 * counted on decoded characters, not bytes, and a character may take two columns, so the padding
 * and wrapping functions all measure through thermal_char_columns. Text enters and leaves as
 * UTF-8, and wrapping works on UTF-32 in between so that a cut cannot fall inside a character.
 */
#include "print/thermal_text.hpp"

#include "base/text.hpp"
#include "print/charset.hpp"

namespace velmora::print {
namespace {

unsigned columns_of(std::u32string_view text) {
  unsigned n = 0;
  for (char32_t c : text) n += thermal_char_columns(c);
  return n;
}

// Also true for an empty text, which wrap_thermal_text relies on before its first word.
bool blank(std::u32string_view text) {
  for (char32_t c : text)
    if (!is_unicode_white_space(c)) return false;
  return true;
}

}  // namespace

std::string sanitize_thermal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    // Line breaks and tabs are below 0x20 as well and become "?", so text must be split into lines
    // beforehand.
    if (c < 0x20 || c == 0x7F)
      out.push_back('?');  // device commands (ESC, GS, DLE, ...) never reach the printer
    else if (c < 0x80 || windows_1252_byte(c) || gbk_bytes(c))
      append_utf8(out, c);
    else
      out.push_back('?');
  }
  return out;
}

unsigned thermal_text_columns(std::string_view text) { return columns_of(decode_utf8(text)); }

std::string pad_thermal_left(std::string_view text, unsigned width) {
  unsigned cols = thermal_text_columns(text);
  // Returning early also keeps the unsigned subtraction below from wrapping around. Padding "中" to
  // 5 columns adds 3 spaces.
  if (cols >= width) return std::string(text);
  return std::string(width - cols, ' ').append(text);
}

std::string pad_thermal_right(std::string_view text, unsigned width) {
  unsigned cols = thermal_text_columns(text);
  std::string out(text);
  if (cols < width) out.append(width - cols, ' ');
  return out;
}

// Fills lines greedily, with first_width for the first line and next_width for the rest. "ab cd
// ef" at width 5 gives "ab cd" and "ef". An empty text gives no lines, while a text of spaces that
// fits gives one.
std::vector<std::string> wrap_thermal_text(std::string_view text, unsigned first_width,
                                           unsigned next_width) {
  const std::u32string all = decode_utf8(text);
  std::size_t indent_len = 0;
  while (indent_len < all.size() && all[indent_len] == U' ') ++indent_len;
  const std::u32string indent = all.substr(0, indent_len);

  std::vector<std::u32string> words;
  {
    std::u32string_view rest = std::u32string_view(all).substr(indent_len);
    std::size_t start = 0;
    for (;;) {
      std::size_t sp = rest.find(U' ', start);
      if (sp == std::u32string_view::npos) {
        words.emplace_back(rest.substr(start));
        break;
      }
      // Neighbouring spaces produce empty words, and joining these again with one space each keeps
      // the original spacing within a line.
      words.emplace_back(rest.substr(start, sp - start));
      start = sp + 1;
    }
  }

  std::vector<std::string> lines;
  // Evaluated anew on each call, because the first pushed line switches the width.
  auto limit = [&] { return lines.empty() ? first_width : next_width; };
  std::u32string current;
  bool first_word = true;
  for (const auto& word : words) {
    std::u32string candidate = first_word ? indent + word : current + U' ' + word;
    first_word = false;
    if (columns_of(candidate) <= limit()) {
      current = std::move(candidate);
      continue;
    }
    // Skips the empty or blank line that would otherwise come out when a long word follows nothing
    // but spaces.
    if (!blank(current)) lines.push_back(encode_utf8(current));
    current = indent + word;
    // A word too long for a line is cut by columns: "abcdefgh" with widths 3 and 4 gives "abc",
    // "defg" and "h". The last piece stays in current, so the next word can still join it.
    while (!current.empty() && columns_of(current) > limit()) {
      const unsigned lim = limit();
      std::size_t cut = 0;
      unsigned cols = 0;
      while (cut < current.size() && cols + thermal_char_columns(current[cut]) <= lim)
        cols += thermal_char_columns(current[cut++]);
      // Takes one character even if it is wider than the limit, such as a double-width one at
      // width 1; otherwise the loop would not end.
      if (cut == 0) cut = 1;
      lines.push_back(encode_utf8(std::u32string_view(current).substr(0, cut)));
      current.erase(0, cut);
    }
  }
  if (!current.empty()) lines.push_back(encode_utf8(current));
  return lines;
}

}  // namespace velmora::print

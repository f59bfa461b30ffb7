/*
 * Orders text ignoring letter case and with embedded numbers ranked by value, by lowering both
 * sides the same way and then walking their UTF-8 bytes together.
 */
#include "database/natural_collation.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

namespace velmora::db {
namespace {

std::string lower_utf8(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int sign(long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

std::string natural_nocase_key(std::string_view text) { return lower_utf8(text); }

int compare_natural_nocase(std::string_view a, std::string_view b) {
  return compare_natural_keys(lower_utf8(a), lower_utf8(b));
}

int compare_natural_keys(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[j]);
    if (is_digit(ca) && is_digit(cb)) {
      std::size_t ea = i;
      while (ea < a.size() && is_digit(static_cast<unsigned char>(a[ea]))) ++ea;
      std::size_t eb = j;
      while (eb < b.size() && is_digit(static_cast<unsigned char>(b[eb]))) ++eb;
      std::size_t sa = i;
      while (sa < ea && a[sa] == '0') ++sa;
      std::size_t sb = j;
      while (sb < eb && b[sb] == '0') ++sb;
      // Past the leading zeros, the run with more digits is the larger number, so nothing is
      // converted or can overflow: 9 against 10 is one digit against two.
      std::size_t la = ea - sa;
      std::size_t lb = eb - sb;
      if (la != lb) return la < lb ? -1 : 1;
      int c = a.substr(sa, la).compare(b.substr(sb, lb));
      if (c != 0) return sign(c);
      // Equal values still differ by their zeros, 7 before 07, so only identical keys compare as
      // 0.
      if (ea - i != eb - j) return (ea - i) < (eb - j) ? -1 : 1;
      i = ea;
      j = eb;
      continue;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace velmora::db

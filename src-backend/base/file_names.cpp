/*
 * Reduces UTF-8 names to ASCII byte by byte and returns the shared range-failure texts as owned
 * strings.
 */
#include "base/file_names.hpp"

#include "base/money.hpp"

namespace velmora {

void ascii_file_name_fallback(std::string_view name, std::string& out) {
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // A two-byte "é" (C3 A9) gives one "_": C3 starts the character, and A9, a continuation byte,
    // adds nothing.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out.push_back(ch);
    } else if ((c & 0xC0) != 0x80) {  // one "_" per character, not per byte
      out.push_back('_');
    }
  }
}

std::string money_ratio_out_of_range() { return std::string(kRatioOutOfRange); }
std::string decimal_out_of_range() { return std::string(kDecimalOutOfRange); }

}  // namespace velmora

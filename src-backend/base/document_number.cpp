/*
 * Shortens a document number to its last two dash-separated parts; with fewer than two dashes the
 * trimmed number comes back whole.
 */
#include "base/document_number.hpp"

#include "base/text.hpp"

namespace velmora {

std::string short_document_number(std::string_view number) {
  auto text = trim_white_space(number);
  auto last = text.rfind('-');
  // With its last dash at 0, last - 1 would wrap to npos and the next search would find that same
  // dash again.
  if (last == std::string_view::npos || last == 0) return std::string(text);
  auto before = text.rfind('-', last - 1);
  if (before == std::string_view::npos) return std::string(text);
  return std::string(text.substr(before + 1));
}

}  // namespace velmora

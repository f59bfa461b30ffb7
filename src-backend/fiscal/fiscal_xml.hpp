#pragma once

// Text helpers of the fiscal XML writers and readers: escapers, the
// unescaper, the textual element reader and the element locator.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora::fiscal {

// & < > " ' as entities; characters XML 1.0 forbids (C0 controls other than
// tab, LF and CR; U+FFFE, U+FFFF) are dropped.
std::string escape_xml_text(std::string_view text);

// & < > and CR (as "&#xD;") for canonical text nodes; forbidden characters
// dropped as above.
std::string escape_c14n_text(std::string_view text);

// The five named entities back, "&amp;" last; other references unchanged.
std::string unescape_xml_text(std::string_view text);

// The trimmed text of the first <name>...</name>, else the text after the
// first ":name>" up to the next "<"; none when neither is there. Entities
// stay as written.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name);

// Byte ranges [start, end) of the whole elements (start tag to end tag) whose
// local name is `local_name`, in document order; elements inside a match are
// not reported, empty-element tags never. A document that is not well-formed
// XML gives "invalid fiscal XML: " and the parser's description.
TextResult<std::vector<std::pair<std::size_t, std::size_t>>> find_xml_elements(std::string_view xml,
                                                                               std::string_view local_name);
// The same scan over a text already found well-formed (no parse first).
std::vector<std::pair<std::size_t, std::size_t>> scan_xml_elements(std::string_view xml, std::string_view local_name);

}  // namespace velmora::fiscal

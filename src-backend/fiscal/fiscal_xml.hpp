#pragma once

// Text helpers of the fiscal XML writers and readers: escapers, the
// unescaper and the textual element reader.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace velmora::fiscal

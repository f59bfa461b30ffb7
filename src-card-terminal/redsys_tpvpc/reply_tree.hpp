#pragma once

// Reading of the vendor library's XML replies into a small element tree, and
// the lookup of named values in it. The reader is deliberately lenient: an
// end tag closes the innermost open element whatever its name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::card_terminal::redsys_tpvpc {

struct ReplyElement {
  std::string name;  // local name, without any prefix
  std::string text;  // own character data, references kept as written
  std::vector<ReplyElement> children;
};

// Reads a reply (UTF-8 text). The unnamed root holds the top-level elements;
// nothing when the reply is not readable.
std::optional<ReplyElement> parse_reply_tree(std::string_view reply);

// The element's own text with references resolved and white space
// collapsed; nothing when empty or when a reference cannot be resolved.
std::optional<std::string> element_text(const ReplyElement& element);

// Usable text of the first element of that name below `element`, depth
// first, passing over `Literales` subtrees.
std::optional<std::string> find_element_text(const ReplyElement& element, std::string_view name);

// `estado` is "F" and `resultado` is "autorizada" in any ASCII case.
bool is_authorised_operation(const ReplyElement& element);

}  // namespace velmora::card_terminal::redsys_tpvpc

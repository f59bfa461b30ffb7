#include "src-card-terminal/redsys_tpvpc/reply_tree.hpp"

#include <cstdint>

#include "src-card-terminal/text.hpp"
#include "base/text.hpp"

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string local_name(std::string_view name) {
  const auto colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Position of the '>' ending a tag that starts at `from`, skipping quoted
// attribute values; npos when the tag is not closed.
std::size_t find_tag_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    } else if (c == '<') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Position after a document type declaration starting at `from`, which may
// hold an internal subset in brackets; npos when unterminated.
std::size_t skip_doctype(std::string_view text, std::size_t from) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Position after the section ending in `terminator`; npos when unterminated.
std::size_t skip_past(std::string_view text, std::size_t from, std::string_view terminator) {
  const auto at = text.find(terminator, from);
  return at == std::string_view::npos ? at : at + terminator.size();
}

// Resolves one reference name (between '&' and ';'); nothing when unknown.
std::optional<char32_t> resolve_reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::optional<ReplyElement> parse_reply_tree(std::string_view text) {
  std::vector<ReplyElement> stack(1);  // bottom: the unnamed root
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '&') {
      std::size_t end = pos + 1;
      while (end < text.size() && text[end] != ';' && (is_name_char(text[end]) || text[end] == '#')) ++end;
      if (end >= text.size() || text[end] != ';' || end == pos + 1) return std::nullopt;
      stack.back().text.append(text.substr(pos, end + 1 - pos));
      pos = end + 1;
      continue;
    }
    if (c != '<') {
      stack.back().text.push_back(c);
      ++pos;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      pos = skip_past(text, pos + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      pos = skip_past(text, pos + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      pos = skip_doctype(text, pos + 2);
    } else if (rest.starts_with("<?")) {
      pos = skip_past(text, pos + 2, "?>");
    } else if (rest.starts_with("</")) {
      const auto end = find_tag_end(text, pos + 2);
      if (end == std::string_view::npos) return std::nullopt;
      std::size_t i = pos + 2;
      if (i >= end || !is_name_start(text[i])) return std::nullopt;
      while (i < end && is_name_char(text[i])) ++i;
      while (i < end && is_space(text[i])) ++i;
      if (i != end) return std::nullopt;
      if (stack.size() == 1) return std::nullopt;
      ReplyElement closed = std::move(stack.back());
      stack.pop_back();
      stack.back().children.push_back(std::move(closed));
      pos = end + 1;
    } else {
      const auto end = find_tag_end(text, pos + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::size_t i = pos + 1;
      if (i >= end || !is_name_start(text[i])) return std::nullopt;
      while (i < end && is_name_char(text[i])) ++i;
      if (i < end && !is_space(text[i]) && text[i] != '/') return std::nullopt;
      ReplyElement element{local_name(text.substr(pos + 1, i - pos - 1)), {}, {}};
      if (text[end - 1] == '/' && end - 1 >= i) {
        stack.back().children.push_back(std::move(element));
      } else {
        stack.push_back(std::move(element));
      }
      pos = end + 1;
    }
    if (pos == std::string_view::npos) return std::nullopt;
  }
  if (stack.size() != 1) return std::nullopt;
  return std::move(stack.front());
}

std::optional<std::string> element_text(const ReplyElement& element) {
  std::string resolved;
  const std::string_view raw = element.text;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    if (raw[pos] != '&') {
      resolved.push_back(raw[pos++]);
      continue;
    }
    const auto end = raw.find(';', pos);
    if (end == std::string_view::npos) return std::nullopt;
    const auto cp = resolve_reference(raw.substr(pos + 1, end - pos - 1));
    if (!cp) return std::nullopt;
    append_utf8(resolved, *cp);
    pos = end + 1;
  }
  std::string usable = collapse_unicode_white_space(resolved);
  if (usable.empty()) return std::nullopt;
  return usable;
}

std::optional<std::string> find_element_text(const ReplyElement& element, std::string_view name) {
  for (const auto& child : element.children) {
    if (child.name == "Literales") continue;
    if (child.name == name) {
      if (auto text = element_text(child)) return text;
    }
    if (auto found = find_element_text(child, name)) return found;
  }
  return std::nullopt;
}

bool is_authorised_operation(const ReplyElement& element) {
  const auto estado = find_element_text(element, "estado");
  const auto resultado = find_element_text(element, "resultado");
  return estado && *estado == "F" && resultado && equals_ignoring_ascii_case(*resultado, "autorizada");
}

}  // namespace velmora::card_terminal::redsys_tpvpc

#include "fiscal/fiscal_xml.hpp"

#include "base/text.hpp"

namespace velmora::fiscal {
namespace {

// U+FFFE and U+FFFF in UTF-8.
bool is_noncharacter_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF);
}

std::string drop_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (is_noncharacter_at(text, i)) {
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out = drop_forbidden(text);
  out = replace_char_with_text(out, '&', "&amp;");
  out = replace_char_with_text(out, '<', "&lt;");
  out = replace_char_with_text(out, '>', "&gt;");
  out = replace_char_with_text(out, '"', "&quot;");
  return replace_char_with_text(out, '\'', "&apos;");
}

std::string escape_c14n_text(std::string_view text) {
  std::string out = drop_forbidden(text);
  out = replace_char_with_text(out, '&', "&amp;");
  out = replace_char_with_text(out, '<', "&lt;");
  out = replace_char_with_text(out, '>', "&gt;");
  return replace_char_with_text(out, '\r', "&#xD;");
}

std::string unescape_xml_text(std::string_view text) {
  std::string out(text);
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&amp;", "&");
  return out;
}

std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  if (const auto start = xml.find(open); start != std::string_view::npos) {
    const std::size_t body = start + open.size();
    if (const auto end = xml.find(close, body); end != std::string_view::npos)
      return std::string(trim_white_space(xml.substr(body, end - body)));
  }
  const std::string prefixed = ":" + std::string(name) + ">";
  const auto hit = xml.find(prefixed);
  if (hit == std::string_view::npos) return std::nullopt;
  const std::size_t body = hit + prefixed.size();
  const auto end = xml.find('<', body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim_white_space(xml.substr(body, end - body)));
}

}  // namespace velmora::fiscal

/*
 * Escapes and unescapes XML text and locates elements by scanning the text itself. Both escapers
 * first drop the characters XML cannot hold, then replace one character after another.
 * find_xml_elements lets libxml2 judge the whole text and then runs the scan, which returns byte
 * ranges, so a caller can cut out an element exactly as written. The scan relies on well-formed
 * input and reports no errors; xml_element_text is a looser reader that also works on fragments.
 */
#include "fiscal/fiscal_xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "base/text.hpp"

namespace velmora::fiscal {
namespace {

// U+FFFE and U+FFFF in UTF-8.
bool is_noncharacter_at(std::string_view text, std::size_t i) {
  // Both characters take three bytes, so two more must follow i; a sequence cut off at the end of
  // the text does not match.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF);
}

std::string drop_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a byte of a multi-byte character could be negative as a plain char and
    // would then be dropped as a control.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (is_noncharacter_at(text, i)) {
      // The loop's own increment steps over the third byte.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Copies in one pass and never searches the replacements again. An empty `from` would keep the
// loop from advancing, so callers must pass at least one character.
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
  // A hit moves pos past `from`, so 0 means that nothing was found and the text can stay as it is.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out = drop_forbidden(text);
  // The ampersand goes first because the later steps insert ampersands; done last, it would turn
  // "&lt;" into "&amp;lt;".
  out = replace_char_with_text(out, '&', "&amp;");
  out = replace_char_with_text(out, '<', "&lt;");
  out = replace_char_with_text(out, '>', "&gt;");
  out = replace_char_with_text(out, '"', "&quot;");
  return replace_char_with_text(out, '\'', "&apos;");
}

// Quotes stay as they are, so the result fits text nodes but not attribute values. A parser reads
// a bare CR as a line feed, so only the reference carries it through.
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
  // Done earlier, this would decode two levels at once: "&amp;lt;" would become "&lt;" and then
  // "<".
  replace_all(out, "&amp;", "&");
  return out;
}

std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  // A tag without prefix or attributes wins even over a prefixed one that stands earlier. When its
  // end tag is missing, the search goes on with the prefixed form.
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

namespace {

// The parser's verdict on the whole text; its message when it is not well-formed.
std::optional<std::string> xml_parse_error(std::string_view xml) {
  // libxml2 keeps the last error, so an old one is cleared before it could be reported for this
  // text.
  xmlResetLastError();
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
  if (doc) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  const xmlError* error = xmlGetLastError();
  // The messages of libxml2 end in a line break, hence the trim.
  std::string message = error && error->message ? std::string(trim_white_space(error->message)) : "unreadable document";
  if (error) message += " at line " + std::to_string(error->line);
  return message;
}

bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/'; }

}  // namespace

// The text is well-formed (checked first), so a plain scan over its markup
// finds the tags: comments, CDATA, processing instructions and declarations
// are skipped, and quoted attribute values are stepped over.
TextResult<std::vector<std::pair<std::size_t, std::size_t>>> find_xml_elements(std::string_view xml,
                                                                               std::string_view local_name) {
  // xmlReadMemory takes the length as an int, so a longer text could not be passed whole.
  if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return Failure{std::string("invalid fiscal XML: document too large")};
  if (auto error = xml_parse_error(xml)) return Failure{"invalid fiscal XML: " + *error};
  return scan_xml_elements(xml, local_name);
}

std::vector<std::pair<std::size_t, std::size_t>> scan_xml_elements(std::string_view xml, std::string_view local_name) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t depth = 0;  // open elements inside the current match
  std::size_t match_start = 0;
  bool in_match = false;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    std::size_t end = 0;
    // When the end mark is absent, i moves to the end of the text, which ends the outer loop; the
    // next two branches do the same.
    if (rest.starts_with("<!--")) {
      end = xml.find("-->", i + 4);
      i = end == std::string_view::npos ? xml.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      end = xml.find("]]>", i + 9);
      i = end == std::string_view::npos ? xml.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      end = xml.find('>', i + 2);
      i = end == std::string_view::npos ? xml.size() : end + 1;
      continue;
    }
    const bool closing = rest.starts_with("</");
    std::size_t name_start = i + (closing ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < xml.size() && !is_name_end(xml[name_end])) ++name_end;
    // The tag's end: the first ">" outside quoted attribute values.
    char quote = 0;
    end = name_end;
    for (; end < xml.size(); ++end) {
      const char c = xml[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A tag that never ends stops the scan, and a match still open is not reported.
    if (end >= xml.size()) break;
    const bool empty_element = !closing && xml[end - 1] == '/';
    std::string_view name = xml.substr(name_start, name_end - name_start);
    // Only the local part is compared, so T:HuellaTBAI is found as HuellaTBAI whatever its prefix.
    if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
    // Depth counts elements of any name, so an end tag at depth 0 must be the match's own and its
    // name need not be compared. In "<L><L>inner</L></L>" the inner start tag raises depth to 1,
    // its end tag brings it back to 0, and the last tag closes the range.
    if (in_match) {
      if (closing) {
        if (depth == 0) {
          out.emplace_back(match_start, end + 1);
          in_match = false;
        } else {
          --depth;
        }
      } else if (!empty_element) {
        ++depth;
      }
    } else if (!closing && !empty_element && name == local_name) {
      in_match = true;
      depth = 0;
      match_start = i;
    }
    i = end + 1;
  }
  return out;
}

}  // namespace velmora::fiscal

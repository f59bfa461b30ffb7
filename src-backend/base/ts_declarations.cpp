/*
 * Builds TypeScript declarations as plain text and stores them by name in the collector. Members
 * are rendered by ts_member_text, which the object and tagged-variant builders share and which
 * ends each member with a comma; ts_declaration wraps a finished body. Nothing is parsed or
 * escaped, so names, types and docs must already be valid TypeScript.
 */
#include "base/ts_declarations.hpp"

namespace velmora::json {

void TsCollector::declare(const std::string& name, std::string text) {
  // The text is copied, not moved, because it is still needed below when the name is already
  // taken.
  auto [it, inserted] = declarations_.emplace(name, text);
  if (!inserted && it->second != text && !conflict_) {
    conflict_ = Conflict{"conflicting TS type: " + name, it->second, std::move(text)};
  }
}

std::string ts_member_text(const TsMember& member) {
  std::string out;
  if (!member.doc.empty()) {
    out += "\n/**\n";
    std::string_view rest = member.doc;
    // The doc "a\nb" gives the lines " *a" and " *b"; text after the last line feed, even if
    // empty, gets its own line.
    for (;;) {
      const auto nl = rest.find('\n');
      out += " *";
      out += rest.substr(0, nl);
      out += '\n';
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    out += " */\n";
  }
  out += member.name;
  out += member.optional_marker ? "?: " : ": ";
  out += member.type;
  out += ',';
  return out;
}

std::string ts_object_body(std::span<const TsMember> members) {
  if (members.empty()) return "Record<symbol, never>";
  std::string out = "{ ";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ' ';
    out += ts_member_text(members[i]);
  }
  return out + " }";
}

std::string ts_tagged_variant(std::string_view tag, std::string_view text,
                              std::span<const TsMember> members) {
  std::string out = "{ \"";
  out += tag;
  out += "\": \"";
  out += text;
  out += '"';
  if (members.empty()) return out + " }";
  out += ',';
  for (const auto& m : members) {
    out += ' ';
    out += ts_member_text(m);
  }
  return out + " }";
}

std::string ts_string_union(std::span<const std::string_view> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += " | ";
    out += '"';
    out += texts[i];
    out += '"';
  }
  // A union of no strings admits no value, hence never.
  return out.empty() ? "never" : out;
}

std::string ts_declaration(std::string_view name, std::string_view body) {
  std::string out = "type ";
  out += name;
  out += " = ";
  out += body;
  out += ';';
  return out;
}

std::string flatten_ts_intersection(std::string text) {
  static constexpr std::string_view joint = " } & { ";
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  // Each joint shrinks to one space: "{ a, } & { b, }" becomes "{ a, b, }".
  for (auto at = rest.find(joint); at != std::string_view::npos; at = rest.find(joint)) {
    out += rest.substr(0, at);
    out += ' ';
    rest.remove_prefix(at + joint.size());
  }
  out += rest;
  return out;
}

}  // namespace velmora::json

#include "src-card-terminal/answer_writer.hpp"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstdio>

namespace velmora::card_terminal {
namespace {

void write_text(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

template <class T>
  requires boost::describe::has_describe_members<T>::value
void write_value(std::string& out, const T& record);

void write_value(std::string& out, const std::string& text) { write_text(out, text); }
void write_value(std::string& out, bool flag) { out += flag ? "true" : "false"; }
void write_value(std::string& out, const std::optional<std::string>& text) {
  if (text) write_text(out, *text);
  else out += "null";
}
void write_value(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_text(out, texts[i]);
  }
  out.push_back(']');
}

template <class E>
  requires std::is_enum_v<E>
void write_value(std::string& out, E value) {
  write_text(out, boost::describe::enum_to_string(value, "?"));
}

template <class T>
  requires boost::describe::has_describe_members<T>::value
void write_members(std::string& out, const T& record) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    out += ",\"";
    out += member.name;
    out += "\":";
    write_value(out, record.*member.pointer);
  });
}

template <class T>
  requires boost::describe::has_describe_members<T>::value
void write_value(std::string& out, const T& record) {
  out.push_back('{');
  const std::size_t start = out.size();
  write_members(out, record);
  if (out.size() > start) out.erase(start, 1);  // the first member's comma
  out.push_back('}');
}

constexpr const char* kOutcomeNames[] = {"approved", "declined", "cancelled", "no_response", "failed", "ready"};

}  // namespace

std::string answer_text(const TerminalOutcome& outcome) {
  std::string out = "{\"outcome\":";
  write_text(out, kOutcomeNames[outcome.value.index()]);
  std::visit([&](const auto& record) { write_members(out, record); }, outcome.value);
  out.push_back('}');
  return out;
}

}  // namespace velmora::card_terminal

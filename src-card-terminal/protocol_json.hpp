#pragma once

// JSON codec of the one protocol value whose form the generic codec does not
// cover: the provider tag of a configuration, which the bridge also takes as
// its index 0. Include this header wherever requests are read or written.

#include <string>

#include "base/json_codec.hpp"
#include "src-card-terminal/protocol_types.hpp"

namespace velmora::json {

template <>
struct codec<card_terminal::CardTerminalConfig> {
  using Provider = card_terminal::RedsysTpvpc;
  static constexpr std::string_view kTag = "provider";
  static constexpr std::string_view kText = "redsys_tpvpc";

  // The provider's text, or its index 0.
  static bool read_tag(Reader& r) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c == '"') {
      std::string text;
      if (!r.read_string(text, "variant identifier")) return false;
      if (text != kText) return r.fail("unknown variant `" + text + "`, expected `redsys_tpvpc`");
      return true;
    }
    Number n;
    if (!r.read_number(n, "variant identifier")) return false;
    if (n.kind != Number::Kind::Unsigned || n.u != 0) {
      return r.fail("invalid value: " + r.found_number(n) + ", expected variant index 0 <= i < 1");
    }
    return true;
  }

  static bool read_object(Reader& r, Provider& out) {
    std::vector<detail::BufferedMember> buffered;
    bool tagged = false;
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r.read_colon()) return false;
      if (key == kTag) {
        if (tagged) return r.fail("duplicate field `provider`");
        if (!read_tag(r)) return false;
        tagged = true;
        continue;
      }
      buffered.push_back({key, r.pos(), r.remaining_depth()});
      if (!r.skip_value()) return false;
    }
    if (!r.end_object()) return false;
    if (!tagged) return r.fail("missing field `provider`");
    return detail::read_buffered(r, out, buffered);
  }

  static bool read_array(Reader& r, Provider& out) {
    bool first = true, more = false;
    if (!r.next_element(first, more)) return false;
    if (!more) {
      if (!r.end_array()) return false;
      return r.fail("missing field `provider`");
    }
    return read_tag(r) && detail::read_array_form(r, out, "CardTerminalConfig", false, true);
  }

  static bool read(Reader& r, card_terminal::CardTerminalConfig& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '{' && *c != '[') return r.invalid_type("internally tagged enum CardTerminalConfig");
    if (!r.enter()) return false;
    r.advance();
    Provider& provider = out.value.emplace<Provider>();
    if (!(*c == '{' ? read_object(r, provider) : read_array(r, provider))) return false;
    r.leave();
    return true;
  }

  static boost::json::value write(const card_terminal::CardTerminalConfig& config) {
    boost::json::object obj;
    obj[kTag] = boost::json::string(kText);
    detail::write_members(obj, std::get<Provider>(config.value));
    return obj;
  }
  static std::string ts(TsCollector& c) {
    return "({ provider: \"redsys_tpvpc\" | 0 } & " + codec<Provider>::ts(c) + ")";
  }
};

}  // namespace velmora::json

#pragma once

// JSON objects read into a map from member name to value: a name given twice
// keeps the later value. Declared in TS as Record<string, T>.

#include <map>
#include <string>

#include "base/json_codec.hpp"

namespace velmora::json {

template <class U>
struct codec<std::map<std::string, U>> {
  static bool read(Reader& r, std::map<std::string, U>& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    r.advance();
    out.clear();
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r.read_colon()) return false;
      U value{};
      if (!codec<U>::read(r, value)) return false;
      out.insert_or_assign(key, std::move(value));
    }
    if (!r.end_object()) return false;
    r.leave();
    return true;
  }
  static boost::json::value write(const std::map<std::string, U>& v) {
    boost::json::object obj;
    for (const auto& [k, e] : v) obj[k] = codec<U>::write(e);
    return obj;
  }
  static std::string ts(TsCollector& c) { return "Record<string, " + codec<U>::ts(c) + ">"; }
};

}  // namespace velmora::json

/*
 * Turns a Boost.JSON value tree into compact text with one recursive walk that appends to a single
 * string, so nested values need no texts of their own. A flag handed down the recursion picks
 * sorted or insertion order; the public value writers differ in that flag and in whether they
 * create the string or are given one. Member names and string values share one escaping routine.
 */
#include "base/json_writer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace velmora::json {
namespace {

void write_value(std::string& out, const boost::json::value& v, bool sorted) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); return;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); return;
    case boost::json::kind::double_: {
      const double d = v.get_double();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      // With no precision given, to_chars writes the shortest text that reads back as the same
      // double, at most 24 characters, so the buffer cannot run out. Non-finite values have left
      // above, so a text without '.' or 'e' is plain digits: 9100.0 comes out as "9100" and gets
      // its ".0", while 1e+100 stays as it is.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      out += text;
      // keeps a double recognisable as one when read back
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      return;
    }
    case boost::json::kind::string: append_json_string(out, v.get_string()); return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e, sorted);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Sorting pointers leaves the const object untouched and copies no member.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      if (sorted) {
        // std::string_view compares as unsigned bytes.
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out += '{';
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, kv->key());
        out += ':';
        write_value(out, kv->value(), sorted);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Plain bytes go in runs; only the escaped ones are written one by one.
  std::size_t run = 0;
  // `run` is the start of the bytes not yet copied. For a"b the quote at 1 first flushes "a",
  // moves `run` to 2 and writes its escape; the append after the loop then adds "b".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string write_sorted(const boost::json::value& value) {
  std::string out;
  write_value(out, value, true);
  return out;
}

void append_sorted(std::string& out, const boost::json::value& value) { write_value(out, value, true); }

std::string write_ordered(const boost::json::value& value) {
  std::string out;
  write_value(out, value, false);
  return out;
}

}  // namespace velmora::json

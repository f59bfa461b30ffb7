#include "base/json_value_codecs.hpp"

#include <typeindex>

namespace velmora::json::detail {

namespace {

bool match_enum(Reader& r, std::span<const std::string_view> texts, const std::string& s, std::size_t& index) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == s) {
      index = i;
      return true;
    }
  }
  const std::string shown = r.secret() ? "<redacted>" : quote_text(s);
  return r.fail("unknown variant " + shown + ", " +
                (texts.empty() ? std::string("there are no variants") : "expected " + expected_names(texts)));
}

}  // namespace

bool read_enum_index(Reader& r, std::span<const std::string_view> texts, std::size_t& index) {
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  std::string s;
  if (*c == '"') return r.read_string(s) && match_enum(r, texts, s, index);
  if (*c != '{') return r.fail_peek("expected value");
  if (!r.enter()) return false;
  r.advance();
  if (!r.read_string(s, "variant identifier") || !match_enum(r, texts, s, index) || !r.read_colon()) return false;
  auto v = r.peek_nonblank();
  if (v && *v == 'n') {
    if (!r.read_literal("null")) return false;
  } else {
    return r.invalid_type("unit");
  }
  auto e = r.peek_nonblank();
  if (!e) return r.fail_peek("EOF while parsing an object");
  r.advance();
  if (*e != '}') return r.fail("expected value");
  r.leave();
  return true;
}

bool enum_index_from_text(std::string_view text, std::span<const std::string_view> texts, std::size_t& index,
                          std::string& error) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) {
      index = i;
      return true;
    }
  }
  error = "unknown variant " + quote_text(text) + ", " +
          (texts.empty() ? std::string("there are no variants") : "expected " + expected_names(texts));
  return false;
}

std::string ts_enum(TsCollector& c, const std::type_info& type, std::string_view ts_name,
                    std::span<const std::string_view> texts) {
  const std::string name(ts_name);
  if (c.first_visit(std::type_index(type))) c.declare(name, ts_declaration(name, ts_string_union(texts)));
  return name;
}

}  // namespace velmora::json::detail

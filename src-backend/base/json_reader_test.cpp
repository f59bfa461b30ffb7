/*
 * Pins down the reader through decode_text on literal bodies: exact error texts with their
 * positions, decoding of escapes and UTF-8, number kinds and repeated names. The helpers for UTF-8
 * validity, lists of expected names and secret member names are called directly. The tests share
 * no state, so their order does not matter.
 */
#include "base/json_reader.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_codec.hpp"

namespace velmora::json {
namespace {

using Texts = std::vector<std::string>;

TEST(JsonReader, TextEscapesAndUtf8) {
  auto ok = decode_text<Texts>(R"(["a\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "中文 ñ", ""])");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)[0], "a\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\");
  EXPECT_EQ((*ok)[1], "中文 ñ");
  EXPECT_EQ((*ok)[2], "");

  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"(["\ud800"])", "unexpected end of hex escape at line 1 column 8"},
      {R"(["\ud800\n"])", "unexpected end of hex escape at line 1 column 10"},
      {R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\udc00"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {R"(["\u12G4"])", "invalid escape at line 1 column 7"},
      {R"(["abc)", "EOF while parsing a string at line 1 column 5"},
      {R"(["ab\)", "EOF while parsing a string at line 1 column 5"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"\xFF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xF4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xE4\xB8", "EOF while parsing a string at line 1 column 4"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[true]", "invalid type: boolean `true`, expected a string at line 1 column 5"},
      {"[[]]", "invalid type: sequence, expected a string at line 1 column 1"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {"[\n  \"a\",\n  x]", "expected value at line 3 column 3"},
      {"[\"a\"]\r\n  \t", ""},
      {"[\"a\"]\n]", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Texts>(c.body);
    // An empty error marks a body that must decode.
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.body;
    } else {
      // ASSERT leaves the whole test, so error() is not asked of a success, and the cases after a
      // failing one do not run.
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST(JsonReader, AnyValueRefusesRepeatedNamesAndKeepsNumbers) {
  auto dup = decode_text<boost::json::value>(R"({"a":{"b":1,"b":2}})");
  ASSERT_FALSE(dup.ok());
  // Byte 15 is the closing quote of the second `b`: the repeat is refused before its value is
  // read.
  EXPECT_EQ(dup.error(), "duplicate field `b` at line 1 column 15");

  auto v = decode_text<boost::json::value>(R"([18446744073709551615,-9223372036854775808,1.5,"x",null,{}])");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto& a = v->as_array();
  // The accessors do not convert between number kinds, so the kind is checked too: 2^64 - 1 fits
  // only the unsigned one.
  EXPECT_EQ(a[0].as_uint64(), 18446744073709551615u);
  EXPECT_EQ(a[1].as_int64(), INT64_MIN);
  EXPECT_EQ(a[2].as_double(), 1.5);
}

TEST(JsonReader, Utf8Check) {
  EXPECT_TRUE(is_valid_utf8("abc 中文 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  // C1 BF is an overlong form of U+007F.
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
}

TEST(JsonReader, NamesAndSecrets) {
  std::vector<std::string_view> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
  EXPECT_EQ(expected_names(one), "`a`");
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
  for (auto name : {"password", "new_password", "pin", "recovery_code", "api_key", "signing_key",
                    "backend_hmac_secret", "session_token", "fiscal_certificate_password"}) {
    EXPECT_TRUE(is_secret_member_name(name)) << name;
  }
  // `shipping` contains `pin` and `keyword` contains `key`, so a plain substring match would fail
  // here.
  for (auto name : {"name", "shipping", "keyword", "amount", "client_phone"}) {
    EXPECT_FALSE(is_secret_member_name(name)) << name;
  }
}

}  // namespace
}  // namespace velmora::json

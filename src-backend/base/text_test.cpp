/*
 * Pins down the text helpers' results on edge cases, largely as tables of input and expected value
 * run through one loop per test. Trimming, letter case and UTF-8 validity are probed beyond ASCII,
 * and the length limits are counted in UTF-16 code units rather than bytes or code points. Checks
 * that return a result are tested for their error code and exact message, optional-returning
 * helpers for nullopt. The last test feeds closed_enum_text through local tag_invoke overloads,
 * one giving a string and one a number.
 */
#include "base/text.hpp"
#include "base/closed_enum_text.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/json/value_from.hpp>

namespace velmora {
namespace {

TEST(TextTest, TrimWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \u0085", "x"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\ufeffx\u200b", "\ufeffx\u200b"},  // BOM and zero-width space are not white space
      {"   ", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes stop the trim
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

// Plain runs are skipped eight bytes at a time: a fault just past a run, at
// its end or inside a sequence split over a run boundary is still found.
TEST(TextTest, Utf8Validity) {
  // The explicit length 11 in one row keeps the text after its embedded NUL, which a plain literal
  // would lose. Some literals are split after a hex escape because a following A to F or a to f
  // would be read as more hex digits.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"ABCDEFGH", true},
      {"ABCDEFGHI", true},
      {std::string("ABCDEFG\0HIJ", 11), true},
      {"ABCDEFG\xc3\xa9", true},                 // two-byte sequence straddling the first run
      {"ABCDEFGHIJKLMNOP\xe2\x82\xac", true},   // after two runs
      {"\xf0\x9f\x98\x80" "ABCDEFGH", true},
      {"ABCDEFGH\xff", false},
      {"ABCDEFG\xc3", false},                     // cut at the end
      {"ABCDEFGHIJKLMNO\xe2\x82", false},
      {"ABCDEFGH\xc0\xaf", false},               // overlong
      {"ABCDEFGH\xed\xa0\x80", false},          // surrogate
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\x80" "abcdef", false},
      {"\xc3\xa9" "ABCDEFGH\xe2\x28\xa1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text.size() << " bytes";
  }
}

TEST(TextTest, EscapeHtml) {
  EXPECT_EQ(escape_html("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#039;f");
  // Escaping is not idempotent: the ampersand of an entity already in the text is escaped again,
  // so a text must be escaped once.
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html("ñ plain"), "ñ plain");
  // Each occurrence is replaced on its own, so the two adjacent dashes give two copies of the
  // text.
  EXPECT_EQ(replace_char_with_text("a-b--", '-', "[]"), "a[]b[][]");
  EXPECT_EQ(replace_char_with_text("", '-', "x"), "");
}

TEST(TextTest, ValidateTextField) {
  struct Case {
    std::string text;
    std::size_t max;
    bool ok;
  };
  std::string chinese16;
  for (int i = 0; i < 16; ++i) chinese16 += "码";
  // Nine code points outside the basic plane take 18 UTF-16 units, so this text fails a limit of
  // 16 and passes one of 18. The 16 Chinese characters take 48 bytes in UTF-8 but 16 units, and
  // fit 16 exactly.
  std::string astral9;
  for (int i = 0; i < 9; ++i) astral9 += "\U0001F600";
  // Tab, line feed, DEL and an invalid byte are refused within the length limit, while U+0085 is
  // let through. An empty text passes even with a limit of 0.
  const Case cases[] = {
      {chinese16, 16, true},       {std::string(16, 'a'), 16, true},
      {std::string(17, 'a'), 16, false}, {astral9, 16, false},
      {astral9, 18, true},         {"a\tb", 16, false},
      {"a\nb", 16, false},         {"a\x7f", 16, false},
      {"a\u0085b", 16, true},      {"", 0, true},
      {"\xff", 16, false},
  };
  for (const auto& c : cases) {
    // One message covers both a wrong length and a bad character, with the field name put in front
    // of it.
    auto r = validate_text_field(c.text, "recovery_code", c.max);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
      EXPECT_EQ(r.error().message, "recovery_code has an invalid length or control character");
      EXPECT_FALSE(r.error().detail.has_value());
    }
  }
}

TEST(TextTest, LengthAndNameChecks) {
  std::string chinese4 = "洗衣店铺";
  struct Case {
    std::string text;
    std::size_t max;
    std::string length_message;  // check_text_length; empty: passes
    std::string name_message;    // check_name_text; empty: passes
  };
  // The length is checked before the characters: "a\nbcdef" has 7 units against a limit of 4 and
  // is reported as too long, not for its line feed. The invalid byte passes the plain length check
  // but fails the name check, under the control character message. Three emoji count as 6 units,
  // over the limit of 4.
  const Case cases[] = {
      {std::string(4, 'a'), 4, "", ""},
      {chinese4, 4, "", ""},
      {std::string(5, 'a'), 4, "name is too long", "name is too long"},
      {"\U0001F600\U0001F600\U0001F600", 4, "name is too long", "name is too long"},
      {std::string(50'000, 'x'), 120, "name is too long", "name is too long"},
      {"a\tb", 4, "", "name contains a control character"},
      {"a\x7f", 4, "", "name contains a control character"},
      {std::string("a\0b", 3), 4, "", "name contains a control character"},
      {"\xff", 4, "", "name contains a control character"},
      {"a\nbcdef", 4, "name is too long", "name is too long"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    // Cut to 20 bytes because one row holds 50,000 characters.
    SCOPED_TRACE(c.text.substr(0, 20));
    for (auto [r, message] : {std::pair{check_text_length(c.text, "name", c.max), c.length_message},
                              std::pair{check_name_text(c.text, "name", c.max), c.name_message}}) {
      EXPECT_EQ(r.ok(), message.empty());
      if (!r.ok()) {
        EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
        EXPECT_EQ(r.error().message, message);
      }
    }
  }
}

TEST(TextTest, ValidatePagination) {
  struct Case {
    std::optional<std::int64_t> page, size;
    std::optional<Pagination> result;
    std::string_view message = {};
  };
  // Absent values become page 1 and the default size 20 passed below. The page is checked first,
  // so a row with both values 0 reports the page. The upper bound is inclusive: 500 passes and 501
  // does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, Pagination{1, 20}},
      {3, 500, Pagination{3, 500}},
      {0, 0, std::nullopt, "page must be greater than zero"},
      {-1, 10, std::nullopt, "page must be greater than zero"},
      {1, 501, std::nullopt, "page_size must be between 1 and 500"},
      {1, 0, std::nullopt, "page_size must be between 1 and 500"},
  };
  for (const auto& c : cases) {
    auto r = validate_pagination(c.page, c.size, 20, 500);
    if (c.result) {
      // A fatal assertion, so that the result is not dereferenced when it holds an error.
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(TextTest, HeaderTextValue) {
  // Valid percent escapes are decoded and malformed ones stay as written, so "%4g%41" gives
  // "%4gA". "%FF" would decode to invalid UTF-8, so the raw text is returned instead. A plus sign
  // is not turned into a space. A raw byte outside ASCII or the control byte 0x01 gives nullopt,
  // though a tab is accepted.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Caf%C3%A9", "Café"},
      {"%FF", "%FF"},
      {"50%", "50%"},
      {"%4g%41", "%4gA"},
      {"a+b\tc", "a+b\tc"},
      {"caf\xc3\xa9", std::nullopt},
      {"a\x01", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(header_text_value(raw), expected) << raw;

  boost::beast::http::fields headers;
  // insert adds a second field rather than replacing the first, so the lookup has two candidates;
  // the name matches in any letter case and the earlier field wins.
  headers.insert("X-Terminal-ID", "first");
  headers.insert("x-terminal-id", "second");
  EXPECT_EQ(header_text_value(headers, "x-TERMINAL-id"), "first");
  EXPECT_EQ(header_text_value(headers, "X-API-Key"), std::nullopt);
}

TEST(TextTest, NormalizePhoneNumber) {
  // A plus sign survives only in front of the first digit: "600 +34" loses it and "++1" keeps one.
  // Full-width digits and plus become ASCII. Without a digit there is no number, so "+" alone
  // gives nullopt.
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {"+34 600-123 456", "+34600123456"},
      {"600 +34", "60034"},
      {"＋３４ ６００", "+34600"},
      {"+", std::nullopt},
      {"abc", std::nullopt},
      {std::nullopt, std::nullopt},
      {"++1", "+1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_phone_number(in), out);
}

TEST(TextTest, TrimAndCase) {
  // Text that is empty once trimmed counts as absent, the ideographic space included.
  EXPECT_EQ(optional_trimmed_text("  \u3000 "), std::nullopt);
  EXPECT_EQ(optional_trimmed_text(std::nullopt), std::nullopt);
  EXPECT_EQ(optional_trimmed_text(" a b "), "a b");
  EXPECT_EQ(trim_lowercase("  ÑANDÚ  "), "ñandú");
  // The last sigma has its own lowercase form, so the mapping must look at a letter's place in the
  // word and cannot go character by character.
  EXPECT_EQ(trim_lowercase("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(trim_lowercase_owned(std::string("\tABC ")), "abc");
  EXPECT_EQ(trim_uppercase(" straße "), "STRASSE");  // full mapping
  EXPECT_EQ(trim_uppercase(" b12345678 "), "B12345678");
  EXPECT_EQ(trim_lowercase("I"), "i");  // root locale, not Turkish
  // The length 9 takes in the embedded NUL and the literal's terminating one; both must come
  // through. The signs next to the ASCII letter ranges must stay unchanged, which a range test off
  // by one would break.
  EXPECT_EQ(trim_uppercase(std::string_view("a\0z@[`{~", 9)), std::string_view("A\0Z@[`{~", 9));
  EXPECT_EQ(trim_lowercase("AZ@[`{~09"), "az@[`{~09");
  EXPECT_EQ(keep_alnum_uppercase("ab-12 cd"), "AB12CD");
  // Only ASCII letters and digits are kept, so ñ is dropped rather than uppercased.
  EXPECT_EQ(keep_alnum_uppercase("ñ1"), "1");
}

enum class Unit { Piece, Kg };
void tag_invoke(boost::json::value_from_tag, boost::json::value& v, Unit u) {
  v = u == Unit::Piece ? "piece" : "kg";
}
struct NotAString {};
// Serializes to a number, to reach the failure path; the 3 reappears at the end of the expected
// message.
void tag_invoke(boost::json::value_from_tag, boost::json::value& v, NotAString) { v = 3; }

TEST(TextTest, ClosedEnumText) {
  EXPECT_EQ(closed_enum_text(Unit::Kg), "kg");
  try {
    (void)closed_enum_text(NotAString{});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a closed-set enum serializes to a string: 3");
  }
}

}  // namespace
}  // namespace velmora

/*
 * Checks the query decoder at three levels: raw pairs, whole records with their error texts, and
 * the integer converters alone. The two sample records cover optional, required and defaulted
 * members.
 */
#include "base/json_query.hpp"

#include <gtest/gtest.h>

#include "base/json_codec.hpp"

namespace velmora::json {
namespace {

enum class SortOrder { Asc, Desc };
VELMORA_JSON_ENUM(SortOrder, (Asc, "asc"), (Desc, "desc"))

struct ExportQuery {
  std::optional<std::string> keyword;
  std::optional<SortOrder> sort_order;
  std::optional<std::int64_t> page;
};
VELMORA_JSON_RECORD(ExportQuery, (), (keyword, sort_order, page))

struct PhotoQuery {
  std::int64_t garment_photo_id = 0;
  std::string api_key;
  Defaulted<bool> thumbnail{true};
};
VELMORA_JSON_RECORD(PhotoQuery, (), (garment_photo_id, api_key, thumbnail))

TEST(JsonQuery, FormPairs) {
  // The empty piece between "&&" gives no pair, hence five. The value of c is split at the first
  // "=", so its last "=" stays in the text, and the malformed escape "%zz" is kept as written.
  const auto pairs = parse_form_pairs("a=1&&b&c=x+y%2B%20z=&%zz=%E4%B8%AD&d=%FF%C3");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", "x y+ z="}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"%zz", "中"}));
  // The two bytes are each invalid by themselves, so each gives its own U+FFFD.
  EXPECT_EQ(pairs[4].second, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // E4 B8 begins a three-byte character that "a" does not complete: the two bytes become one
  // U+FFFD and the "a" survives.
  EXPECT_EQ(parse_form_pairs("x=%E4%B8a")[0].second, "\xEF\xBF\xBD" "a");
  EXPECT_TRUE(parse_form_pairs("").empty());
}

TEST(JsonQuery, RecordsFromQueries) {
  auto empty = decode_query_text<ExportQuery>("");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->keyword.has_value());

  // "%2B3" decodes to "+3", which the integer converter accepts; a bare "+3" would arrive as " 3".
  // The unknown name "other" is skipped by default.
  auto full = decode_query_text<ExportQuery>("keyword=Ana+Mar%C3%ADa&sort_order=desc&page=%2B3&other=1");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->keyword, "Ana María");
  EXPECT_EQ(full->sort_order, SortOrder::Desc);
  EXPECT_EQ(full->page, 3);

  auto photo = decode_query_text<PhotoQuery>("garment_photo_id=12&api_key=k");
  ASSERT_TRUE(photo.ok()) << photo.error();
  EXPECT_EQ(photo->garment_photo_id, 12);
  // Not given in the query, so the member keeps the default from its declaration.
  EXPECT_TRUE(*photo->thumbnail);

  struct Case {
    const char* query;
    const char* error;
  };
  // An empty value counts as given, so "garment_photo_id=" fails in conversion and not as a
  // missing field.
  for (const auto& c : std::vector<Case>{
           {"api_key=k", "missing field `garment_photo_id`"},
           {"garment_photo_id=1&api_key=a&api_key=b", "duplicate field `api_key`"},
           {"garment_photo_id=x&api_key=a", "invalid digit found in string"},
           {"garment_photo_id=&api_key=a", "cannot parse integer from empty string"},
           {"garment_photo_id=99999999999999999999&api_key=a", "number too large to fit in target type"},
           {"garment_photo_id=1&api_key=a&thumbnail=yes", "provided string was not `true` or `false`"},
       }) {
    auto r = decode_query_text<PhotoQuery>(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error(), c.error) << c.query;
  }
  // Variant names match by exact case.
  auto sort = decode_query_text<ExportQuery>("sort_order=ASC");
  ASSERT_FALSE(sort.ok());
  EXPECT_EQ(sort.error(), "unknown variant `ASC`, expected `asc` or `desc`");

  auto failed = decode_input_value<PhotoQuery>("");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(failed.error().message, "请求参数无效");
  EXPECT_EQ(failed.error().detail, "missing field `garment_photo_id`");
}

TEST(JsonQuery, IntegerTexts) {
  std::string error;
  std::int64_t i = 0;
  std::uint16_t u = 0;
  EXPECT_TRUE(codec<std::int64_t>::from_text("-9223372036854775808", i, error));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(codec<std::int64_t>::from_text("-9223372036854775809", i, error));
  EXPECT_EQ(error, "number too small to fit in target type");
  // For an unsigned type the minus sign is itself the invalid digit, so this is not reported as
  // too small.
  EXPECT_FALSE(codec<std::uint16_t>::from_text("-1", u, error));
  EXPECT_EQ(error, "invalid digit found in string");
  EXPECT_FALSE(codec<std::uint16_t>::from_text("65536", u, error));
  EXPECT_EQ(error, "number too large to fit in target type");
  // A sign needs digits after it, and blanks are not trimmed.
  for (const char* bad : {"+", "-", "+-1", "1 ", " 1", "1.0"}) {
    EXPECT_FALSE(codec<std::int64_t>::from_text(bad, i, error)) << bad;
  }
}

}  // namespace
}  // namespace velmora::json

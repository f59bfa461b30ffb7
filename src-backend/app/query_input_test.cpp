/*
 * Pins down how query text becomes pairs, how pairs become a record or an error detail, and which
 * page offsets are refused. The record tests go through decode_input_value, so they cover
 * splitting, decoding and conversion together.
 */
#include "app/query_input.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::app {

// One required member beside two optional ones, so only file_name can be reported as missing.
struct ProbeQuery {
  std::string file_name;
  std::optional<std::string> api_key;
  std::optional<std::int64_t> page;
};
// Has to stand in the struct's own namespace, where Boost.Describe finds the members by
// argument-dependent lookup.
BOOST_DESCRIBE_STRUCT(ProbeQuery, (), (file_name, api_key, page))

namespace {

TEST(QueryInput, FormPairsDecodeLikeABrowser) {
  // Seven pieces give six pairs, as the one between "&&" is empty and skipped.
  auto pairs = parse_query_pairs("a=1+2&&b=%2B%20x&c&d=x=y&e=%ZZ&f=%FF");
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
  EXPECT_EQ(pairs[1].second, "+ x");
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(pairs[3].second, "x=y");
  EXPECT_EQ(pairs[4].second, "%ZZ");
  EXPECT_EQ(pairs[5].second, "\xEF\xBF\xBD");
}

TEST(QueryInput, RecordsFromQueries) {
  // "other" matches no member and is passed over without an error.
  auto ok = decode_input_value<ProbeQuery>("file_name=a+b.xlsx&other=1&page=3");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->file_name, "a b.xlsx");
  EXPECT_FALSE(ok->api_key.has_value());
  EXPECT_EQ(ok->page, 3);
  // Each query stops at a different check: a required name absent, a name given twice, a text that
  // is no integer.
  struct Case {
    const char* query;
    const char* detail;
  } failing[] = {{"", "missing field `file_name`"},
                 {"file_name=a&api_key=1&api_key=2", "duplicate field `api_key`"},
                 {"file_name=a&page=x", "invalid value for `page`: expected an integer"}};
  for (const auto& c : failing) {
    auto r = decode_input_value<ProbeQuery>(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
    EXPECT_EQ(r.error().message, "请求参数无效");
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

TEST(QueryInput, PageOffsetsNeverOverflow) {
  EXPECT_EQ(*checked_page_offset(1, 20), 0u);
  EXPECT_EQ(*checked_page_offset(3, 20), 40u);
  const auto max = std::numeric_limits<std::int64_t>::max();
  // The first three overflow, for example (3 - 1) * max; the last two fail the lower bounds.
  for (auto [page, size] : {std::pair<std::int64_t, std::int64_t>{max, 2}, {3, max}, {max, max}, {0, 10}, {1, 0}}) {
    auto r = checked_page_offset(page, size);
    ASSERT_FALSE(r.ok()) << page << " " << size;
    EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
  }
  // Fits because one is taken off the page before multiplying.
  EXPECT_EQ(*checked_page_offset(max, 1), static_cast<std::uint64_t>(max - 1));
}

}  // namespace
}  // namespace velmora::app

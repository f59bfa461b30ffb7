/*
 * Compares the writer's output with exact expected texts, since member order, escaping and number
 * forms are all part of its contract. The trees are built in memory and nothing is parsed back.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace velmora::json {
namespace {

// One tree is written both ways. In byte order 'Z' (0x5A) precedes the lower-case names and 'ñ'
// (first byte 0xC3) follows them; "page_size" comes before "pages" because '_' (0x5F) is below 's'
// (0x73), and "total" before "total_amount" because a prefix sorts first.
TEST(JsonWriter, SortsMembersByByteOrderAtEveryLevel) {
  boost::json::object pagination;
  pagination["page"] = 1;
  pagination["page_size"] = 20;
  pagination["total"] = 45;
  pagination["pages"] = 3;
  boost::json::object data;
  data["total_amount"] = "1.00";
  data["total"] = 2;
  data["Zeta"] = true;
  data["ñame"] = nullptr;
  data["pagination"] = pagination;
  data["rows"] = boost::json::array{boost::json::object{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(write_sorted(data),
            R"({"Zeta":true,"pagination":{"page":1,"page_size":20,"pages":3,"total":45},)"
            R"("rows":[{"a":2,"b":1}],"total":2,"total_amount":"1.00","ñame":null})");
  EXPECT_EQ(write_ordered(data),
            R"({"total_amount":"1.00","total":2,"Zeta":true,"ñame":null,)"
            R"("pagination":{"page":1,"page_size":20,"total":45,"pages":3},"rows":[{"b":1,"a":2}]})");
}

TEST(JsonWriter, FixedOrderEnvelope) {
  boost::json::object error;
  error["code"] = "INVALID_INPUT";
  error["message"] = "请求内容无效";
  boost::json::object envelope;
  envelope["data"] = nullptr;
  envelope["error"] = error;
  EXPECT_EQ(write_ordered(envelope), R"({"data":null,"error":{"code":"INVALID_INPUT","message":"请求内容无效"}})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const std::string text = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f") + "中é";
  EXPECT_EQ(write_sorted(boost::json::value(text)),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f中é\"");
  // Escapes at the ends and side by side, and the empty text.
  EXPECT_EQ(write_sorted(boost::json::array{"\nab\"", "\\\\", "", "plain"}), R"(["\nab\"","\\\\","","plain"])");
  // The second number is 2^64 - 1, which does not fit an int64, so it exercises the unsigned
  // branch.
  EXPECT_EQ(write_sorted(boost::json::array{-5, std::uint64_t(18446744073709551615u), 0, false}),
            "[-5,18446744073709551615,0,false]");
  EXPECT_EQ(write_ordered(boost::json::array{9100.0, 1.5, -0.25}), "[9100.0,1.5,-0.25]");
  boost::json::object weird;
  // Member names must be escaped just as values are.
  weird["a\"b"] = "x";
  EXPECT_EQ(write_sorted(weird), R"({"a\"b":"x"})");
}

}  // namespace
}  // namespace velmora::json

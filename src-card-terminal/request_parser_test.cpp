#include "src-card-terminal/request_parser.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal {
namespace {

const std::string kConfig = R"({"provider":"redsys_tpvpc","merchant_code":"m","terminal":"1","signing_key":"k"})";
const std::string kOriginal = R"({"provider":"redsys_tpvpc","reference":"a:b"})";

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RequestParser, AcceptedForms) {
  struct Case {
    std::string line;
    std::size_t op;  // index of the operation
  };
  const std::vector<Case> cases = {
      {R"({"op":"check","config":)" + kConfig + "}", 2},
      {R"({"config":)" + kConfig + R"(,"amount":"12.50","reference":"r","op":"charge"})", 0},
      {R"({"op":"charge","config":)" + kConfig + R"(,"amount":"","reference":""} )" + "\t\r", 0},
      {R"({"op":"refund","config":)" + kConfig + R"(,"amount":"1.00","reference":"r","original":)" + kOriginal + "}",
       1},
      {R"({"op":"refund","config":)" + kConfig +
           R"(,"amount":"1.00","reference":"r","original":{"provider":{"redsys_tpvpc":null},"reference":"a:b"}})",
       1},
      {R"({"op":"refund","config":)" + kConfig +
           R"(,"amount":"1.00","reference":"r","original":{"provider":{"redsys_tpvpc":{}},"reference":"a:b"}})",
       1},
      {R"(["refund",)" + kConfig + R"(,"1.00","r",["redsys_tpvpc","a:b"]])", 1},
      {R"(["check",["redsys_tpvpc","m","1","k",null,null]])", 2},
      {R"(["check",[0,"m","1","k","COM1","2"]])", 2},
      {R"({"op":"check","config":{"provider":0,"merchant_code":"m","terminal":"1","signing_key":"k","port":null,)"
       R"("protocol_version":null}})",
       2},
  };
  for (const auto& c : cases) {
    const auto request = parse_card_terminal_request(c.line);
    ASSERT_TRUE(request) << c.line << ": " << request.error();
    EXPECT_EQ(request->value.index(), c.op) << c.line;
  }
}

TEST(RequestParser, DecodedValues) {
  const auto request = parse_card_terminal_request(
      R"(["charge",{"signing_key":"k\u00e9","terminal":" 1 ","merchant_code":"m","provider":0,"port":"COM3",)"
      R"("protocol_version":"2"},"12.50","ref\"x"])");
  ASSERT_TRUE(request) << request.error();
  const auto& charge = std::get<Charge>(request->value);
  const auto& config = std::get<RedsysTpvpc>(charge.config.value);
  EXPECT_EQ(config.signing_key, "k\xC3\xA9");
  EXPECT_EQ(config.terminal, " 1 ");
  EXPECT_EQ(config.port, "COM3");
  EXPECT_EQ(config.protocol_version, "2");
  EXPECT_EQ(charge.amount, "12.50");
  EXPECT_EQ(charge.reference, "ref\"x");
}

TEST(RequestParser, RefusedLines) {
  const std::string charge_head = R"({"op":"charge","config":)" + kConfig;
  const std::string refund_head = R"({"op":"refund","config":)" + kConfig + R"(,"amount":"1.00","reference":"r",)";
  const std::vector<std::string> lines = {
      "",
      "  ",
      "\"check\"",
      "null",
      "7",
      "[]",
      R"(["check"])",
      R"(["check",)" + kConfig + R"(,"x"])",
      R"(["check",["redsys_tpvpc","m","1","k"]])",  // optional members are positional too
      R"(["check",[]])",
      "{}",
      R"({"config":)" + kConfig + "}",
      R"({"Op":"check","config":)" + kConfig + "}",
      R"({"op":"Charge","config":)" + kConfig + "}",
      R"({"op":1,"config":)" + kConfig + "}",
      R"({"op":"check","op":"check","config":)" + kConfig + "}",
      R"({"op":"check","config":)" + kConfig + R"(,"config":)" + kConfig + "}",
      R"({"op":"check","config":)" + kConfig + R"(,"amount":"1.00"})",
      R"({"op":"check","config":)" + kConfig + "} {}",
      R"({"op":"check","config":)" + kConfig + "}x",
      charge_head + R"(,"amount":12.50,"reference":"r"})",
      charge_head + R"(,"amount":12,"reference":"r"})",
      charge_head + R"(,"amount":"1.00"})",
      R"({"op":"check","config":"redsys_tpvpc"})",
      R"({"op":"check","config":{"merchant_code":"m","terminal":"1","signing_key":"k"}})",
      R"({"op":"check","config":{"provider":1,"merchant_code":"m","terminal":"1","signing_key":"k"}})",
      R"({"op":"check","config":{"provider":"Redsys_tpvpc","merchant_code":"m","terminal":"1","signing_key":"k"}})",
      R"({"op":"check","config":{"provider":"redsys_tpvpc","provider":0,"merchant_code":"m","terminal":"1",)"
      R"("signing_key":"k"}})",
      R"({"op":"check","config":{"provider":0,"merchant_code":"m","terminal":1,"signing_key":"k"}})",
      R"({"op":"check","config":{"provider":0,"merchant_code":"m","terminal":"1","signing_key":"k","port":3}})",
      R"({"op":"check","config":{"provider":0,"merchant_code":"m","terminal":"1","signing_key":"k","extra":null}})",
      R"({"op":"check","config":{"provider":0,"merchant_code":"m","merchant_code":"m","terminal":"1",)"
      R"("signing_key":"k"}})",
      refund_head + R"("original":{"provider":0,"reference":"a:b"}})",
      refund_head + R"("original":{"provider":"REDSYS_TPVPC","reference":"a:b"}})",
      refund_head + R"("original":{"provider":{},"reference":"a:b"}})",
      refund_head + R"("original":{"provider":{"redsys_tpvpc":1},"reference":"a:b"}})",
      refund_head + R"("original":{"provider":{"redsys_tpvpc":{"x":null}},"reference":"a:b"}})",
      refund_head + R"("original":{"provider":{"redsys_tpvpc":null,"other":null},"reference":"a:b"}})",
      refund_head + R"("original":{"provider":"redsys_tpvpc"}})",
      refund_head + R"("original":{"provider":"redsys_tpvpc","reference":"a:b","extra":1}})",
      refund_head + R"("original":"a:b"})",
      R"({"op":"check","config":)" + kConfig + R"(,"x":)" + nested(127) + "}",
  };
  for (const auto& line : lines) {
    const auto request = parse_card_terminal_request(line);
    EXPECT_FALSE(request) << line;
  }
}

TEST(RequestParser, NestingLimit) {
  // 127 levels in all are read (and then refused for the unknown member);
  // 128 are refused by the reader itself, whatever the member.
  const std::string head = R"({"op":"check","config":)" + kConfig + R"(,"x":)";
  const auto at_limit = parse_card_terminal_request(head + nested(126) + "}");
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().find("recursion limit"), std::string::npos) << at_limit.error();
  const auto beyond = parse_card_terminal_request(head + nested(127) + "}");
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().find("recursion limit"), std::string::npos) << beyond.error();
}

TEST(RequestParser, ArrayFormTextIsReadWholeBeforeItsMembers) {
  // The fault in the line's text is the one reported, not the first member's.
  struct Case {
    std::string line;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {R"(["check",)" + nested(127) + "]", "recursion limit exceeded"},
      {R"(["charge",5,"1.00",)" + nested(127) + "]", "recursion limit exceeded"},
      {R"(["refund",)" + kConfig + R"(,"1.00","r",["redsys_tpvpc",)" + nested(126) + "]]", "recursion limit exceeded"},
      {R"(["charge",5,"1.00","r")", "EOF while parsing a list"},
      {R"(["charge",5,"1.00" "r"])", "expected `,` or `]`"},
      // 127 levels: the member reader judges the element.
      {R"(["check",)" + nested(126) + "]", "expected variant identifier"},
  };
  for (const auto& c : cases) {
    const auto request = parse_card_terminal_request(c.line);
    ASSERT_FALSE(request) << c.line;
    EXPECT_NE(request.error().find(c.fault), std::string::npos) << c.line << ": " << request.error();
  }
}

}  // namespace
}  // namespace velmora::card_terminal

/*
 * Checks the job of a fiscal send effect from both ends: what fiscal_send_effect writes must
 * decode to an equal terminal, malformed jobs must give an error, and the no_method mark counts
 * only as a JSON true.
 */
#include "app/fiscal_send/fiscal_send_effect.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <variant>

namespace velmora::app {
namespace {

TEST(FiscalSendEffect, TheJobNamesTheTerminalItWasMadeFor) {
  const TerminalContext terminal{"B12345678", "laundry", "Centro", "T1"};
  auto effect = fiscal_send_effect(terminal);
  const auto* send = std::get_if<SendFiscalRecords>(&effect);
  ASSERT_NE(send, nullptr);
  auto decoded = fiscal_send_terminal(send->job);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, terminal);
}

TEST(FiscalSendEffect, AJobWithoutItsTerminalIsRefused) {
  // One job lacks terminal_id, one is an array and one has a number as tax_id; each must be
  // refused rather than yield a half-filled terminal.
  for (const char* job : {R"({"tax_id":"B12345678","store_type":"laundry","location_name":"Centro"})", R"([])",
                          R"({"tax_id":1,"store_type":"laundry","location_name":"Centro","terminal_id":"T1"})"}) {
    auto decoded = fiscal_send_terminal(boost::json::parse(job));
    EXPECT_FALSE(decoded) << job;
  }
}

TEST(FiscalSendEffect, OnlyAJobMarkedSoIsWithoutMethod) {
  const TerminalContext terminal{"B12345678", "laundry", "Centro", "T1"};
  // A job built by fiscal_send_effect carries no mark, so it reads as having a method.
  EXPECT_FALSE(fiscal_send_without_method(std::get<SendFiscalRecords>(fiscal_send_effect(terminal)).job));
  const struct {
    const char* job;
    bool without;
  } cases[] = {
      {R"({"location_name":"Centro","no_method":true})", true},
      {R"({"location_name":"Centro","no_method":false})", false},
      {R"({"location_name":"Centro","no_method":"true"})", false},
      {R"({"location_name":"Centro"})", false},
      {R"([true])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fiscal_send_without_method(boost::json::parse(c.job)), c.without) << c.job;
}

}  // namespace
}  // namespace velmora::app

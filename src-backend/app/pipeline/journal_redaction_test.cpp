/*
 * Checks that both listed actions lose their key while terminal_id stays, and that
 * locations/create gets its answer back untouched although the same api_key member is in it.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "app/pipeline/journal_redaction.hpp"

namespace velmora::app {
namespace {

TEST(JournalRedaction, ApiKeysOfTerminalAnswersAreNotKept) {
  auto answer = boost::json::parse(R"({"api_key":"B12345678_X","terminal_id":"t"})");
  EXPECT_TRUE(journal_answer("terminals/create", answer).as_object().at("api_key").is_null());
  EXPECT_TRUE(journal_answer("terminals/unbind", answer).as_object().at("api_key").is_null());
  EXPECT_EQ(journal_answer("terminals/create", answer).as_object().at("terminal_id"), "t");
  EXPECT_EQ(journal_answer("locations/create", answer), answer);
}

}  // namespace
}  // namespace velmora::app

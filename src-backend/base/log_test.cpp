#include "base/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::logging {
namespace {

TEST(Logging, LineFormatAndLevels) {
  EXPECT_EQ(format_line("2025-03-01T09:15:02.123456Z", Level::Info, "pruned", {{"removed", 2}}),
            "2025-03-01T09:15:02.123456Z  INFO pruned removed=2");
  EXPECT_EQ(format_line("T", Level::Error, "backend request failed",
                        {{"status", 500}, {"code", "X"}, {"detail", "a\nb"}}),
            "T ERROR backend request failed status=500 code=X detail=a\\nb");
  EXPECT_EQ(format_line("T", Level::Warn, "m", {}), "T  WARN m");
}

TEST(Logging, ControlCharactersAreEscaped) {
  EXPECT_EQ(escape_field_value("x\r\n2025 ERROR forged\x1b[31m\\"), "x\\r\\n2025 ERROR forged\\x1b[31m\\\\");
  EXPECT_EQ(escape_field_value("añ 班"), "añ 班");
}

TEST(Logging, DebugIsDiscarded) {
  std::vector<std::string> lines;
  set_line_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  debug("t", "hidden");
  info("t", "shown", {{"n", 1}});
  set_line_sink_for_tests(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO shown n=1"), std::string::npos);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace velmora::logging

/*
 * Pins down the text of a log line: its layout, the escaping of control characters, the cutting of
 * long values and the levels that reach the sink. Most checks call the formatting functions
 * directly with fixed input; the last one goes through the logging calls and catches their lines
 * in a test sink.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::logging {
namespace {

// The level is right-aligned in five columns, hence two spaces before INFO and WARN but one before
// ERROR.
TEST(Logging, LineFormatAndLevels) {
  EXPECT_EQ(format_line("2025-03-01T09:15:02.123456Z", Level::Info, "pruned", {{"removed", 2}}),
            "2025-03-01T09:15:02.123456Z  INFO pruned removed=2");
  EXPECT_EQ(format_line("T", Level::Error, "backend request failed",
                        {{"status", 500}, {"code", "X"}, {"detail", "a\nb"}}),
            "T ERROR backend request failed status=500 code=X detail=a\\nb");
  EXPECT_EQ(format_line("T", Level::Warn, "m", {}), "T  WARN m");
}

TEST(Logging, ControlCharactersAreEscaped) {
  // The backslash is doubled too, so that a literal one can't be mistaken for the start of an
  // escape.
  EXPECT_EQ(escape_field_value("x\r\n2025 ERROR forged\x1b[31m\\"), "x\\r\\n2025 ERROR forged\\x1b[31m\\\\");
  EXPECT_EQ(escape_field_value("añ 班"), "añ 班");
}

// The bound applies to the escaped text, while the length in the suffix is that of the raw value:
// 2048 line feeds escape to 4096 bytes, so 1024 of them are kept and the suffix says 2048. With
// "a" in front of two-byte characters, the last byte of the bound would split one, so the cut
// falls a byte earlier.
TEST(Logging, LongValuesAreCutWithTheirLength) {
  const std::string long_ascii(kMaxFieldBytes + 1, 'x');
  std::string accents;
  while (accents.size() < kMaxFieldBytes + 10) accents += "\xC3\xB1";
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(kMaxFieldBytes, 'x'), std::string(kMaxFieldBytes, 'x')},
      {long_ascii, std::string(kMaxFieldBytes, 'x') + "... (2049 bytes)"},
      // never half a character
      {"a" + accents, "a" + accents.substr(0, kMaxFieldBytes - 2) + "... (" + std::to_string(accents.size() + 1) + " bytes)"},
      // the limit counts escaped bytes
      {std::string(kMaxFieldBytes, '\n'), [] {
         std::string out;
         for (std::size_t i = 0; i < kMaxFieldBytes / 2; ++i) out += "\\n";
         return out + "... (2048 bytes)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_field_value(c.value), c.expected) << c.value.size();

  const std::string huge(2'000'000, 'v');
  std::string line = format_line("T", Level::Error, huge, {{"a", huge}, {"b", huge}});
  // The message and both fields are each cut separately; the 100 bytes leave room for the
  // suffixes, names and level.
  EXPECT_LT(line.size(), 3 * kMaxFieldBytes + 100);
}

TEST(Logging, PeerTextIsCutWhereItsEscapedFormPassesTheBound) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  };
  // The text is returned unescaped, but measured as if escaped: "\x01" takes four bytes, so a
  // bound of 4 keeps one of the two.
  const std::vector<Case> cases = {
      {"order not found", kMaxPeerTextBytes, "order not found"},
      {std::string(kMaxPeerTextBytes, 'x'), kMaxPeerTextBytes, std::string(kMaxPeerTextBytes, 'x')},
      {std::string(661, 'x'), kMaxPeerTextBytes, std::string(kMaxPeerTextBytes, 'x') + "... (661 bytes)"},
      // escaped bytes count; never half a character
      {"\n\n\n\n", 4, "\n\n... (4 bytes)"},
      {"\x01\x01", 4, "\x01... (2 bytes)"},
      {"ab\xC3\xB1\xC3\xB1", 4, "ab\xC3\xB1... (6 bytes)"},
      {"ab\xC3\xB1\xC3\xB1", 3, "ab... (6 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_peer_text(c.text, c.max_bytes), c.expected) << c.text.size();
    // Written once more into a field, the cut text is not cut again.
    EXPECT_EQ(escape_field_value(cut_peer_text(c.text, c.max_bytes)), escape_field_value(c.text, c.max_bytes));
  }
}

TEST(Logging, DebugIsDiscarded) {
  std::vector<std::string> lines;
  set_line_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  debug("t", "hidden");
  info("t", "shown", {{"n", 1}});
  // The sink holds a reference to `lines`, so it is removed before ASSERT_EQ can leave the test
  // early.
  set_line_sink_for_tests(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO shown n=1"), std::string::npos);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace velmora::logging

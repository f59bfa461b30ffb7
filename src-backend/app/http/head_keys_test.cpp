#include "app/http/head_keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>


namespace velmora::app::wire {
namespace {

using Clock = KnownKeys::Clock;

const Clock::time_point kNoted = Clock::time_point() + std::chrono::hours(100);
// Revocation marks: how many began in the high bits, under way in the low.
constexpr std::uint64_t kMark = std::uint64_t{7} << 20;
constexpr std::uint64_t kRevokedSince = std::uint64_t{8} << 20;

// A head's bytes fed in pieces of `piece` bytes (0: at once).
HeadKeyLines lines_of(const std::string& bytes, std::size_t piece) {
  HeadKeyLines lines;
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) lines.take(std::string_view(bytes).substr(at, piece));
  return lines;
}

// The credential lines of a head so far, however its bytes come: only
// whole lines before the blank line count, the first of each, read as the
// entry checks read them.
TEST(HeadKeys, TheCredentialLinesOfAHeadSoFar) {
  const std::string before = "POST /api/open_orders/create HTTP/1.1\r\nHost: x\r\n";
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
    const char* terminal_id;
    std::string api_key;
  } cases[] = {
      {"both lines, the head still coming", before + "X-Terminal-ID: caja-2\r\nX-API-Key: ab12\r\nContent-",
       true, "caja-2", "AB12"},
      {"names in any case, values trimmed, bare line ends",
       before + "x-api-key:\t ab12 \nX-TERMINAL-ID:  caja-2\t\n", true, "caja-2", "AB12"},
      {"the key line not yet ended", before + "X-Terminal-ID: caja-2\r\nX-API-Key: ab12", false, "caja-2", ""},
      {"no key line", before + "X-Terminal-ID: caja-2\r\nAccept: */*\r\n", false, "caja-2", ""},
      {"the first of each counts",
       before + "X-Terminal-ID: caja-2\r\nX-Terminal-ID: caja-9\r\nX-API-Key: ab12\r\nX-API-Key: ff\r\n", true,
       "caja-2", "AB12"},
      {"an empty value is none, and the first counts",
       before + "X-Terminal-ID: \r\nX-API-Key: ab12\r\nX-Terminal-ID: caja-2\r\n", false, "", "AB12"},
      {"lines after the blank line are the body's",
       before + "X-Terminal-ID: caja-2\r\n\r\nX-API-Key: ab12\r\n", false, "caja-2", ""},
      {"a line longer than any credential line",
       before + "X-Terminal-ID: caja-2\r\nX-API-Key: " + std::string(HeadKeyLines::kLongestLine, 'a') + "\r\n",
       false, "caja-2", ""},
      {"a line as long as any credential line",
       before + "X-Terminal-ID: caja-2\r\nX-API-Key: " + std::string(HeadKeyLines::kLongestLine - 12, 'a') + "\r\n",
       true, "caja-2", std::string(HeadKeyLines::kLongestLine - 12, 'A')},
      {"a key beyond ASCII upper-cased as the entry checks do",
       before + "X-Terminal-ID: caja-2\r\nX-API-Key: ab\xc3\xa9\r\n", true, "caja-2", "AB\xc3\x89"},
      {"values trimmed of white space beyond ASCII",
       before + "X-Terminal-ID:\xc2\xa0" "caja-2\xe3\x80\x80\r\nX-API-Key: ab12\xc2\xa0\r\n", true, "caja-2", "AB12"},
      {"a name that only begins like one", before + "X-Terminal-IDs: caja-2\r\nX-API-Key-2: ab12\r\n", false, "",
       ""},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", in pieces of " << piece);
      const auto lines = lines_of(c.bytes, piece);
      EXPECT_EQ(lines.whole(), c.whole);
      EXPECT_EQ(lines.terminal_id(), c.terminal_id);
      EXPECT_EQ(lines.api_key(), c.api_key);
    }
  }
}

// A head's credentials match those that last held for its terminal, within
// their life and while no revocation began since: not another key, another
// terminal's, an older key of the terminal, a key past its life, nor one
// noted before a revocation or while one was under way.
TEST(HeadKeys, AHeadsCredentialsMatchTheLastThatHeldForItsTerminal) {
  KnownKeys known;
  const auto noted = [&](const char* terminal_id, const char* api_key, Clock::time_point at,
                         std::uint64_t mark = kMark) {
    auto sent = sent_key(terminal_id, api_key);
    ASSERT_TRUE(sent);
    const auto digest = key_digest(sent->terminal_id, sent->api_key);
    ASSERT_TRUE(digest);
    known.note(sent->terminal_id, *digest, at, mark);
  };
  noted(" caja-2 ", "ab12", kNoted);
  noted("caja-3", "OLD", kNoted);
  noted("caja-3", "NEW", kNoted);
  noted("caja-4", "CD34", kNoted, kMark + 1);
  const struct {
    const char* name;
    const char* terminal_id;
    const char* api_key;
    Clock::time_point at;
    bool matched;
    std::uint64_t mark = kMark;
  } cases[] = {
      {"the key that held", "caja-2", "AB12", kNoted + std::chrono::minutes(59), true},
      {"at the end of its life", "caja-2", "AB12", kNoted + KnownKeys::kLife, true},
      {"past its life", "caja-2", "AB12", kNoted + KnownKeys::kLife + std::chrono::seconds(1), false},
      {"another key", "caja-2", "AB13", kNoted, false},
      {"a key one byte short", "caja-2", "AB1", kNoted, false},
      {"another terminal's key", "caja-3", "AB12", kNoted, false},
      {"a terminal never seen", "caja-9", "AB12", kNoted, false},
      {"the terminal's newer key", "caja-3", "NEW", kNoted, true},
      {"the terminal's older key", "caja-3", "OLD", kNoted, false},
      {"a revocation begun since", "caja-2", "AB12", kNoted, false, kRevokedSince},
      {"a revocation under way", "caja-2", "AB12", kNoted, false, kMark + 1},
      {"noted while a revocation was under way", "caja-4", "CD34", kNoted, false, kMark + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(known.match(c.terminal_id, c.api_key, c.at, c.mark), c.matched);
  }
  EXPECT_FALSE(sent_key("caja-2", " "));
  EXPECT_FALSE(sent_key("", "ab12"));
}

// A connection's credentials are read and digested once while its requests
// show the same values; other values are read anew, and what an earlier
// request was given stays as it was.
TEST(HeadKeys, AConnectionsCredentialsAreReadOnceWhileTheyStayTheSame) {
  KeyMemo memo;
  const auto first = memo.shown(" caja-2 ", "ab12");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->terminal_id, "caja-2");
  EXPECT_EQ(first->digest, key_digest("caja-2", "AB12"));
  EXPECT_EQ(memo.shown(" caja-2 ", "ab12"), first);
  const auto other = memo.shown(" caja-2 ", "AB12");
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->digest, first->digest);
  const auto another_key = memo.shown("caja-2", "cd34");
  ASSERT_TRUE(another_key);
  EXPECT_EQ(another_key->digest, key_digest("caja-2", "CD34"));
  EXPECT_EQ(first->digest, key_digest("caja-2", "AB12"));
  EXPECT_FALSE(memo.shown("caja-2", ""));
  EXPECT_FALSE(memo.shown("caja-2", " \t"));
  EXPECT_FALSE(memo.shown("", "ab12"));
  EXPECT_EQ(memo.shown("caja-2", "cd34"), another_key);
}

}  // namespace
}  // namespace velmora::app::wire

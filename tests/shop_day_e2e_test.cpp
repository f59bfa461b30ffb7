// The recorded shop day replayed against the backend and compared byte for
// byte with tests/data/shop_day.golden; the normalisation it relies on.
//
// VELMORA_SHOP_DAY_UPDATE=1 writes the golden file from this run instead
// (scripts/shop_day.sh); VELMORA_SHOP_DAY_BACKEND=PROGRAM replays the day
// against another backend program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "shop_day.hpp"

namespace velmora::testing {
namespace {

// Returns "" for a file that can't be opened as well as for an empty one, and the golden check
// relies on that to report a missing file. Binary mode keeps line endings as stored, which a
// byte-for-byte comparison needs.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The first call whose text differs, both ways, for the failure message.
std::string first_difference(const std::string& expected, const std::string& actual) {
  // Ends at the first differing byte, or at the shorter text's length when one is a prefix of the
  // other, so it is a valid offset into both.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // The nearest call header at or before the difference. One search serves both texts because they
  // are equal up to `at`.
  const std::size_t call = expected.rfind("### ", at);
  auto block = [&](const std::string& text) {
    // With no header that early, the difference is in the "# day" line or nearby, so the excerpt
    // starts at the top.
    const std::size_t start = call == std::string::npos ? 0 : call;
    // Each text is searched for its own end of the call, since lengths may diverge after `at`. If
    // the actual text merely has one more call, `at` sits on that call's header, past its newline,
    // so the excerpt shows the last shared call and the extra one.
    const std::size_t end = text.find("\n### ", at);
    return text.substr(start, std::min<std::size_t>(end == std::string::npos ? text.size() : end, start + 3000) - start);
  };
  return "expected:\n" + block(expected) + "\nactual:\n" + block(actual);
}

TEST(ShopDay, RepliesAreTheRecordedOnes) {
  // Unset gives a null pointer, which must not reach std::string; "" selects the backend of this
  // build.
  const char* program = std::getenv("VELMORA_SHOP_DAY_BACKEND");
  const std::string day = normalise_shop_day(record_shop_day(program ? program : ""));
  // Unset, empty and "0" all mean compare. The day has already been recorded and normalised here,
  // so an exception on the way leaves the golden file untouched.
  if (const char* update = std::getenv("VELMORA_SHOP_DAY_UPDATE"); update && *update && std::string(update) != "0") {
    std::ofstream(VELMORA_SHOP_DAY_GOLDEN, std::ios::binary) << day;
    // Returns from the test as skipped, so a run that only rewrote the file doesn't count as a
    // passed comparison.
    GTEST_SKIP() << "wrote " << VELMORA_SHOP_DAY_GOLDEN;
  }
  const std::string golden = read_file(VELMORA_SHOP_DAY_GOLDEN);
  ASSERT_FALSE(golden.empty()) << "no golden file at " << VELMORA_SHOP_DAY_GOLDEN;
  if (golden != day) {
    const std::string actual = std::string(VELMORA_SHOP_DAY_ACTUAL);
    // Written before FAIL, which returns from the test. The temporary stream closes at the end of
    // this statement, so the file is complete when the message names it.
    std::ofstream(actual, std::ios::binary) << day;
    FAIL() << "the day's replies differ from " << VELMORA_SHOP_DAY_GOLDEN << " (this run: " << actual << ")\n"
           << first_difference(golden, day);
  }
}

TEST(ShopDayNormalise, ReplacesWhatDiffersBetweenRunsOnly) {
  struct Case {
    const char* what;
    // Raw form: a "# day" line, then for each call a "### number method target" header, the
    // request body if any, and "<- status" with the reply.
    std::string recording;
    std::string expected;
  };
  // Day zero for the cases that use it: 2026-12-20 becomes <day+1>, and 2027-01-01 becomes
  // <day+13>. The midnight case writes its own line with a separate UTC day, and that line still
  // normalises to "# day <day+0>".
  const std::string head = "# day 2026-12-19\n";
  // Several cases pair a value to replace with a lookalike that must stay: 32 hex digits become
  // <id-1> but a 64-digit hash stays; 20261221 before ".zip" becomes <day+2> but 20261219 before
  // ".00" is a price; 2099 is too far from the run to be relative. Each kind of placeholder counts
  // from 1 separately. In the midnight case 2026-12-19 gives <day-1> with T00:00:00Z, a store
  // date, but <day+0> with T23:30:00Z, a clock reading.
  const Case cases[] = {
      {"ids numbered by first appearance, also where a request sends them back",
       head + "### 1 POST /api/a\n{}\n<- 200\n{\"x\":\"8e610ac1445241adbea254f36bafe7d8\",\"y\":\"0123456789abcdef0123456789abcdef\"}\n"
              "### 2 POST /api/b\n{\"y\":\"0123456789abcdef0123456789abcdef\"}\n<- 200\n{\"x\":\"8e610ac1445241adbea254f36bafe7d8\"}\n",
       "# day <day+0>\n### 1 POST /api/a\n{}\n<- 200\n{\"x\":\"<id-1>\",\"y\":\"<id-2>\"}\n"
       "### 2 POST /api/b\n{\"y\":\"<id-2>\"}\n<- 200\n{\"x\":\"<id-1>\"}\n"},
      {"the script's own ids stay",
       head + "### 1 POST /api/a\n{\"id\":\"7a1e0001-0000-4000-8000-000000000001\"}\n<- 200\n"
              "{\"id\":\"7a1e0001-0000-4000-8000-000000000001\",\"new\":\"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed\"}\n",
       "# day <day+0>\n### 1 POST /api/a\n{\"id\":\"7a1e0001-0000-4000-8000-000000000001\"}\n<- 200\n"
       "{\"id\":\"7a1e0001-0000-4000-8000-000000000001\",\"new\":\"<uuid-1>\"}\n"},
      {"keys, card numbers, tokens in a target",
       head + "### 1 POST /api/a\n<- 200\n{\"api_key\":\"B12345678_202612191313HPFQQGUWOTCLZZNQIAOVOMMAMUXV\",\"c\":\"WEQZQ31402\","
              "\"t\":\"16bbbdd7504247e0a2f7f067971384ee\"}\n### 2 GET /api/x/16bbbdd7504247e0a2f7f067971384ee\n<- 200 application/zip, not empty\n",
       "# day <day+0>\n### 1 POST /api/a\n<- 200\n{\"api_key\":\"<key-1>\",\"c\":\"<card-1>\",\"t\":\"<id-1>\"}\n"
       "### 2 GET /api/x/<id-1>\n<- 200 application/zip, not empty\n"},
      {"dates relative to the run's day, clock readings without their time, zones kept",
       head + "### 1 POST /api/a\n{\"d\":\"2026-12-20\",\"far\":\"2099-06-14\",\"r\":\"2026-12-18T00:00:00Z\"}\n<- 200\n"
              "{\"a\":\"2026-12-19 13:12:13\",\"b\":\"2026-12-19T13:12:13.250+01:00\",\"f\":\"FECHA: 2027-01-01 09:05\","
              "\"n\":\"Doc_B12345678_20261218_20261221.zip\",\"size_bytes\":4337,\"price\":\"20261219.00\"}\n",
       "# day <day+0>\n### 1 POST /api/a\n{\"d\":\"<day+1>\",\"far\":\"2099-06-14\",\"r\":\"<day-1>T<time>Z\"}\n<- 200\n"
       "{\"a\":\"<day+0> <time>\",\"b\":\"<day+0>T<time>+01:00\",\"f\":\"FECHA: <day+13> <time>\","
       "\"n\":\"Doc_B12345678_<day-1>_<day+2>.zip\",\"size_bytes\":<size>,\"price\":\"20261219.00\"}\n"},
      {"after the store's midnight, before UTC's: readings go by the UTC day, the store's dates by its own",
       "# day 2026-12-20 utc 2026-12-19\n### 1 POST /api/a\n{\"d\":\"2026-12-21\",\"r\":\"2026-12-19T00:00:00Z\"}\n<- 200\n"
       "{\"a\":\"2026-12-19 23:30:00\",\"b\":\"2026-12-19T23:30:00+00:00\",\"c\":\"2026-12-20T00:30:00+01:00\","
       "\"f\":\"FECHA: 2026-12-20 00:30\",\"today\":\"2026-12-20\",\"z\":\"2026-12-19T23:30:00Z\"}\n",
       "# day <day+0>\n### 1 POST /api/a\n{\"d\":\"<day+1>\",\"r\":\"<day-1>T<time>Z\"}\n<- 200\n"
       "{\"a\":\"<day+0> <time>\",\"b\":\"<day+0>T<time>+00:00\",\"c\":\"<day+0>T<time>+01:00\","
       "\"f\":\"FECHA: <day+0> <time>\",\"today\":\"<day+0>\",\"z\":\"<day+0>T<time>Z\"}\n"},
      {"amounts, numbers and hashes stay",
       head + "### 1 POST /api/a\n<- 200\n{\"n\":\"A-F2-0000007\",\"m\":\"12.35\",\"revision\":"
              "\"7de112e0e264089fecc8d5364e5aec9befd8da31bcdfe3afbd4c725cbe8914a3\",\"year\":1999}\n",
       "# day <day+0>\n### 1 POST /api/a\n<- 200\n{\"n\":\"A-F2-0000007\",\"m\":\"12.35\",\"revision\":"
       "\"7de112e0e264089fecc8d5364e5aec9befd8da31bcdfe3afbd4c725cbe8914a3\",\"year\":1999}\n"},
      {"the year cell of a workbook near the run's year",
       head + "### 1 GET /api/x\n<- 200 application/zip, not empty\nmember a.xlsx\n"
              "<row><c><v>2026</v></c><c><v>2027</v></c><c><v>2099</v></c><c><v>14.88</v></c></row>\n",
       "# day <day+0>\n### 1 GET /api/x\n<- 200 application/zip, not empty\nmember a.xlsx\n"
       "<row><c><v><year+0></v></c><c><v><year+1></v></c><c><v>2099</v></c><c><v>14.88</v></c></row>\n"},
      {"the bars of a barcode",
       head + "### 1 POST /api/a\n<- 200\n{\"html\":\"<svg aria-label=\\\"Code 128\\\" viewBox=\\\"0 0 462 64\\\"><rect width=\\\"100%\\\" "
              "/><g fill=\\\"#000\\\"><rect x=\\\"30\\\" /></g></svg>\"}\n",
       "# day <day+0>\n### 1 POST /api/a\n<- 200\n{\"html\":\"<svg aria-label=\\\"Code 128\\\" viewBox=\\\"0 0 462 64\\\"><rect width=\\\"100%\\\" "
       "/><g fill=\\\"#000\\\"><code128-1></g></svg>\"}\n"},
  };
  // EXPECT rather than ASSERT, so one broken rule doesn't hide the cases after it; `what` names
  // the one that failed.
  for (const Case& c : cases) EXPECT_EQ(normalise_shop_day(c.recording), c.expected) << c.what;
}

}  // namespace
}  // namespace velmora::testing

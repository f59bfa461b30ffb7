/*
 * Exercises the session store on real files in a temporary folder, with fixed clocks wherever the
 * exact time matters. The tests cover the file's exact content and path, the conditions a check
 * puts on token, key, scope and expiry, and the difference between no session and a failure. One
 * long test changes a file step by step, from inside the store and from outside, to show that
 * cached copies never hide a change.
 */
#include "shop/session_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "database/db_test_support.hpp"
#include "base/secure_random.hpp"

namespace velmora {
namespace {

using db::testing::TempDir;
using namespace std::chrono_literals;

const TerminalContext kScope{"B12345678", "laundry", "Centro", "term-1"};
const std::string kKey = "APIKEY-1";

// Dereferences without a check, so pass only texts that parse.
UtcDateTime at(std::string_view text) { return *parse_timestamp_text(text); }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes directly, bypassing the store, so the store's cache is not told and has to notice the
// change from the file's stamp.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct SessionStoreTest : ::testing::Test {
  TempDir dir;
  // The 250 milliseconds show that the fraction survives into the expiry.
  UtcClock signed_in_at = fixed_utc_clock(at("2025-03-01T08:30:00.250Z"));
};

TEST_F(SessionStoreTest, FileHoldsExactlyTheHashedMembers) {
  auto token = create_terminal_session(dir.path, kScope, 7, kKey, signed_in_at);
  ASSERT_TRUE(token.ok()) << token.error();
  // A UUID has 128 bits, which is 32 hex digits without hyphens.
  EXPECT_EQ(token->size(), 32u);
  EXPECT_EQ((*token)[12], '4');  // version nibble
  auto path = terminal_session_path(dir.path, kScope);
  // The whole text is compared, so member order and spacing count too. The expiry is the sign-in
  // time plus 259200 seconds, exactly three days: March 1 becomes March 4 at the same time of day.
  EXPECT_EQ(read_file(path),
            R"({"scope":{"tax_id":"B12345678","store_type":"laundry","location_name":"Centro","terminal_id":"term-1"},)"
            R"("worker_id":7,"session_token_hash":")" +
                sha256_hex(*token) + R"(","terminal_api_key_hash":")" + sha256_hex(kKey) +
                R"(","expires_at":"2025-03-04T08:30:00.250Z"})");
  // The clear token must not appear anywhere in the file.
  EXPECT_EQ(read_file(path).find(*token), std::string::npos);
  // Only the session file is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(SessionStoreTest, PathDependsOnTheScopeTextsOnly) {
  std::string key = "B12345678";
  // Appended as a character, because a NUL inside a string literal would cut the text short when
  // it is added.
  key += '\0';
  key += "laundry";
  key += '\0';
  key += "Centro";
  key += '\0';
  key += "term-1";
  EXPECT_EQ(terminal_session_path("/data", kScope), std::filesystem::path("/data/terminal-sessions") / (sha256_hex(key) + ".json"));
  auto other = kScope;
  other.location_name = "Norte";
  EXPECT_NE(terminal_session_path("/data", kScope), terminal_session_path("/data", other));
}

TEST_F(SessionStoreTest, CheckFindsTheWorkerOnlyForTheSignInTokenKeyAndScope) {
  auto token = *create_terminal_session(dir.path, kScope, 7, kKey, signed_in_at);
  // Within the three days after sign-in, so expiry cannot be the cause of a refusal below.
  auto later = fixed_utc_clock(at("2025-03-02T00:00:00Z"));
  auto check = [&](std::string_view t, const TerminalContext& s, std::string_view k) {
    auto r = check_terminal_session(dir.path, t, s, k, later);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  };
  EXPECT_EQ(check(token, kScope, kKey), std::optional<std::int64_t>(7));
  // The hash covers the token's exact text, so the same hex digits in upper case do not match.
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(check(upper, kScope, kKey), std::nullopt);
  std::string changed = token;
  // Picks a replacement that is sure to differ from the present first character.
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(check(changed, kScope, kKey), std::nullopt);
  EXPECT_EQ(check(token, kScope, "OTHER-KEY"), std::nullopt);  // key replaced
  auto other = kScope;
  other.location_name = "Norte";
  EXPECT_EQ(check(token, other, kKey), std::nullopt);  // no file there
}

TEST_F(SessionStoreTest, ExpiryIsStrictAndTheCheckNeverDeletes) {
  auto token = *create_terminal_session(dir.path, kScope, 7, kKey, signed_in_at);
  // One millisecond before the expiry still counts; the expiry itself, checked next, does not.
  auto just_before = check_terminal_session(dir.path, token, kScope, kKey, fixed_utc_clock(at("2025-03-04T08:30:00.249Z")));
  EXPECT_EQ(*just_before, std::optional<std::int64_t>(7));
  auto at_expiry = check_terminal_session(dir.path, token, kScope, kKey, fixed_utc_clock(at("2025-03-04T08:30:00.250Z")));
  EXPECT_EQ(*at_expiry, std::nullopt);
  // The refused check must leave the file behind, since checking never writes.
  EXPECT_TRUE(std::filesystem::exists(terminal_session_path(dir.path, kScope)));
}

TEST_F(SessionStoreTest, ExpiryWithAnOffsetIsComparedAsAnInstant) {
  auto path = terminal_session_path(dir.path, kScope);
  auto body = [&](std::string expires) {
    return R"({"scope":{"tax_id":"B12345678","store_type":"laundry","location_name":"Centro","terminal_id":"term-1"},"worker_id":3,"session_token_hash":")" +
           sha256_hex("tok") + R"(","terminal_api_key_hash":")" + sha256_hex(kKey) + R"(","expires_at":")" + expires + "\"}";
  };
  // 10:00 at +02:00 is 08:00 UTC, so the session holds at 07:59:59Z and has ended at 08:00:00Z.
  // The space in place of "T" is covered as well.
  write_file(path, body("2025-03-04 10:00:00+02:00"));
  EXPECT_EQ(*check_terminal_session(dir.path, "tok", kScope, kKey, fixed_utc_clock(at("2025-03-04T07:59:59Z"))),
            std::optional<std::int64_t>(3));
  EXPECT_EQ(*check_terminal_session(dir.path, "tok", kScope, kKey, fixed_utc_clock(at("2025-03-04T08:00:00Z"))),
            std::nullopt);
}

TEST_F(SessionStoreTest, MalformedFilesAreFailuresNotMissingSessions) {
  auto path = terminal_session_path(dir.path, kScope);
  const std::string scope = R"("scope":{"tax_id":"B12345678","store_type":"laundry","location_name":"Centro","terminal_id":"term-1"})";
  const std::string rest = R"("session_token_hash":"x","terminal_api_key_hash":"y","expires_at":"2099-01-01T00:00:00Z")";
  // In order: empty text, a cut-off object, a worker id given as text, an unknown member, a
  // repeated member, a missing member, and text after the object. Each must fail rather than read
  // as signed out.
  const std::vector<std::string> bad = {
      "",
      "{",
      "{" + scope + R"(,"worker_id":"7",)" + rest + "}",
      "{" + scope + R"(,"worker_id":7,)" + rest + R"(,"extra":1})",
      "{" + scope + R"(,"worker_id":7,"worker_id":7,)" + rest + "}",
      "{" + scope + R"(,)" + rest + "}",
      "{" + scope + R"(,"worker_id":7,)" + rest + "} x",
  };
  for (const auto& text : bad) {
    write_file(path, text);
    auto r = check_terminal_session(dir.path, "x", kScope, kKey);
    EXPECT_FALSE(r.ok()) << text;
  }
  // White space around the object is allowed. The stored hashes match nothing, so the check
  // succeeds without finding a worker, and only that success is tested.
  write_file(path, "  {" + scope + R"(,"worker_id":7,)" + rest + "}\n");
  EXPECT_TRUE(check_terminal_session(dir.path, "x", kScope, kKey).ok());
}

TEST_F(SessionStoreTest, AnExpiryThatCannotBeReadIsNoSession) {
  auto path = terminal_session_path(dir.path, kScope);
  const std::string head = R"({"scope":{"tax_id":"B12345678","store_type":"laundry","location_name":"Centro","terminal_id":"term-1"},"worker_id":3,"session_token_hash":")" +
                           sha256_hex("tok") + R"(","terminal_api_key_hash":")" + sha256_hex(kKey) + "\"";
  // The cases are a time without an offset, a word, an impossible date, empty text, a number,
  // null, an object and, last, no expires_at member at all. All differ from the malformed files
  // above in that the check succeeds and finds nobody.
  for (std::string expiry : {R"(,"expires_at":"2099-01-01 00:00:00")", R"(,"expires_at":"never")",
                             R"(,"expires_at":"2099-13-45T00:00:00Z")", R"(,"expires_at":"")",
                             R"(,"expires_at":4102444800)", R"(,"expires_at":null)", R"(,"expires_at":{})", ""}) {
    write_file(path, head + expiry + "}");
    auto r = check_terminal_session(dir.path, "tok", kScope, kKey);
    ASSERT_TRUE(r.ok()) << expiry << ": " << r.error();
    EXPECT_EQ(*r, std::nullopt) << expiry;
  }
  // The same file with a readable expiry finds worker 3, which shows that the expiry alone caused
  // the refusals.
  write_file(path, head + R"(,"expires_at":"2099-01-01T00:00:00Z"})");
  EXPECT_EQ(*check_terminal_session(dir.path, "tok", kScope, kKey), std::optional<std::int64_t>(3));
}

TEST_F(SessionStoreTest, SecondSignInReplacesTheFirstAndRemoveIsIdempotent) {
  AuthenticatedTerminal terminal{kScope, kKey};
  auto first = start_worker_session(dir.path, terminal, 7, WorkerRole::Admin, signed_in_at);
  // Same terminal and therefore same path, so this overwrites the first worker's file and ends
  // that session.
  auto second = start_worker_session(dir.path, terminal, 8, WorkerRole::Worker, signed_in_at);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->session_token, second->session_token);
  EXPECT_EQ(second->context, kScope);
  EXPECT_EQ(second->role, WorkerRole::Worker);
  auto now = fixed_utc_clock(at("2025-03-01T09:00:00Z"));
  EXPECT_EQ(*check_terminal_session(dir.path, first->session_token, kScope, kKey, now), std::nullopt);
  EXPECT_EQ(*check_terminal_session(dir.path, second->session_token, kScope, kKey, now), std::optional<std::int64_t>(8));
  EXPECT_TRUE(end_worker_session(dir.path, kScope).ok());
  // The file is already gone, and removing it again must still succeed.
  EXPECT_TRUE(end_worker_session(dir.path, kScope).ok());
  EXPECT_EQ(*check_terminal_session(dir.path, second->session_token, kScope, kKey, now), std::nullopt);
}

// Checks keep the decoded file until it changes: every change, by the
// backend or from outside (in place, same length), is seen by the next check.
TEST_F(SessionStoreTest, ChecksSeeEveryChangeOfAKeptFile) {
  auto now = fixed_utc_clock(at("2025-03-02T00:00:00Z"));
  auto path = terminal_session_path(dir.path, kScope);
  // Lets the clock move past the file's change time, so the next check keeps it.
  auto settle = [] { std::this_thread::sleep_for(30ms); };
  auto check = [&](const std::string& token) {
    auto r = check_terminal_session(dir.path, token, kScope, kKey, now);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::nullopt;
  };
  auto token = *create_terminal_session(dir.path, kScope, 7, kKey, signed_in_at);
  settle();
  // The first check reads and keeps the file, so the second can be answered from the kept copy.
  EXPECT_EQ(check(token), std::optional<std::int64_t>(7));
  EXPECT_EQ(check(token), std::optional<std::int64_t>(7));

  std::string text = read_file(path);
  auto at_worker = text.find("\"worker_id\":7");
  ASSERT_NE(at_worker, std::string::npos);
  // The searched member name with its quotes and colon takes 12 characters, so this is the digit 7
  // itself. Opening for both input and output below keeps the same file instead of emptying it,
  // which leaves the change times to reveal the edit.
  text[at_worker + 12] = '9';  // same length, written in place
  { std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << text; }
  // Checked at once, when the file may be too fresh to be kept, and again after settling: the
  // answer must be the same either way.
  EXPECT_EQ(check(token), std::optional<std::int64_t>(9));
  settle();
  EXPECT_EQ(check(token), std::optional<std::int64_t>(9));

  // Removed behind the store's back, so the entry is still cached; without a file there is no
  // stamp and the entry is not consulted.
  std::filesystem::remove(path);
  EXPECT_EQ(check(token), std::nullopt);
  { std::ofstream(path, std::ios::binary) << text; }
  EXPECT_EQ(check(token), std::optional<std::int64_t>(9));
  settle();
  EXPECT_EQ(check(token), std::optional<std::int64_t>(9));

  // Now the store itself replaces the file, so the old token must fail at once, without waiting
  // for the clock.
  auto replaced = *create_terminal_session(dir.path, kScope, 8, kKey, signed_in_at);
  EXPECT_EQ(check(token), std::nullopt);
  EXPECT_EQ(check(replaced), std::optional<std::int64_t>(8));
  settle();
  EXPECT_EQ(check(replaced), std::optional<std::int64_t>(8));
  ASSERT_TRUE(remove_terminal_session(dir.path, kScope).ok());
  EXPECT_EQ(check(replaced), std::nullopt);

  // A broken file in place of a removed one must turn the answer from no session into a failure.
  write_file(path, "{not json");
  EXPECT_FALSE(check_terminal_session(dir.path, replaced, kScope, kKey, now).ok());
}

TEST_F(SessionStoreTest, UnwritableFolderGivesDatabaseUnavailable) {
  // A plain file sits where the session folder belongs, so no session file can be created beneath
  // it.
  write_file(dir.path / "terminal-sessions", "a file, not a folder");
  auto r = start_worker_session(dir.path, AuthenticatedTerminal{kScope, kKey}, 7, WorkerRole::Admin);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(r.error().message, "数据库暂时不可用，请重试");
  // The detail carries the underlying failure text, apart from the fixed message.
  EXPECT_TRUE(r.error().detail.has_value());
}

}  // namespace
}  // namespace velmora

/*
 * Drives requests through the fixture's calls and checks the reply text, status and error code,
 * together with two counters: how often the probe handler ran and how many after-commit effects
 * started. The entry tests send requests that would fail several checks at once, so the answer
 * shows which check comes first. The journal tests repeat an operation id and tell a replay from a
 * new run by those counters and by already_recorded. The remaining tests call pruning, id parsing
 * and body decoding directly, without a request.
 */
#include "app/pipeline/operation_pipeline.hpp"

#include <atomic>

#include "app/testing/action_test_support.hpp"
#include "app/routes/api_routes.hpp"
#include "app/state/app_state.hpp"
#include "app/pipeline/operation_pipeline_test_support.hpp"
#include "app/pipeline/operation_router.hpp"
#include "app/pipeline/recorded_operations.hpp"

namespace velmora::app {

namespace {

using testing::Answer;
using testing::Headers;
using testing::kVersion;
using testing::register_pipeline_probe_actions;
using testing::unregister_pipeline_probe_actions;

// Shared by the tests of this fixture and set back to zero in SetUp, so a count such as 1 refers
// to the running test alone.
std::atomic<int> handler_runs{0};
std::atomic<int> effects_started{0};

class PipelineTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    handler_runs = 0;
    effects_started = 0;
    // The photo removal service is replaced by a counter, which makes a dispatched effect visible
    // without touching files.
    state->after_commit_services.remove_garment_photo_files = [](const std::filesystem::path&,
                                                                 const std::vector<std::string>&) { ++effects_started; };
    register_pipeline_probe_actions(handler_runs);
  }
  // The probe handlers are registered outside the fixture object, so they must be taken out again
  // or they would still be in place for later tests.
  void TearDown() override {
    ActionFixture::TearDown();
    unregister_pipeline_probe_actions();
  }

  // An empty operation id sends no X-Operation-ID header at all, which is how the tests produce a
  // write without an id. The default body decodes, so a caller that passes only an id expects the
  // handler to run or a replay.
  Answer create(const std::string& operation_id, std::string body = R"({"name":"Caja"})",
                const std::string& id = "cash_registers/create") {
    Headers extra;
    if (!operation_id.empty()) extra.push_back({"X-Operation-ID", operation_id});
    return post(id, signed_in(extra), std::move(body));
  }
};

TEST_F(PipelineTest, RouterServesEveryActionForPostOnly) {
  // An exact count: adding or removing a route makes this line fail until the number is changed
  // with it.
  EXPECT_EQ(build_operation_router().routes.size(), 132u);
  for (const auto& spec : action_specs()) {
    auto get = call(http::verb::get, action_route(spec), signed_in(), "");
    EXPECT_EQ(get.status, 405u) << spec.id;
    // No version, no credentials and a body that is not JSON: 426 shows that the version is
    // checked before the other two.
    auto no_version = post(std::string(spec.id), {}, "not json");
    EXPECT_EQ(no_version.status, 426u) << spec.id;
    EXPECT_EQ(no_version.code(), "CLIENT_VERSION_MISMATCH");
    EXPECT_EQ(no_version.message(), "当前客户端版本与主机不一致，请更新版本");
  }
  // Paths match exactly. A trailing slash or another letter case is an unknown route (404), not a
  // known route with a wrong method (405).
  EXPECT_EQ(call(http::verb::post, "/api/cash_registers/list/", signed_in(), "{}").status, 404u);
  EXPECT_EQ(call(http::verb::post, "/api/Cash_registers/list", signed_in(), "{}").status, 404u);
}

// The expected text is compared as a whole, so member order counts: data before error, count
// before names. A read has no invalidated_operations member here, and its effect is dispatched
// too.
TEST_F(PipelineTest, ReadAnswersDataEnvelopeWithSortedMembersAndDispatchesEffects) {
  auto a = post("cash_registers/list", signed_in());
  ASSERT_EQ(a.status, 200u) << a.text;
  EXPECT_EQ(a.text, R"({"data":{"count":2,"names":["T1","tok-ana"]},"error":null})");
  EXPECT_EQ(effects_started.load(), 1);
}

// One request and its expected answer; an empty code and message stand for a success.
struct EntryCase {
  const char* name;
  Headers headers;
  std::string body;
  unsigned status;
  const char* code;
  const char* message;
};

// The cases follow the order of the checks: version, body size, terminal headers, terminal
// credentials, session, body decoding. Cases with the body "broken" still get the credential
// error, which shows that decoding comes after it. The last case passes all of them.
TEST_F(PipelineTest, EntryChecksAnswerInTheirOrder) {
  const Headers v{{"X-Velmora-Client-Version", kVersion}};
  auto with = [&](Headers extra) {
    Headers h = v;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  // 2,097,153 blanks, one more than allowed. The last case builds its counterpart from "{}" and
  // 2,097,150 blanks, exactly 2,097,152 bytes, and is accepted.
  const std::string big(kMaxActionBody + 1, ' ');
  const EntryCase cases[] = {
      {"version missing", {{"X-Terminal-ID", "T1"}}, big, 426, "CLIENT_VERSION_MISMATCH",
       "当前客户端版本与主机不一致，请更新版本"},
      {"version differs in case", {{"X-Velmora-Client-Version", "1.4.0-RC"}}, "{}", 426, "CLIENT_VERSION_MISMATCH",
       "当前客户端版本与主机不一致，请更新版本"},
      {"body one byte over 2 MiB", with({}), big, 400, "INVALID_BODY", "请求内容无效"},
      {"terminal headers missing", with({{"X-Terminal-ID", "T1"}}), "broken", 400, "INVALID_INPUT",
       "X-Terminal-ID and X-API-Key headers are required"},
      {"non-ASCII key counts as absent", with({{"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ON\xc3\x89"}}), "{}", 400,
       "INVALID_INPUT", "X-Terminal-ID and X-API-Key headers are required"},
      {"unknown terminal", with({{"X-Terminal-ID", "T9"}, {"X-API-Key", "KEY-ONE"}}), "broken", 401, "UNAUTHORIZED",
       "终端凭据无效"},
      {"key of another terminal", with({{"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-THREE"}}), "{}", 401,
       "UNAUTHORIZED", "终端凭据无效"},
      {"terminal id in another case", with({{"X-Terminal-ID", "t1"}, {"X-API-Key", "KEY-ONE"}}), "{}", 401,
       "UNAUTHORIZED", "终端凭据无效"},
      {"inactive terminal", with({{"X-Terminal-ID", "T2"}, {"X-API-Key", "KEY-TWO"}}), "{}", 403,
       "TERMINAL_INACTIVE", "终端已停用"},
      {"no session token", with({{"X-Terminal-ID", "T1"}, {"X-API-Key", " key-one "}}), "broken", 401,
       "UNAUTHORIZED", "未登录"},
      {"wrong session token", with({{"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ONE"}, {"X-Session-Token", "tok"}}),
       "{}", 401, "UNAUTHORIZED", "未登录"},
      {"session of another terminal",
       with({{"X-Terminal-ID", "T3"}, {"X-API-Key", "KEY-THREE"}, {"X-Session-Token", "tok-ana"}}), "{}", 401,
       "UNAUTHORIZED", "未登录"},
      {"signed in, broken body", signed_in(), "{\"x\":1}", 400, "INVALID_INPUT", "请求内容无效"},
      {"signed in, body of exactly 2 MiB", signed_in(), "{}" + std::string(kMaxActionBody - 2, ' '), 200, "", ""},
  };
  for (const auto& c : cases) {
    auto a = post("cash_registers/list", c.headers, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    EXPECT_EQ(a.code(), c.code) << c.name;
    EXPECT_EQ(a.message(), c.message) << c.name;
  }
}

// Terminal and token stay valid while the session's worker changes, so the differing answers come
// from the worker alone. Worker 77 gets the same message as a missing session.
TEST_F(PipelineTest, WorkerRowDecidesAfterTheSession) {
  struct WorkerCase {
    std::int64_t worker;
    unsigned status;
    const char* message;
  } cases[] = {{2, 401, "账号已被停用，请联系管理员"},
               {4, 401, "账号已被停用，请联系管理员"},  // inactive wins over a damaged role
               {3, 500, "应用状态不可用，请重试"},
               {77, 401, "未登录"}};
  for (const auto& c : cases) {
    sign_in(testing::terminal("Centro", "T1"), c.worker, "tok-ana", "KEY-ONE");
    auto a = post("cash_registers/list", signed_in());
    EXPECT_EQ(a.status, c.status) << c.worker;
    EXPECT_EQ(a.message(), c.message) << c.worker;
  }
  // Worker 1 is otherwise accepted; with a session time of minus one second the session is already
  // over when the request arrives.
  sign_in(testing::terminal("Centro", "T1"), 1, "tok-ana", "KEY-ONE", std::chrono::seconds(-1));
  EXPECT_EQ(post("cash_registers/list", signed_in()).message(), "未登录");
}

// Decoding comes before trimming: "%201.4.0%09" becomes " 1.4.0" with a tab behind it and then
// "1.4.0". Trimming first would leave those blanks in place. "%54%31" is "T1", and "%20%20" ends
// up empty and counts as a missing header.
TEST_F(PipelineTest, EntryHeadersArePercentDecodedThenTrimmed) {
  struct HeaderCase {
    const char* name;
    Headers headers;
    unsigned status;
    const char* message;
  } cases[] = {
      {"every header encoded",
       {{"X-Velmora-Client-Version", "1%2E4%2e0"}, {"X-Terminal-ID", "%54%31"}, {"X-API-Key", "key%2Done"},
        {"X-Session-Token", "tok%2Dana"}},
       200, ""},
      {"encoded blanks trimmed after decoding",
       {{"X-Velmora-Client-Version", "%201.4.0%09"}, {"X-Terminal-ID", "T1%20"}, {"X-API-Key", "%20KEY-ONE"},
        {"X-Session-Token", "%20tok-ana"}},
       200, ""},
      {"a % without two hex digits stays", signed_in({{"X-Session-Token", "tok-ana%"}}), 401, "未登录"},
      {"decoded bytes that are no UTF-8 stay encoded", signed_in({{"X-Session-Token", "tok%FFana"}}), 401, "未登录"},
      {"a decoded blank key counts as absent",
       {{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "%20%20"}}, 400,
       "X-Terminal-ID and X-API-Key headers are required"},
  };
  for (const auto& c : cases) {
    auto a = post("cash_registers/list", c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    EXPECT_EQ(a.message(), c.message) << c.name;
  }
  // %36 is the digit 6, so this is the same id as the plain one sent next. The second request is
  // therefore a replay: its broken body is not decoded and the handler count stays at 1.
  auto first = create("%36F9619FF-8B86-D011-B42D-00C04FC964FF");
  ASSERT_EQ(first.status, 200u) << first.text;
  auto replay = create("6F9619FF-8B86-D011-B42D-00C04FC964FF", "broken body");
  EXPECT_EQ(replay.status, 200u) << replay.text;
  EXPECT_EQ(handler_runs.load(), 1);
}

// The terminal's credentials are enough to get as far as the handler lookup, which answers 404
// once the handler is gone. With the same headers auth/session stops earlier, because it wants a
// session token.
TEST_F(PipelineTest, TerminalActionsNeedNoSessionAndUnregisteredActionsSayNotAvailable) {
  unregister_action_handler("auth/accounts");
  Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ONE"}};
  auto a = post("auth/accounts", h);
  EXPECT_EQ(a.status, 404u) << a.text;
  EXPECT_EQ(a.code(), "NOT_FOUND");
  EXPECT_EQ(a.message(), "该功能暂未开放");
  EXPECT_EQ(post("auth/session", h).message(), "未登录");
}

// Two of the accepted bodies are less obvious: an array gives the members by position, and blanks
// after the document are allowed. The nesting case puts 127 arrays inside one object, 128 levels
// in all.
TEST_F(PipelineTest, StrictDecodingRefusesEveryMalformedBody) {
  struct DecodeCase {
    const char* name;
    std::string body;
    unsigned status;
  } cases[] = {
      {"empty", "", 400},
      {"blanks only", " \n\t", 400},
      {"null", "null", 400},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\"}", 400},
      {"unknown member", R"({"name":"a","nmae":"b"})", 400},
      {"repeated member", R"({"name":"a","name":"b"})", 400},
      {"missing member", "{}", 400},
      {"wrong kind", R"({"name":5})", 400},
      {"trailing text", R"({"name":"a"} x)", 400},
      {"second document", R"({"name":"a"}{})", 400},
      {"128 nested arrays", R"({"name":)" + std::string(127, '[') + std::string(127, ']') + "}", 400},
      {"array form", R"(["a"])", 200},
      {"too long array", R"(["a","b"])", 400},
      {"trailing blanks", "{\"name\":\"a\"} \r\n", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Starting at 10 keeps the suffix at two digits, so the 14 cases use ids ending in 10 to 23,
    // each a well-formed UUID. With a fresh id per case, none can be answered from the journal of
    // an accepted one.
    auto a = create("00000000-0000-4000-8000-0000000000" + std::to_string(10 + n++), c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    if (c.status == 400) {
      EXPECT_EQ(a.code(), "INVALID_INPUT") << c.name;
      EXPECT_EQ(a.message(), "请求内容无效") << c.name;
      EXPECT_EQ(a.text, R"({"data":null,"error":{"code":"INVALID_INPUT","message":"请求内容无效"}})");
    }
  }
}

TEST_F(PipelineTest, RecordedWriteIsAnsweredFromTheJournal) {
  auto first = create("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  ASSERT_EQ(first.status, 200u) << first.text;
  EXPECT_EQ(first.text, R"({"data":{"cash_register_id":101},"error":null,"invalidated_operations":[]})");
  EXPECT_EQ(effects_started.load(), 1);

  // Five spellings of one id: lower case, braces, urn prefix, no dashes, and blanks around it.
  // Each must find the first answer, and the broken body shows that a replay does not reach
  // decoding.
  for (std::string form : {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                           "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff8b86d011b42d00c04fc964ff",
                           " 6f9619ff-8b86-d011-b42d-00c04fc964ff "}) {
    auto replay = create(form, "broken body");
    EXPECT_EQ(replay.status, 200u) << form;
    EXPECT_EQ(replay.text,
              R"({"already_recorded":"with_answer","data":{"cash_register_id":101},"error":null,"invalidated_operations":[]})")
        << form;
  }
  EXPECT_EQ(handler_runs.load(), 1);
  EXPECT_EQ(effects_started.load(), 1);

  // The journal ties an id to its action, so the same id on another action is refused instead of
  // being answered with the cash register's data.
  auto reused = create("6f9619ff-8b86-d011-b42d-00c04fc964ff", "{}", "items/delete");
  EXPECT_EQ(reused.status, 400u);
  EXPECT_EQ(reused.code(), "OPERATION_ID_REUSED");
  EXPECT_EQ(reused.message(), "the operation id names another operation");

  // The empty string sends no header, and the third id is one digit short. A malformed id gets the
  // same answer as a missing one, again before the body is decoded.
  for (std::string bad : {"", "not-a-uuid", "6f9619ff-8b86-d011-b42d-00c04fc964f", "urn:uuid:{6f9619ff}"}) {
    auto missing = create(bad, "broken body");
    EXPECT_EQ(missing.code(), "OPERATION_ID_REQUIRED") << bad;
    EXPECT_EQ(missing.message(), "a write names its operation id");
  }
}

// The failed run must leave no journal row, or the retry with the same id would be answered as a
// replay. The missing already_recorded and the effect count going from 0 to 1 show that the retry
// really ran.
TEST_F(PipelineTest, FailedRecordedWriteLeavesNoTraceAndNoEffects) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  auto failed = create(id, R"({"name":"fail"})");
  EXPECT_EQ(failed.code(), "CONFLICT");
  EXPECT_EQ(effects_started.load(), 0);
  auto again = create(id);
  EXPECT_EQ(again.status, 200u) << again.text;
  EXPECT_FALSE(again.json.as_object().contains("already_recorded"));
  EXPECT_EQ(effects_started.load(), 1);
}

TEST_F(PipelineTest, ClearedOrForeignVersionAnswersReplayWithoutAnswer) {
  ASSERT_EQ(create("aaaaaaaa-0000-4000-8000-000000000001").status, 200u);
  ASSERT_EQ(create("aaaaaaaa-0000-4000-8000-000000000002").status, 200u);
  auto conn = connection();
  // The patterns pick one row each by the last digit of its id: the first row becomes eight days
  // old, the second gets another app version.
  ASSERT_TRUE(conn.exec("UPDATE recorded_operations SET recorded_at = datetime('now', '-8 days') "
                        "WHERE operation_id LIKE '%1'; "
                        "UPDATE recorded_operations SET app_version = '0.9' WHERE operation_id LIKE '%2';")
                  .ok());
  auto cleared = prune_recorded_responses(conn);
  ASSERT_TRUE(cleared.ok());
  // Only the aged row is cleared. The other one is answered without data because its version
  // differs from the running one.
  EXPECT_EQ(*cleared, 1);
  for (auto id : {"aaaaaaaa-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000002"}) {
    auto replay = create(id);
    EXPECT_EQ(replay.text,
              R"({"already_recorded":"without_answer","data":null,"error":null,"invalidated_operations":[]})");
  }
}

// Inserts 1,250 rows that are eight days old less 1 to 1,250 seconds, one row just under seven
// days old, and one of thirty days whose response is already null.
TEST(RecordedAnswerPruning, ClearsOldAnswersOldestFirstInBatches) {
  velmora::testing::ShopDb shop(velmora::testing::ShopStorage::UserDataFolder, testing::kSeedSql);
  auto& conn = shop.conn;
  std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1250) "
                    "INSERT INTO recorded_operations (tax_id, store_type, location_name, operation_id, "
                    "operation_name, response, app_version, recorded_at) "
                    "SELECT 'B12345678', 'laundry', CASE WHEN i % 2 = 0 THEN 'Centro' ELSE 'Norte' END, "
                    "printf('id-%d', i), 'items/create', '{}', 'v', datetime('now', '-8 days', printf('+%d seconds', i)) "
                    "FROM n;"
                    "INSERT INTO recorded_operations VALUES ('B12345678','laundry','Centro','recent','items/create','{}','v', datetime('now','-6 days','-23 hours'));"
                    "INSERT INTO recorded_operations VALUES ('B12345678','laundry','Centro','old-null','items/create',NULL,'v', datetime('now','-30 days'));";
  ASSERT_TRUE(conn.exec(sql).ok());
  std::vector<std::int64_t> batches;
  for (;;) {
    auto cleared = prune_recorded_responses(conn);
    ASSERT_TRUE(cleared.ok());
    batches.push_back(*cleared);
    // A batch that is not full means nothing is left to clear. 1,250 rows give 500, 500 and 250;
    // an exact multiple of the batch size would add a last batch of 0.
    if (*cleared < kPruneBatchSize) break;
  }
  EXPECT_EQ(batches, (std::vector<std::int64_t>{500, 500, 250}));
  // The one response left belongs to the recent row. Pruning clears answers but keeps rows, so all
  // 1,252 are still there and their ids stay taken. The row that was null from the start is not
  // counted, otherwise the last batch would be 251.
  EXPECT_EQ(*db::query_int(conn, "SELECT count(*) FROM recorded_operations WHERE response IS NOT NULL"), 1);
  EXPECT_EQ(*db::query_int(conn, "SELECT count(*) FROM recorded_operations"), 1252);
}

TEST(OperationIds, CanonicalForms) {
  EXPECT_EQ(canonical_operation_id("6F9619FF8B86D011B42D00C04FC964FF"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  // The urn prefix is accepted in lower case only.
  EXPECT_EQ(canonical_operation_id("URN:UUID:6f9619ff-8b86-d011-b42d-00c04fc964ff"), std::nullopt);
  // 36 characters with four dashes, but two of them in the wrong places: length and dash count
  // alone do not make an id valid.
  EXPECT_EQ(canonical_operation_id("6f9619ff-8b86d011-b42d-00c04fc964ff-"), std::nullopt);
  EXPECT_EQ(canonical_operation_id("6f9619ff-8b86-d011-b42d-00c04fc964fg"), std::nullopt);
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// Two text members; the test gives each in turn the number 12345678, a wrong kind, so that
// decoding fails on a known value.
struct SecretProbe {
  std::string account;
  std::string password;
};
VELMORA_JSON_RECORD(SecretProbe, (), (account, password))

TEST(RequestDecoding, LoggedFailureNeverQuotesASecretValue) {
  auto failed = json::decode_request_body<SecretProbe>(R"({"account":"ana","password":12345678})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "请求内容无效");
  ASSERT_TRUE(failed.error().detail.has_value());
  EXPECT_EQ(failed.error().detail->find("12345678"), std::string::npos) << *failed.error().detail;
  // The counterpart: for the account the detail does quote the value. Without it the check above
  // would also pass if details never quoted anything.
  auto plain = json::decode_request_body<SecretProbe>(R"({"account":12345678,"password":"x"})");
  EXPECT_NE(plain.error().detail->find("12345678"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app

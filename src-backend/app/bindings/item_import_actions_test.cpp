/*
 * Drives the garment import from the raw upload to the finished job through the actions a client
 * uses. A CSV upload opens a session with its own staging database, a preview maps columns to
 * fields and marks rows with issues, row changes repair them, and a commit starts a background job
 * that writes the catalog. The tests reach a state that no request can produce by editing the
 * staging database or the shop database directly. Several of them depend on the job's proof in the
 * shop database, which decides whether an interrupted job counts as done.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <sqlite3.h>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/state/startup_runner.hpp"
#include "base/ts_declarations.hpp"
#include "catalog/item_import_records.hpp"
#include "database/realtime_registry.hpp"
#include "database/sqlite.hpp"
#include "imports/staging_store.hpp"

namespace velmora::app {
namespace {

using testing::Answer;
namespace fs = std::filesystem;
namespace json = boost::json;

// Nine policies: every field but name_es (the es store's own name) and name.
const std::string kNinePolicies =
    R"([{"field":"short_code","overwrite_existing":true},{"field":"name_cn","overwrite_existing":true},)"
    R"({"field":"name_en","overwrite_existing":true},{"field":"name_it","overwrite_existing":true},)"
    R"({"field":"category","overwrite_existing":true},{"field":"price","overwrite_existing":true},)"
    R"({"field":"tax_rate","overwrite_existing":true},{"field":"unit","overwrite_existing":true},)"
    R"({"field":"icon","overwrite_existing":true}])";

// Takes the closing bracket off the nine policies, appends the extra ones and closes the array
// again. With kName the result is a list of ten, and with an empty text it is the nine unchanged.
std::string policies(const std::string& extra) {
  return kNinePolicies.substr(0, kNinePolicies.size() - 1) + (extra.empty() ? "" : "," + extra) + "]";
}
// The tenth policy, which completes the list a commit accepts in this shop.
const std::string kName = R"({"field":"name","overwrite_existing":true})";

// Holds the requests the tests repeat, and direct access to both databases: connection() for the
// shop and staging() for one import session.
class ItemImportActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }

  // Sends the CSV as the raw request body and returns the id of the session it opened. The later
  // steps name that session.
  std::string upload(const std::string& csv) {
    auto a = call(http::verb::post, "/api/items/import/raw-preview?file_name=lista.csv", signed_in(), csv);
    EXPECT_EQ(a.status, 200u) << a.text;
    return std::string(a.json.at("data").at("import_session_id").as_string());
  }

  Answer action(const std::string& id, const std::string& body) { return post(id, signed_in(), body); }

  // code;name;price;tax;unit from raw row 2 on.
  Answer preview(const std::string& session) {
    // Starting at row 2 skips the heading. The column indexes count from 0, so index 2 is the
    // price in the third column.
    return action("items_import/preview",
                  R"({"import_session_id":")" + session +
                      R"(","mapping":{"start_row":2,"column_bindings":[{"field":"short_code","column_index":0},)"
                      R"({"field":"name","column_index":1},{"field":"price","column_index":2},)"
                      R"({"field":"tax_rate","column_index":3},{"field":"unit","column_index":4}]}})");
  }

  // The list goes in as JSON text without quotes, so a test can pass any array, including a wrong
  // one.
  Answer commit(const std::string& session, const std::string& list) {
    return action("items_import/commit",
                  R"({"import_session_id":")" + session + R"(","field_policies":)" + list + "}");
  }

  // Polls the job until it leaves "running".
  json::value finished(const std::string& session, const std::string& job) {
    // Waits at most 400 times 25 ms, about ten seconds, so a stuck job fails the test and does not
    // hang it. On failure the result is a null value, which is why callers check is_object before
    // reading members.
    for (int i = 0; i < 400; ++i) {
      auto a = action("items_import/status", R"({"import_session_id":")" + session + R"(","job_id":")" + job + R"("})");
      EXPECT_EQ(a.status, 200u) << a.text;
      // The check above only records a failure, and the fatal ASSERT macros cannot be used in a
      // function that returns a value. This line ends the polling in their place.
      if (a.status != 200u) return {};
      if (a.json.at("data").at("status").as_string() != "running") return a.json.at("data");
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "job still running";
    return {};
  }

  std::int64_t items() {
    auto conn = connection();
    return *db::query_int(conn, "SELECT count(*) FROM items");
  }

  db::Connection staging(const std::string& session) {
    // Opens the session's file for reading and writing but without the flag that creates it, so a
    // wrong path gives an error and not an empty database.
    auto path = user_data() / "items-import-drafts" / session / "session.sqlite";
    return std::move(*db::Connection::open(path.string(), SQLITE_OPEN_READWRITE));
  }

  std::string landed_but_running(const std::string& earlier);
  void expect_landed_once(const std::string& session, const std::string& earlier, std::int64_t items_before);

  static const json::value& row(const Answer& a, std::size_t i) { return a.json.at("data").at("rows").at(i); }
  // A null member becomes the text null, so expected values can be kept as plain strings in the
  // tables.
  static std::string text(const json::value& v, const char* member) {
    const auto& m = v.at(member);
    return m.is_null() ? "null" : std::string(m.as_string());
  }
};

// Raw rows are numbered from the heading as 1, so A1 is row 2, the negative price is row 4 and the
// two D1 rows are 5 and 6. Decimal commas, an empty tax rate, a unit in capitals and a blank last
// line are there on purpose.
const std::string kSheet =
    "codigo;nombre;precio;iva;unidad\n"
    "A1;Camisa;12,5;;\n"
    "A2;Pantalon;0,005;21;KG\n"
    "A3;Falda;-5;21;\n"
    "D1;Abrigo;10;21;\n"
    "D1;Chaqueta;11;21;\n"
    ";;;;\n";

// Checks how values are normalised and which issues are found, then that a duplicate is judged
// again when its partner goes.
TEST_F(ItemImportActionsTest, PreviewChecksEveryRowAndRemovingAPartnerClearsItsDuplicate) {
  auto session = upload(kSheet);
  auto a = preview(session);
  ASSERT_EQ(a.status, 200u) << a.text;
  ASSERT_EQ(a.json.at("data").at("rows").as_array().size(), 5u);  // the blank line makes no row
  struct Expect {
    std::string price, tax_rate, status, issue_field, issue_reason, unit;
  };
  // The price 12,5 becomes 12.50, 0,005 is rounded up to 0.01, an empty tax rate becomes 21.00 and
  // KG becomes kg. The row with the negative price keeps its texts as typed, -5 and 21, while the
  // duplicate rows are normalised although they have an issue.
  const Expect expected[] = {
      {"12.50", "21.00", "new", "null", "null", "null"},
      {"0.01", "21.00", "new", "null", "null", "kg"},
      {"-5", "21", "issue", "price", "IMPORT_NUMBER_NEGATIVE", "null"},
      {"10.00", "21.00", "issue", "short_code", "IMPORT_CODE_DUPLICATE", "null"},
      {"11.00", "21.00", "issue", "short_code", "IMPORT_CODE_DUPLICATE", "null"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& r = row(a, i);
    EXPECT_EQ(text(r, "price"), expected[i].price);
    EXPECT_EQ(text(r, "tax_rate"), expected[i].tax_rate);
    EXPECT_EQ(text(r, "status"), expected[i].status);
    EXPECT_EQ(text(r, "issue_field"), expected[i].issue_field);
    EXPECT_EQ(text(r, "issue_reason"), expected[i].issue_reason);
    EXPECT_EQ(text(r, "unit"), expected[i].unit);
  }
  // Two new rows and three with issues make the total of 5. A short code may be emptied to solve
  // its issue, but a price may not, so set_empty is offered for the code alone.
  EXPECT_EQ(json::serialize(a.json.at("data").at("summary")),
            R"({"changed":0,"issue":3,"issue_fields":[{"allowed_actions":["set_value","delete_rows"],"count":1,)"
            R"("field":"price"},{"allowed_actions":["set_value","set_empty","delete_rows"],"count":2,)"
            R"("field":"short_code"}],"new":2,"removed_duplicates":0,"total":5})");

  // Row 5 is the first of the two rows with the code D1.
  auto removed = action("items_import/remove_row", R"({"import_session_id":")" + session +
                                                       R"(","import_row_id":"5","page":1,"page_size":500})");
  ASSERT_EQ(removed.status, 200u) << removed.text;
  ASSERT_EQ(removed.json.at("data").at("rows").as_array().size(), 4u);
  // Index 3 is now the jacket of row 6. It is the only holder of D1 left, so its issue has gone
  // without any edit to it.
  EXPECT_EQ(text(row(removed, 3), "status"), "new");
  EXPECT_EQ(text(row(removed, 3), "issue_field"), "null");
}

// Refused changes must leave the draft as it was. The first case also shows the order of the
// checks, and a valid request at the end solves all the issues at once.
TEST_F(ItemImportActionsTest, RowChangesAndRepairsAreRefusedInOrder) {
  auto session = upload(kSheet);
  ASSERT_EQ(preview(session).status, 200u);
  std::string many;
  // 501 updates are one more than the largest page of 500.
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "[") + R"({"import_row_id":"2","name":"x"})";
  many += "]";
  struct Case {
    std::string rows;
    std::string repairs;
    std::string message;
  };
  // The first case is wrong twice: too many rows, and a delete_rows that carries a value. The
  // answer names the page limit, so that is checked first. Further down, set_value without a
  // value, delete_rows with one and set_empty on a price are refused alike, and naming one field
  // twice is an error too.
  const Case cases[] = {
      {many, R"([{"field":"price","action":"delete_rows","value":"1"}])", "item import row updates must fit one page"},
      {"[]", "[]", "item import draft change is required"},
      {R"([{"import_row_id":"2"}])", "[]", "item import row update is required"},
      {R"([{"import_row_id":"99","name":"x"}])", "[]", "item import row does not exist"},
      {"[]", R"([{"field":"name","action":"set_value","value":"x"}])", "item import issue field does not exist"},
      {"[]", R"([{"field":"price","action":"set_empty"}])", "item import issue repair action is invalid"},
      {"[]", R"([{"field":"price","action":"set_value"}])", "item import issue repair action is invalid"},
      {"[]", R"([{"field":"price","action":"delete_rows","value":"1"}])", "item import issue repair action is invalid"},
      {"[]", R"([{"field":"price","action":"set_value","value":"1"},{"field":"price","action":"delete_rows"}])",
       "item import issue repair field is invalid"},
  };
  for (const auto& c : cases) {
    auto a = action("items_import/rows", R"({"import_session_id":")" + session + R"(","page":1,"page_size":500,"rows":)" +
                                             c.rows + R"(,"issue_repairs":)" + c.repairs + "}");
    EXPECT_EQ(a.status, 400u) << c.message << ": " << a.text;
    EXPECT_EQ(a.message(), c.message);
  }
  // A refused request changed nothing: the price issue is still there.
  auto page = action("items_import/page", R"({"import_session_id":")" + session + R"(","status":"issue"})");
  ASSERT_EQ(page.status, 200u) << page.text;
  EXPECT_EQ(page.json.at("data").at("summary").at("issue").as_int64(), 3);

  // One request solves both kinds of issue. Giving row 6 the code D2 frees row 5 as well, and the
  // price repair turns the -5 of row 4 into 5.00, so the count falls from 3 to 0.
  auto repaired = action("items_import/rows", R"({"import_session_id":")" + session +
                                                  R"(","page":1,"page_size":500,"rows":[{"import_row_id":"6","short_code":"D2"}],)"
                                                  R"("issue_repairs":[{"field":"price","action":"set_value","value":"5"}]})");
  ASSERT_EQ(repaired.status, 200u) << repaired.text;
  EXPECT_EQ(repaired.json.at("data").at("summary").at("issue").as_int64(), 0);
  EXPECT_EQ(text(row(repaired, 2), "price"), "5.00");
}

// Separates two kinds of refusal: texts outside the known set get a message of their own, while
// values of the wrong JSON type get the general one for an invalid body.
TEST_F(ItemImportActionsTest, FiltersAndRepairsAreTextsTheHandlerChecks) {
  auto session = upload(kSheet);
  ASSERT_EQ(preview(session).status, 200u);
  const std::string s = R"({"import_session_id":")" + session + R"(",)";
  // The status argument is a whole member with its trailing comma, or empty to leave the member
  // out of the body.
  auto rows_body = [&](const std::string& status, const std::string& repairs) {
    return s + R"("page":1,"page_size":500,)" + status + R"("rows":[],"issue_repairs":)" + repairs + "}";
  };
  const std::string repair_price = R"([{"field":"price","action":"set_value","value":"5"}])";
  // Both numbers are passed as text and written unquoted, so -1 and 1.5 reach the server as JSON
  // numbers.
  auto bindings = [&](const std::string& start, const std::string& index) {
    return s + R"("mapping":{"start_row":)" + start + R"(,"column_bindings":[{"field":"name","column_index":1},)" +
           R"({"field":"price","column_index":)" + index + "}]}}";
  };
  struct Case {
    std::string action, body;
    unsigned status;
    std::string message;  // empty: the page of every row
  };
  // A status of all and a null status both give the five rows. The price repair sent with the
  // status nuevo is a valid change, so the refusal has to undo it: had it stayed, the issue count
  // checked after the loop would be 2 and not 3.
  const Case cases[] = {
      {"items_import/page", s + R"("status":"all"})", 200, ""},
      {"items_import/page", s + R"("status":null})", 200, ""},
      {"items_import/page", s + R"("status":"Issue"})", 400, "item import status filter is invalid"},
      {"items_import/remove_row", s + R"("import_row_id":"2","page":1,"page_size":500,"status":"todas"})", 400,
       "item import status filter is invalid"},
      {"items_import/rows", rows_body(R"("status":"nuevo",)", repair_price), 400, "item import status filter is invalid"},
      {"items_import/rows", rows_body("", R"([{"field":"precio","action":"set_value","value":"5"}])"), 400,
       "item import issue repair field is invalid"},
      // The filter is the page's to check: after its bounds, and after the changes.
      {"items_import/page", s + R"("page":0,"status":"todas"})", 400,
       "item import page must use page >= 1 and page_size between 1 and 500"},
      {"items_import/remove_row", s + R"("import_row_id":"99","page":1,"page_size":500,"status":"todas"})", 400,
       "item import row does not exist"},
      {"items_import/rows", rows_body(R"("status":"nuevo",)", R"([{"field":"name","action":"delete_rows"}])"), 400,
       "item import issue field does not exist"},
      {"items_import/rows", rows_body("", R"([{"field":"price","action":"fix","value":"5"}])"), 400,
       "item import issue repair action is invalid"},
      {"items_import/rows", rows_body("", R"([{"field":"price","action":7}])"), 400, "请求内容无效"},
      {"items_import/preview", bindings("2", "-1"), 400, "请求内容无效"},
      {"items_import/preview", bindings("-1", "2"), 400, "请求内容无效"},
      {"items_import/preview", bindings("2", "1.5"), 400, "请求内容无效"},
  };
  for (const auto& c : cases) {
    auto a = action(c.action, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << ": " << a.text.substr(0, 300);
    if (c.message.empty()) {
      EXPECT_EQ(a.json.at("data").at("rows").as_array().size(), 5u) << c.body;
    } else {
      EXPECT_EQ(a.message(), c.message) << c.body;
    }
  }
  // Nothing of a refused request stayed: every row and the three issues are there.
  auto page = action("items_import/page", s + R"("status":"all"})");
  EXPECT_EQ(page.json.at("data").at("summary").at("issue").as_int64(), 3);
  // Only the price issue is repaired here, so the two duplicate codes remain. This time the filter
  // is a known one and the change is kept.
  auto repaired = action("items_import/rows", rows_body(R"("status":"issue",)", repair_price));
  ASSERT_EQ(repaired.status, 200u) << repaired.text;
  EXPECT_EQ(repaired.json.at("data").at("summary").at("issue").as_int64(), 2);
}

// The store's tax settings are read before the session is opened.
TEST_F(ItemImportActionsTest, UnreadableTaxSettingsAreReportedBeforeTheSession) {
  {
    // The value x is not a JSON array, so the tax rates can no longer be read.
    auto conn = connection();
    ASSERT_TRUE(conn.exec("UPDATE store_settings SET value = 'x' WHERE key = 'tax_rates'"));
  }
  // The session id x is invalid as well and would have its own message. Getting the tax message
  // shows which of the two is looked at first.
  const std::pair<std::string, std::string> cases[] = {
      {"items_import/rows",
       R"({"import_session_id":"x","page":1,"page_size":500,"rows":[],"issue_repairs":[{"field":"price","action":"delete_rows"}]})"},
      {"items_import/remove_row", R"({"import_session_id":"x","import_row_id":"2","page":1,"page_size":500})"},
  };
  for (const auto& [name, body] : cases) {
    auto a = action(name, body);
    EXPECT_EQ(a.status, 400u) << name << ": " << a.text;
    EXPECT_EQ(a.message(), "tax_rates must be a string array") << name;
  }
}

// The contract names the closed sets the handlers check.
TEST(ItemImportContract, DeclaresTheEnumerationsOfTextMembersAndTheJobStage) {
  // Asking for the four outer types is enough: the collector also declares the types they contain,
  // such as the field policy and the issue repair, which are looked up by name below.
  velmora::json::TsCollector c(velmora::json::TsConfig{"number"});
  velmora::json::ts_type<catalog::JobStatus>(c);
  velmora::json::ts_type<catalog::ItemImportRowsBody>(c);
  velmora::json::ts_type<catalog::ItemImportPageQuery>(c);
  velmora::json::ts_type<catalog::ItemImportCommitBody>(c);
  const auto& d = c.declarations();
  EXPECT_EQ(d.at("ItemImportFieldPolicy"), "type ItemImportFieldPolicy = { field: ItemImportField, overwrite_existing: boolean, };");
  EXPECT_NE(d.at("ItemImportJobStatus").find("stage: ItemImportJobStage,"), std::string::npos) << d.at("ItemImportJobStatus");
  // The stage is declared as a closed set with the single value processing, not as a free string.
  EXPECT_EQ(d.at("ItemImportJobStage"), R"(type ItemImportJobStage = "processing";)");
  EXPECT_NE(d.at("ItemImportIssueRepair").find("field: ItemImportField, action: ImportIssueRepairAction,"),
            std::string::npos)
      << d.at("ItemImportIssueRepair");
  EXPECT_NE(d.at("ItemImportPageQuery").find("status?: ImportRowStatus | null"), std::string::npos)
      << d.at("ItemImportPageQuery");
  EXPECT_NE(d.at("ItemImportRowsBody").find("status?: ImportRowStatus | null"), std::string::npos)
      << d.at("ItemImportRowsBody");
}

// Tries incomplete and wrong policy lists, repairs the draft, commits it and then checks the
// result, the message to the terminals and the refusal of a second commit.
TEST_F(ItemImportActionsTest, CommitWritesTheCatalogOnceAndRefusesBadPolicies) {
  auto session = upload(kSheet);
  ASSERT_EQ(preview(session).status, 200u);
  // Ten policies are needed. Nine or eleven are answered as not including every field, while ten
  // with name_es or a second icon in place of name are invalid. The last list is correct, so the
  // request gets as far as the unresolved issues.
  const std::pair<std::string, std::string> refusals[] = {
      {kNinePolicies, "item import field policies must include every field"},
      {policies(kName + "," + R"({"field":"name_es","overwrite_existing":true})"),
       "item import field policies must include every field"},
      {policies(R"({"field":"name_es","overwrite_existing":true})"), "item import field policies are invalid"},
      {policies(R"({"field":"icon","overwrite_existing":true})"), "item import field policies are invalid"},
      {policies(kName), "item import issues must be resolved"},
  };
  for (const auto& [list, message] : refusals) {
    auto a = commit(session, list);
    EXPECT_EQ(a.status, 400u) << message << ": " << a.text;
    EXPECT_EQ(a.message(), message);
  }
  // Deleting the row with the price issue leaves four rows, and emptying the codes clears both D1
  // duplicates, so nothing blocks the commit any more.
  ASSERT_EQ(action("items_import/rows", R"({"import_session_id":")" + session +
                                            R"(","page":1,"page_size":500,"rows":[],"issue_repairs":[)"
                                            R"({"field":"price","action":"delete_rows"},)"
                                            R"({"field":"short_code","action":"set_empty"}]})")
                .status,
            200u);
  // Counted after the repairs and before the commit, as those work on the draft and must not touch
  // the catalog.
  auto before = items();
  // The committing terminal is told of the new garments too.
  ASSERT_EQ(action("items/list", "{}").status, 200u);
  // Subscribed before the commit so that no message is missed, and as T1, the terminal that
  // commits.
  auto committer = std::make_shared<db::RealtimeQueue>();
  db::register_realtime_subscriber(*state->realtime_subscribers, "committer",
                                   db::RealtimeSubscriber(testing::terminal("Centro", "T1"), committer));
  auto started = commit(session, policies(kName));
  ASSERT_EQ(started.status, 200u) << started.text;
  EXPECT_EQ(started.json.at("data").at("status").as_string(), "running");
  std::string job(started.json.at("data").at("job_id").as_string());
  auto done = finished(session, job);
  ASSERT_TRUE(done.is_object());
  // The queue may hold several lists of actions, so the loop below empties it and remembers
  // whether one of them named items/list. It reads without waiting, which works because the job
  // has already finished.
  bool told = false;
  while (auto list = committer->try_receive()) told = told || std::ranges::find(*list, "items/list") != list->end();
  EXPECT_TRUE(told);
  EXPECT_EQ(json::serialize(done), R"({"error":null,"job_id":")" + job +
                                       R"(","processed_rows":4,"result":{"created":4,"updated":0},)"
                                       R"("stage":"processing","status":"succeeded","total_rows":4})");
  // Four created garments match the four rows left after the repair.
  EXPECT_EQ(items(), before + 4);
  // The session is finished now, and committing it again must be refused and not add the four
  // garments a second time.
  auto again = commit(session, policies(kName));
  EXPECT_EQ(again.status, 409u) << again.text;
  EXPECT_EQ(again.code(), "IMPORT_ALREADY_PROCESSING");
  auto conn = staging(session);
  // A successful job releases the session, so active_job_id is null. IFNULL is needed because
  // joining a null with || would make the whole text null.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"),
            "completed/null");
}

// A commit that fails while it claims the session has to leave it ready, with no active job, or
// the session would stay blocked by a job that never started.
TEST_F(ItemImportActionsTest, AClaimThatCannotCountTheRowsAnswersADatabaseFailure) {
  auto session = upload(kSheet);
  ASSERT_EQ(preview(session).status, 200u);
  {
    auto conn = staging(session);
    // Dropping the table makes counting the rows fail, while the session record itself can still
    // be read.
    ASSERT_TRUE(conn.exec("DROP TABLE rows"));
  }
  auto refused = commit(session, policies(kName));
  EXPECT_EQ(refused.status, 500u) << refused.text;
  EXPECT_EQ(refused.code(), "DB_RUNTIME_UNAVAILABLE");
  // The client gets a general database error, and SQLite's own message must not appear in the
  // answer.
  EXPECT_EQ(refused.text.find("no such table"), std::string::npos) << refused.text;
  auto conn = staging(session);
  EXPECT_EQ(db::testing::first_text(conn, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"),
            "ready/null");
}

// The preview has to find what the catalog would refuse, so that the user can repair it before the
// job runs.
TEST_F(ItemImportActionsTest, RowsTheCommitWouldRefuseArePreviewedAsIssuesUntilRepaired) {
  // The limit lies between the two texts: 121 characters are refused and 120 are accepted.
  const std::string long_text(121, 'a');
  const std::string longest(120, 'b');
  struct Case {
    std::string code, name, price, english, category;
    std::string issue_field, issue_reason;  // empty: a row without issue
  };
  // Besides the long texts, the cases cover control characters in the name and the code, a line
  // break inside a quoted category, and the price limit: 100000000,00 is refused, while
  // 99999999,99 passes in the last row.
  const Case cases[] = {
      {"K1", long_text, "3", "", "", "name", "INVALID_INPUT"},
      {"K2", "Cami\x07sa", "3", "", "", "name", "INVALID_INPUT"},
      {long_text, "Camisa", "3", "", "", "short_code", "INVALID_INPUT"},
      {"K\x01", "Camisa", "3", "", "", "short_code", "INVALID_INPUT"},
      {"K5", "Camisa", "100000000,00", "", "", "price", "IMPORT_NUMBER_INVALID"},
      {"K6", "Camisa", "3", long_text, "", "name_en", "INVALID_INPUT"},
      {"K7", "Camisa", "3", "", long_text, "category", "INVALID_INPUT"},
      {"K8", "Camisa", "3", "", "\"Ropa\nde cama\"", "category", "INVALID_INPUT"},
      {"K9", longest, "99999999,99", longest, longest, "", ""},
  };
  std::string csv = "codigo;nombre;precio;ingles;categoria\n";
  for (const auto& c : cases) csv += c.code + ";" + c.name + ";" + c.price + ";" + c.english + ";" + c.category + "\n";
  auto session = upload(csv);
  const std::string mapping =
      R"(","mapping":{"start_row":2,"column_bindings":[{"field":"short_code","column_index":0},)"
      R"({"field":"name","column_index":1},{"field":"price","column_index":2},)"
      R"({"field":"name_en","column_index":3},{"field":"category","column_index":4}]}})";
  auto a = action("items_import/preview", R"({"import_session_id":")" + session + mapping);
  ASSERT_EQ(a.status, 200u) << a.text;
  ASSERT_EQ(a.json.at("data").at("rows").as_array().size(), std::size(cases));
  // Issue rows come first, in file order; the good row last.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& r = row(a, i);
    SCOPED_TRACE(text(r, "import_row_id"));
    // The heading is row 1, so case 0 has the id 2. The quoted line break in K8 does not start a
    // new row, as the last case still has the id 10.
    EXPECT_EQ(text(r, "import_row_id"), std::to_string(i + 2));
    EXPECT_EQ(text(r, "status"), cases[i].issue_field.empty() ? "new" : "issue");
    EXPECT_EQ(text(r, "issue_field"), cases[i].issue_field.empty() ? "null" : cases[i].issue_field);
    EXPECT_EQ(text(r, "issue_reason"), cases[i].issue_reason.empty() ? "null" : cases[i].issue_reason);
  }
  auto refused = commit(session, policies(kName));
  EXPECT_EQ(refused.status, 400u) << refused.text;
  EXPECT_EQ(refused.message(), "item import issues must be resolved");

  std::string edits;
  // The loop stops before the last case, which has no issue. The other eight rows get the codes R0
  // to R7, so the repair does not create duplicates of its own.
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
    edits += std::string(i ? "," : "") + R"({"import_row_id":")" + std::to_string(i + 2) + R"(","short_code":"R)" +
             std::to_string(i) + R"(","name":"Camisa","price":"3","name_en":"Shirt","category":"Ropa"})";
  }
  auto repaired = action("items_import/rows", R"({"import_session_id":")" + session +
                                                  R"(","page":1,"page_size":500,"rows":[)" + edits +
                                                  R"(],"issue_repairs":[]})");
  ASSERT_EQ(repaired.status, 200u) << repaired.text;
  EXPECT_EQ(repaired.json.at("data").at("summary").at("issue").as_int64(), 0);
  auto before = items();
  auto started = commit(session, policies(kName));
  ASSERT_EQ(started.status, 200u) << started.text;
  auto done = finished(session, std::string(started.json.at("data").at("job_id").as_string()));
  ASSERT_TRUE(done.is_object());
  // Eight repaired rows and the one that was good from the start make nine.
  EXPECT_EQ(json::serialize(done.at("result")), R"({"created":9,"updated":0})") << json::serialize(done);
  EXPECT_EQ(items(), before + 9);
  auto conn = connection();
  // Eight rows share the category Ropa, which must be created once. It sorts before the long name
  // because a capital R comes before a small b in byte order.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT group_concat(name, '/') FROM (SELECT name FROM categories "
                                          "WHERE name IN ('Ropa', '" + longest + "') ORDER BY name)"),
            "Ropa/" + longest);
}

// The job checks the values again when it writes, and one bad row stops all of them from being
// stored.
TEST_F(ItemImportActionsTest, ARowMadeUnwritableAfterThePreviewFailsTheWholeJob) {
  auto session = upload("codigo;nombre;precio;iva;unidad\nB1;Camisa;3;21;kg\nB2;Falda;4;21;kg\n");
  ASSERT_EQ(preview(session).status, 200u);
  {
    auto conn = staging(session);
    // Row 3 is the second garment, B2. Writing to the staging database goes past the checks of the
    // page, which is how the bad unit gets through to the job.
    ASSERT_TRUE(conn.exec("UPDATE rows SET payload = json_set(payload, '$.unit', 'xyz') WHERE import_row_id = '3'"));
  }
  auto before = items();
  auto started = commit(session, policies(kName));
  ASSERT_EQ(started.status, 200u) << started.text;
  std::string job(started.json.at("data").at("job_id").as_string());
  auto done = finished(session, job);
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done.at("status").as_string(), "failed");
  EXPECT_EQ(done.at("error").as_string(), "unit is invalid: xyz");
  // The first garment was valid, but it is not stored either and the progress reads 0.
  EXPECT_EQ(done.at("processed_rows").as_int64(), 0);
  EXPECT_EQ(items(), before);
  auto conn = staging(session);
  // After a failure the session is ready again and still names the failed job, unlike after a
  // success, where the job id is cleared.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT state || '/' || active_job_id FROM import_session"), "ready/" + job);
}

// Uses the same session twice, which works because a failed job leaves it open for another commit.
TEST_F(ItemImportActionsTest, ACategoryTheCatalogWouldRefuseFailsTheJobAndStoresNothing) {
  auto session = upload("codigo;nombre;precio;iva;unidad\nB1;Camisa;3;21;kg\n");
  ASSERT_EQ(preview(session).status, 200u);
  for (const std::string& category : {std::string(121, 'c'), std::string("Ropa\nde cama")}) {
    {
      auto conn = staging(session);
      // Binding the category avoids quoting the line break in SQL. The statement needs no row
      // filter, since the session has just one row.
      auto set = db::Statement::prepare(conn, "UPDATE rows SET payload = json_set(payload, '$.category', ?1)");
      ASSERT_TRUE(set);
      ASSERT_TRUE(set->bind(1, category));
      ASSERT_TRUE(set->step());
    }
    auto started = commit(session, policies(kName));
    ASSERT_EQ(started.status, 200u) << started.text;
    auto done = finished(session, std::string(started.json.at("data").at("job_id").as_string()));
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(done.at("status").as_string(), "failed");
    auto conn = connection();
    // The count covers the whole table, so a category created before the failure and left behind
    // would show up here.
    EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM categories"), "0");
    EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM items WHERE short_code = 'B1'"), "0");
  }
}

// A session marked as processing by a job that nobody runs must not stay blocked for good.
TEST_F(ItemImportActionsTest, AJobLeftRunningWithoutALiveRunIsFailedAndANewCommitIsAccepted) {
  auto session = upload("codigo;nombre;precio\nC1;Camisa;3\n");
  ASSERT_EQ(preview(session).status, 200u);
  // Job ids are 32 hexadecimal digits; a text such as x would be refused as invalid before the job
  // is looked up.
  const std::string stuck = "0123456789abcdef0123456789abcdef";
  {
    auto conn = staging(session);
    // Writes the session and job records by hand as they look in the middle of a run. No thread
    // stands behind them, and the shop database holds no proof for this id.
    ASSERT_TRUE(conn.exec("UPDATE import_session SET state = 'processing', active_job_id = '" + stuck + "';"
                          "INSERT INTO import_jobs VALUES ('" + stuck + "', '{\"job_id\":\"" + stuck +
                          "\",\"status\":\"running\",\"stage\":\"processing\",\"total_rows\":1,"
                          "\"processed_rows\":0,\"error\":null,\"result\":null}');"));
  }
  auto status = action("items_import/status", R"({"import_session_id":")" + session + R"(","job_id":")" + stuck + R"("})");
  ASSERT_EQ(status.status, 200u) << status.text;
  // Reading the status is enough to settle the job: with no live run and no proof it becomes
  // failed, which makes room for the commit below.
  EXPECT_EQ(status.json.at("data").at("status").as_string(), "failed");
  EXPECT_EQ(status.json.at("data").at("error").as_string(), "import job was interrupted");
  auto started = commit(session, policies(kName));
  ASSERT_EQ(started.status, 200u) << started.text;
  auto done = finished(session, std::string(started.json.at("data").at("job_id").as_string()));
  EXPECT_EQ(done.at("status").as_string(), "succeeded");
}

// A session whose job committed its two garments, then left as an earlier
// process leaves it when it ends before the job's record: rows and proof on
// pos.db under the job `earlier`, its staging record still running. Garments
// without codes match nothing, so a second run would add each again.
std::string ItemImportActionsTest::landed_but_running(const std::string& earlier) {
  // Leaving out the codes matters: with codes, a second run could match the garments already
  // there, and a double import would not show in the count.
  auto session = upload("codigo;nombre;precio\n;Camisa;3\n;Falda;4\n");
  EXPECT_EQ(preview(session).status, 200u);
  auto started = commit(session, policies(kName));
  EXPECT_EQ(started.status, 200u) << started.text;
  const std::string job(started.json.at("data").at("job_id").as_string());
  EXPECT_EQ(finished(session, job).at("status").as_string(), "succeeded");
  // The operation log entry serves as the proof, with the job id in target_id. Renaming it hands
  // the real job's proof to the job called earlier.
  exec("UPDATE operation_logs SET target_id = '" + earlier + "' WHERE target_id = '" + job + "'");
  auto conn = staging(session);
  // The staging record claims one of two rows processed, while the shop has both. A later answer
  // of 2 can therefore not come from this record.
  EXPECT_TRUE(conn.exec("UPDATE import_session SET state = 'processing', active_job_id = '" + earlier + "';"
                        "INSERT INTO import_jobs VALUES ('" + earlier + "', '{\"job_id\":\"" + earlier +
                        "\",\"status\":\"running\",\"stage\":\"processing\",\"total_rows\":2,"
                        "\"processed_rows\":1,\"error\":null,\"result\":null}');"));
  return session;
}

// The job succeeded from its proof, and the session takes no second commit.
void ItemImportActionsTest::expect_landed_once(const std::string& session, const std::string& earlier,
                                               std::int64_t items_before) {
  // The status request comes first so that the job is settled by the time of the commit, which
  // then meets a completed import and gets 409.
  auto status = action("items_import/status", R"({"import_session_id":")" + session + R"(","job_id":")" + earlier + R"("})");
  ASSERT_EQ(status.status, 200u) << status.text;
  EXPECT_EQ(status.json.at("data").at("status").as_string(), "succeeded");
  EXPECT_EQ(status.json.at("data").at("processed_rows").as_int64(), 2);
  EXPECT_EQ(json::serialize(status.json.at("data").at("result")), R"({"created":2,"updated":0})");
  auto again = commit(session, policies(kName));
  EXPECT_EQ(again.status, 409u) << again.text;
  // Two more garments than before the import, and not four, shows that the rows were not written
  // again.
  EXPECT_EQ(items(), items_before + 2);
}

// An earlier process committed the rows and ended before the job's record:
// the next start completes the job from the shop database's proof.
TEST_F(ItemImportActionsTest, AJobWhoseRowsLandedBeforeTheProcessEndedSucceedsAtTheNextStart) {
  const std::string earlier = "0123456789abcdef0123456789abcdef";
  auto session = landed_but_running(earlier);
  // Opening the owner database again on the same state repeats what a start does, including the
  // recovery of jobs left running.
  auto restarted = open_owner_database(state, db::ExclusiveAccess{});
  ASSERT_TRUE(restarted.ok());
  // The fixture's host has no device id: its start ends there, the jobs
  // recovered; the shop stands for one in service.
  state->database.file->serve();
  // The count before is 0 because the catalog was empty until the import.
  expect_landed_once(session, earlier, 0);
}

// The start cannot open the session's staging database (it leaves the
// session as it is), and the first request after can: whichever request ends
// the job reads its proof first.
TEST_F(ItemImportActionsTest, AJobTheStartCouldNotReachSucceedsFromItsProofAtTheFirstRequest) {
  struct Case {
    const char* name;
    const char* action;
    const char* body;  // after the session's id
    unsigned status;
  };
  // The percent sign marks where the job id goes. A missing body means that the case sends a
  // commit, which has to find the finished import and answer 409.
  const Case cases[] = {
      {"a status read", "items_import/status", R"(,"job_id":"%")", 200},
      {"a page read", "items_import/page", R"(,"status":"all")", 200},
      {"a second commit", "items_import/commit", nullptr, 409},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text has 31 digits and the case number adds the last one, so each case has its own valid
    // id.
    const std::string earlier = "0123456789abcdef0123456789abcde" + std::to_string(n++);
    auto before = items();
    auto session = landed_but_running(earlier);
    {
      auto conn = staging(session);
      // Version 99 is not the staging version this program uses, so the start cannot open the file
      // and has to pass over it.
      ASSERT_TRUE(conn.exec("PRAGMA user_version = 99"));
    }
    auto restarted = open_owner_database(state, db::ExclusiveAccess{});
    ASSERT_TRUE(restarted.ok());
    // The fixture's host has no device id: its start ends there, the jobs
    // recovered; the shop stands for one in service.
    state->database.file->serve();
    {
      auto conn = staging(session);
      ASSERT_TRUE(conn.exec("PRAGMA user_version = " + std::to_string(imports::kStagingSchemaVersion)));
      // With the version put back, the session must still be processing. This shows that the start
      // left it alone and that the request below is what settles the job.
      EXPECT_EQ(db::testing::first_text(conn, "SELECT state FROM import_session"), "processing");
    }
    Answer first;
    if (c.body) {
      std::string tail = c.body;
      if (auto at = tail.find('%'); at != std::string::npos) tail.replace(at, 1, earlier);
      first = action(c.action, R"({"import_session_id":")" + session + "\"" + tail + "}");
    } else {
      first = commit(session, policies(kName));
    }
    EXPECT_EQ(first.status, c.status) << first.text;
    // The cases share one shop, so the count before grows by two each time: 0, 2 and 4.
    expect_landed_once(session, earlier, before);
  }
}

// With overwriting turned off for all fields, a match by code must fill gaps without replacing
// what the garment already has.
TEST_F(ItemImportActionsTest, AnExistingGarmentKeepsItsValuesAndTakesWhatItLacks) {
  auto created = post("items/create", signed_in({{"X-Operation-ID", fresh_operation_id()}}),
                      R"({"name":"Camisa","price":"3","short_code":"C1","tax_rate":"21"})");
  ASSERT_EQ(created.status, 200u) << created.text;
  // The first row matches the garment C1 but has another name and price, plus an English name and
  // a category it lacks. The second row has no code and is a new garment.
  auto session = upload("codigo;nombre;precio;ingles;categoria\nC1;Otra;9;Shirt;Ropa\n;Nueva;1;;Ropa\n");
  auto a = action("items_import/preview",
                  R"({"import_session_id":")" + session +
                      R"(","mapping":{"start_row":2,"column_bindings":[{"field":"short_code","column_index":0},)"
                      R"({"field":"name","column_index":1},{"field":"price","column_index":2},)"
                      R"({"field":"name_en","column_index":3},{"field":"category","column_index":4}]}})");
  ASSERT_EQ(a.status, 200u) << a.text;
  EXPECT_EQ(text(row(a, 0), "status"), "changed");
  EXPECT_EQ(text(row(a, 1), "status"), "new");
  std::string keep = policies(kName);
  // Turns all ten policies to false. The loop ends because false does not contain the text true.
  for (auto at = keep.find("true"); at != std::string::npos; at = keep.find("true")) keep.replace(at, 4, "false");
  auto started = commit(session, keep);
  ASSERT_EQ(started.status, 200u) << started.text;
  auto done = finished(session, std::string(started.json.at("data").at("job_id").as_string()));
  EXPECT_EQ(json::serialize(done.at("result")), R"({"created":1,"updated":1})");
  auto conn = connection();
  // The name stays Camisa and the price stays 3.00, stored as 300 cents, although the sheet says
  // Otra and 9.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT name || '/' || price FROM items WHERE short_code = 'C1'"), "Camisa/300");
  EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM categories WHERE name = 'Ropa'"), "1");
  // Both garments are in Ropa: the new one, and C1, which had no category before. The check above
  // shows that they share a single category row.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM items i JOIN categories c USING (category_id) "
                                          "WHERE c.name = 'Ropa'"),
            "2");
  EXPECT_EQ(db::testing::first_text(conn, "SELECT t.name FROM catalog_translations t JOIN items i "
                                          "ON t.target_id = CAST(i.item_id AS TEXT) WHERE i.short_code = 'C1' "
                                          "AND t.language = 'en'"),
            "Shirt");
}

// Covers the answers for ids that are malformed, ids that are well formed but unknown, and a
// session that has been closed.
TEST_F(ItemImportActionsTest, StatusAndSessionAnswers) {
  auto session = upload("codigo;nombre;precio\nC1;Camisa;3\n");
  const std::string unknown = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string action, body;
    unsigned status;
    std::string message;
  };
  // The cases run in order, and the last two depend on it: items_import/session ends the session,
  // after which the page request no longer finds it. An unknown session gives 404 on a status
  // request but 400 on a page request.
  const Case cases[] = {
      {"items_import/status", R"({"import_session_id":"x","job_id":")" + unknown + R"("})", 400,
       "import_session_id is invalid"},
      {"items_import/status", R"({"import_session_id":")" + unknown + R"(","job_id":")" + unknown + R"("})", 404,
       "item import job does not exist"},
      {"items_import/status", R"({"import_session_id":")" + session + R"(","job_id":"x"})", 400,
       "import job id is invalid"},
      {"items_import/status", R"({"import_session_id":")" + session + R"(","job_id":")" + unknown + R"("})", 404,
       "item import job does not exist"},
      {"items_import/page", R"({"import_session_id":")" + unknown + R"("})", 400, "import session does not exist"},
      {"items_import/page", R"({"import_session_id":")" + session + R"(","page_size":501})", 400,
       "item import page must use page >= 1 and page_size between 1 and 500"},
      {"items_import/preview", R"({"import_session_id":")" + session + R"(","mapping":{"start_row":0,"column_bindings":[]}})",
       400, "mapping.start_row must be a positive integer"},
      {"items_import/preview", R"({"import_session_id":")" + session + R"(","mapping":{"start_row":1,"column_bindings":[{"field":"name","column_index":1}]}})",
       400, "name and price columns are required"},
      {"items_import/session", R"({"import_session_id":")" + session + R"("})", 200, ""},
      {"items_import/page", R"({"import_session_id":")" + session + R"("})", 400, "import session does not exist"},
  };
  for (const auto& c : cases) {
    auto a = action(c.action, c.body);
    EXPECT_EQ(a.status, c.status) << c.action << " " << c.body << ": " << a.text;
    if (!c.message.empty()) {
      EXPECT_EQ(a.message(), c.message) << c.body;
    }
  }
  // Ending the session has to remove its directory too, and with it the staging database.
  EXPECT_FALSE(fs::exists(user_data() / "items-import-drafts" / session));
}

}  // namespace
}  // namespace velmora::app

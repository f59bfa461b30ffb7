/*
 * Takes client sheets through the whole import over the in-process router: upload, preview with a
 * column mapping, edits and repairs, commit, and polling the job. The session id from the upload
 * ties these requests together, and a commit is refused while issue rows remain. The checks read
 * the answers first, then the shop database and the session's own SQLite file for what the answers
 * leave out. Some tests change the shop between preview and commit, or rewrite the job records, to
 * reach states that no request produces.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/state/startup_runner.hpp"
#include "database/realtime_registry.hpp"
#include "database/sqlite.hpp"

namespace velmora::app {
namespace {

using testing::Answer;
namespace fs = std::filesystem;
namespace json = boost::json;

// The fields a commit must bring a policy for, each exactly once.
constexpr const char* kFields[] = {"phone",       "client_tax_id",  "client_name",        "email",
                                   "client_city", "client_address", "client_postal_code", "description"};

// One policy per field; `overwrite` for all of them.
std::string policies(bool overwrite, const std::string& skip = "", const std::string& twice = "") {
  // A skipped field leaves seven policies and a doubled one makes nine; the commit refuses both.
  // The comma depends on the length of out, not on the loop position, so the list stays valid JSON
  // even when the first field is skipped.
  std::string out = "[";
  for (const char* f : kFields) {
    if (f == skip) continue;
    if (out.size() > 1) out += ",";
    out += R"({"field":")" + std::string(f) + R"(","overwrite_existing":)" + (overwrite ? "true" : "false") + "}";
    if (f == twice) out += R"(,{"field":")" + twice + R"(","overwrite_existing":true})";
  }
  return out + "]";
}

// Fixture with one helper per import step, all signed in as the same caller, since a session
// answers its owner only. The JSON pieces passed to the helpers are pasted into the bodies as they
// are.
class ClientImportActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }

  // Sends the file as the raw request body and returns the session id. The name goes into the
  // query unescaped, so it must need no escaping. After a failed upload the id is empty, and the
  // error body is not searched for members it lacks.
  std::string upload(const std::string& bytes, const std::string& name = "clientes.csv",
                     const testing::Headers& headers = signed_in()) {
    auto a = call(http::verb::post, "/api/clients/import/raw-preview?file_name=" + name, headers, bytes);
    EXPECT_EQ(a.status, 200u) << a.text;
    if (a.status != 200u) return {};
    return std::string(a.json.at("data").at("import_session_id").as_string());
  }

  Answer action(const std::string& id, const std::string& body) { return post(id, signed_in(), body); }

  // Columns phone;tax id;name;email[;city] from raw row 2 on.
  Answer preview(const std::string& session, bool city = false) {
    // Rows count from 1 and columns from 0: start_row 2 passes over the header line, and
    // column_index 0 is the phone.
    return action("clients_import/preview",
                  R"({"import_session_id":")" + session +
                      R"(","mapping":{"start_row":2,"column_bindings":[{"field":"phone","column_index":0},)"
                      R"({"field":"client_tax_id","column_index":1},{"field":"client_name","column_index":2},)"
                      R"({"field":"email","column_index":3})" +
                      (city ? R"(,{"field":"client_city","column_index":4})" : "") + "]}}");
  }

  // Always asks for page 1 with the largest page size, 500, so the answer holds the whole of a
  // small sheet after the change. Either list may be empty, but not both.
  Answer rows(const std::string& session, const std::string& edits, const std::string& repairs = "[]") {
    return action("clients_import/rows", R"({"import_session_id":")" + session +
                                             R"(","page":1,"page_size":500,"rows":)" + edits +
                                             R"(,"issue_repairs":)" + repairs + "}");
  }

  Answer commit(const std::string& session, const std::string& list) {
    return action("clients_import/commit",
                  R"({"import_session_id":")" + session + R"(","field_policies":)" + list + "}");
  }

  // Commits and polls the job until it leaves "running".
  json::value run_job(const std::string& session, const std::string& list) {
    // Returns a null value when the start or a poll fails, so callers check is_object() before
    // they read members.
    auto started = commit(session, list);
    EXPECT_EQ(started.status, 200u) << started.text;
    if (started.status != 200u) return {};
    EXPECT_EQ(started.json.at("data").at("status").as_string(), "running");
    std::string job(started.json.at("data").at("job_id").as_string());
    // At most 400 polls with 25 ms between them, so about ten seconds of waiting before the test
    // gives up.
    for (int i = 0; i < 400; ++i) {
      auto a = action("clients_import/status",
                      R"({"import_session_id":")" + session + R"(","job_id":")" + job + R"("})");
      EXPECT_EQ(a.status, 200u) << a.text;
      if (a.status != 200u) return {};
      if (a.json.at("data").at("status").as_string() != "running") return a.json.at("data");
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "job still running";
    return {};
  }

  // Sends a new operation id each time, so that two calls count as two operations. Returns 0 when
  // the create failed.
  std::int64_t create_client(const std::string& body) {
    auto a = post("clients/create", signed_in({{"X-Operation-ID", fresh_operation_id()}}), body);
    EXPECT_EQ(a.status, 200u) << a.text;
    return a.status == 200u ? a.json.at("data").at("client_id").as_int64() : 0;
  }

  std::string clients_sql(const std::string& sql) {
    auto conn = connection();
    return db::testing::first_text(conn, sql);
  }

  // Opens the session's staging file next to the running backend. Without SQLITE_OPEN_CREATE a
  // missing file is an error and not a new, empty database.
  db::Connection staging(const std::string& session) {
    auto path = user_data() / "clients-import-drafts" / session / "session.sqlite";
    return std::move(*db::Connection::open(path.string(), SQLITE_OPEN_READWRITE));
  }

  static const json::value& row(const Answer& a, std::size_t i) { return a.json.at("data").at("rows").at(i); }
  // Gives strings without quotes, other values as JSON, and null as the word null. A stored string
  // "null" would look the same.
  static std::string text(const json::value& v, const char* member) {
    const auto& m = v.at(member);
    if (m.is_null()) return "null";
    if (m.is_string()) return std::string(m.as_string());
    return json::serialize(m);
  }
  static std::string summary(const Answer& a) { return json::serialize(a.json.at("data").at("summary")); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Four data rows come in and three stay. Row 3 is the id missing from the expected list, the one
// removed duplicate; rows 4, 2 and 5 are an issue, a new client and a match.
TEST_F(ClientImportActionsTest, PreviewOfAWorkbookNormalisesDeduplicatesAndMatches) {
  // Must exist before the preview, which matches row 5 with it by phone.
  create_client(R"({"client_name":"Carmen","phone":"622000222","email":"carmen@correo.es"})");
  auto file = user_data() / "clientes.xlsx";
  // The workbook is made by a Python script at test time. Both paths stand in single quotes for
  // the shell, so neither may contain one.
  std::string command = "/usr/bin/python3 '" + std::string(VELMORA_SOURCE_DIR) +
                        "/tests/data/make_client_workbook.py' '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto session = upload(read_file(file), "clientes.xlsx");
  auto a = preview(session);
  ASSERT_EQ(a.status, 200u) << a.text;
  EXPECT_EQ(summary(a),
            R"({"changed":1,"issue":1,"issue_fields":[{"allowed_actions":["set_value","set_empty","delete_rows"],)"
            R"("count":1,"field":"client_tax_id"}],"new":1,"removed_duplicates":1,"total":3})");
  // All columns are compared as text. client_id_null is "null" for a row without a client, and any
  // other word means that an id is expected.
  struct Expect {
    const char *id, *status, *phone, *tax_id, *name, *email, *issue_reason, *client_id_null;
  };
  const Expect expected[] = {
      // The issue row first, then file order.
      {"4", "issue", "611000111", "12345678A", "Luis", "null", "CLIENT_TAX_ID_INVALID", "null"},
      {"2", "new", "600123456", "X1234567L", "Ana", "null", "null", "null"},
      {"5", "changed", "622000222", "null", "Carmen", "carmen@correo.es", "null", "matched"},
  };
  // Checked with ASSERT because the loop below indexes the rows by the length of expected.
  ASSERT_EQ(a.json.at("data").at("rows").as_array().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& r = row(a, i);
    // import_row_id is the line's number in the file with the header as row 1, so the first data
    // row is "2".
    EXPECT_EQ(text(r, "import_row_id"), expected[i].id);
    EXPECT_EQ(text(r, "status"), expected[i].status);
    EXPECT_EQ(text(r, "phone"), expected[i].phone);
    EXPECT_EQ(text(r, "client_tax_id"), expected[i].tax_id);
    EXPECT_EQ(text(r, "client_name"), expected[i].name);
    EXPECT_EQ(text(r, "email"), expected[i].email);
    EXPECT_EQ(text(r, "issue_reason"), expected[i].issue_reason);
    EXPECT_EQ(r.at("client_id").is_null(), std::string(expected[i].client_id_null) == "null");
  }
  // The file's own values stay apart from the filled ones.
  EXPECT_EQ(json::serialize(row(a, 2).at("source")),
            R"({"client_address":null,"client_city":null,"client_name":null,"client_postal_code":null,)"
            R"("client_tax_id":null,"description":null,"email":null,"phone":"622000222"})");
  // The row shows the tax id in capitals, while source keeps it as typed in the file.
  EXPECT_EQ(text(row(a, 1).at("source"), "client_tax_id"), "x1234567l");
  EXPECT_EQ(text(row(a, 2).at("existing"), "client_name"), "Carmen");
}

// Rows 3, 4, 6, 7 and 8 have issues, rows 2 and 5 have none. In pages of three the order is 3,4,6
// then 7,8,2 then 5.
TEST_F(ClientImportActionsTest, PagesPutIssuesFirstAndAPagePastTheEndShowsTheLast) {
  const std::string long_email(1001, 'e');
  // Row 6 has two faults, a bad tax id and no name. It counts under client_tax_id only, so the
  // five issue rows give counts of 2, 2 and 1.
  auto session = upload("tel;nif;nombre;email\n"
                        "600000001;;Uno;\n"
                        "600000002;bad;Dos;\n"
                        "600000003;;;\n"
                        "600000004;;Cuatro;\n"
                        "600000005;also-bad;;\n"
                        "600000006;;;\n"
                        "600000007;;Siete;" + long_email + "\n");
  ASSERT_EQ(preview(session).status, 200u);
  // The lambda closes the quote of the session id itself, so extra is either empty or starts with
  // a comma.
  auto page = [&](const std::string& extra) {
    return action("clients_import/page", R"({"import_session_id":")" + session + "\"" + extra + "}");
  };
  auto first = page(R"(,"page":1,"page_size":3)");
  ASSERT_EQ(first.status, 200u) << first.text;
  // Two on client_name, two on client_tax_id (invalid before the missing name), one on email.
  EXPECT_EQ(json::serialize(first.json.at("data").at("summary").at("issue_fields")),
            R"([{"allowed_actions":["set_value","delete_rows"],"count":2,"field":"client_name"},)"
            R"({"allowed_actions":["set_value","set_empty","delete_rows"],"count":2,"field":"client_tax_id"},)"
            R"({"allowed_actions":["set_value","set_empty","delete_rows"],"count":1,"field":"email"}])");
  struct Case {
    std::string extra;
    std::string ids;
    std::string pagination;
  };
  // Seven rows in pages of three make three pages, so page 9 falls back to page 3. With a status
  // filter the total counts the matching rows alone: two are new. An empty result still answers
  // page 1, with 0 pages.
  const Case cases[] = {
      // Raw row 1 is the header.
      {R"(,"page":1,"page_size":3)", "3,4,6", R"({"page":1,"page_size":3,"pages":3,"total":7})"},
      // Starts inside the issue rows and goes on with the others in file order.
      {R"(,"page":2,"page_size":3)", "7,8,2", R"({"page":2,"page_size":3,"pages":3,"total":7})"},
      {R"(,"page":9,"page_size":3)", "5", R"({"page":3,"page_size":3,"pages":3,"total":7})"},
      {R"(,"status":"new","page":2,"page_size":1)", "5", R"({"page":2,"page_size":1,"pages":2,"total":2})"},
      {R"(,"status":"changed")", "", R"({"page":1,"page_size":500,"pages":0,"total":0})"},
  };
  for (const auto& c : cases) {
    auto a = page(c.extra);
    ASSERT_EQ(a.status, 200u) << c.extra << ": " << a.text;
    std::string ids;
    for (const auto& r : a.json.at("data").at("rows").as_array()) {
      ids += (ids.empty() ? "" : ",") + std::string(r.at("import_row_id").as_string());
    }
    EXPECT_EQ(ids, c.ids) << c.extra;
    EXPECT_EQ(json::serialize(a.json.at("data").at("pagination")), c.pagination) << c.extra;
  }
  // Without page members the defaults apply, page 1 of 500 rows, so index 4 is the fifth and last
  // issue row.
  auto last = page("");
  const auto& email_row = last.json.at("data").at("rows").at(4);
  EXPECT_EQ(text(email_row, "import_row_id"), "8");
  EXPECT_EQ(text(email_row, "issue_field"), "email");
  EXPECT_EQ(text(email_row, "issue_reason"), "INVALID_INPUT");
}

// Many bodies carry more than one fault, and the expected message tells which check comes first. A
// body with session id "x", start_row 0 and no bindings, for example, is refused for its session
// id.
TEST_F(ClientImportActionsTest, RequestsAreRefusedInOrder) {
  auto session = upload("tel;nif;nombre;email\n600000001;;Uno;\n600000002;bad;Dos;\n");
  ASSERT_EQ(preview(session).status, 200u);
  // The three heads end in a comma and leave the object open for the rest of a body: the real
  // session, an id of the wrong form, and a well-formed id that no session has.
  const std::string s = R"({"import_session_id":")" + session + R"(",)";
  const std::string bad = R"({"import_session_id":"x",)";
  const std::string unknown = R"({"import_session_id":"0123456789abcdef0123456789abcdef",)";
  std::string many = "[";
  // 501 updates, one more than the largest page. They all name the same row, so only their number
  // can be at fault.
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + R"({"import_row_id":"2","email":"a"})";
  many += "]";
  // Closes the mapping and the whole body, so nothing may follow it.
  auto bindings = [](const std::string& list) { return R"("mapping":{"start_row":2,"column_bindings":)" + list + "}}"; };
  auto rows_body = [](const std::string& head, const std::string& edits, const std::string& repairs) {
    return head + R"("page":1,"page_size":500,"rows":)" + edits + R"(,"issue_repairs":)" + repairs + "}";
  };
  struct Case {
    std::string action, body, message;
  };
  // Three orders are easy to miss. An unknown session is reported only after the mapping has
  // passed. An empty change is refused before even a malformed session id. The unsupported field
  // is named after trimming but keeps its capital, so field names are case-sensitive.
  const Case cases[] = {
      {"clients_import/preview", bad + R"("mapping":{"start_row":0,"column_bindings":[]}})",
       "import_session_id is invalid"},
      {"clients_import/preview", s + R"("mapping":{"start_row":0,"column_bindings":[{"field":"Phone","column_index":0}]}})",
       "mapping.start_row must be a positive integer"},
      {"clients_import/preview", s + bindings(R"([{"field":" Phone ","column_index":0}])"),
       "unsupported import field: Phone"},
      {"clients_import/preview",
       s + bindings(R"([{"field":"email","column_index":0},{"field":"email","column_index":1}])"),
       "email column is duplicated"},
      {"clients_import/preview",
       s + bindings(R"([{"field":"email","column_index":0},{"field":"description","column_index":1}])"),
       "phone, client_tax_id or client_name column is required"},
      {"clients_import/preview", unknown + bindings(R"([{"field":"phone","column_index":0}])"),
       "import session does not exist"},
      {"clients_import/rows", rows_body(bad, "[]", "[]"), "client import draft change is required"},
      {"clients_import/rows", rows_body(bad, R"([{"import_row_id":"2"}])", "[]"), "import_session_id is invalid"},
      {"clients_import/rows", rows_body(s, many, "[]"), "client import row updates must fit one page"},
      {"clients_import/rows", rows_body(s, R"([{"import_row_id":"2"}])", "[]"), "client import row update is required"},
      {"clients_import/rows", rows_body(s, R"([{"import_row_id":" ","email":"a"}])", "[]"),
       "import_row_id is required"},
      {"clients_import/rows", rows_body(s, R"([{"import_row_id":"99","email":"a"}])", "[]"),
       "import row does not exist"},
      {"clients_import/rows", rows_body(s, "[]", R"([{"field":"client_name","action":"set_empty"}])"),
       "client_name cannot be set empty"},
      {"clients_import/rows", s + R"("page":0,"page_size":500,"rows":[{"import_row_id":"2","email":"a"}],"issue_repairs":[]})",
       "page must be a positive integer"},
      {"clients_import/page", s + R"("page_size":501})", "page_size must be between 1 and 500"},
      {"clients_import/remove_row", s + R"("import_row_id":"99","page":1,"page_size":500})",
       "import row does not exist"},
      {"clients_import/commit", s + R"("field_policies":)" + policies(true, "description") + "}",
       "field_policies is missing field description"},
      {"clients_import/commit", s + R"("field_policies":)" + policies(true, "", "phone") + "}",
       "field_policies contains duplicate field phone"},
      {"clients_import/commit", bad + R"("field_policies":)" + policies(true) + "}", "import_session_id is invalid"},
      {"clients_import/commit", s + R"("field_policies":)" + policies(true) + "}",
       "import issue rows must be resolved before commit"},
      // Undeclared members and negative positions refuse the body.
      {"clients_import/page", s + R"("pagina":1})", "请求内容无效"},
      {"clients_import/preview", s + bindings(R"([{"field":"phone","column_index":-1}])"), "请求内容无效"},
      {"clients_import/preview", s + R"("mapping":{"start_row":-1,"column_bindings":[{"field":"phone","column_index":0}]}})",
       "请求内容无效"},
      {"clients_import/rows", rows_body(s, R"([{"import_row_id":"2","mail":"a"}])", "[]"), "请求内容无效"},
  };
  // The status is 400 for all of them, so the message alone tells the refusals apart. The output
  // cuts the body to 200 characters because of the one with 501 updates.
  for (const auto& c : cases) {
    auto a = action(c.action, c.body);
    EXPECT_EQ(a.status, 400u) << c.action << " " << c.body.substr(0, 200) << ": " << a.text.substr(0, 300);
    EXPECT_EQ(a.message(), c.message) << c.action << " " << c.body.substr(0, 200);
  }
  // Nothing of a refused request stayed.
  auto page = action("clients_import/page", s + R"("status":"issue"})");
  // Row 3 with its bad tax id is still the one issue of two rows: none of the refused edits or
  // repairs was stored.
  EXPECT_EQ(page.json.at("data").at("summary").at("issue").as_int64(), 1);
  EXPECT_EQ(page.json.at("data").at("summary").at("total").as_int64(), 2);
}

// Follows one sheet of four rows through edits and repairs. After each change the summary covers
// the whole sheet again, not just the rows that were touched.
TEST_F(ClientImportActionsTest, EditsAndRepairsRecheckEveryRow) {
  auto session = upload("tel;nif;nombre;email\n600000001;;Uno;\n600000002;;Dos;\n600000003;bad;Tres;\n;bad;;\n");
  auto a = preview(session);
  ASSERT_EQ(a.status, 200u) << a.text;
  // Rows 4 and 5 carry the same tax id "bad" and both stay: an invalid value does not make two
  // rows duplicates.
  EXPECT_EQ(a.json.at("data").at("summary").at("removed_duplicates").as_int64(), 0);
  // Row 3 takes row 2's phone: the later row goes as a duplicate.
  auto edited = rows(session, R"([{"import_row_id":"3","phone":" 600-000-001 "}])");
  ASSERT_EQ(edited.status, 200u) << edited.text;
  // The spaces and dashes are dropped before comparing, which makes the two phones equal. Row 3
  // goes and the total falls from 4 to 3.
  EXPECT_EQ(edited.json.at("data").at("summary").at("removed_duplicates").as_int64(), 1);
  EXPECT_EQ(edited.json.at("data").at("summary").at("total").as_int64(), 3);
  const std::string long_email(1001, 'e');
  // A bad value in an edit is not refused. It is stored with 200 and turns row 2 into an issue,
  // which moves it to the front.
  auto too_long = rows(session, R"([{"import_row_id":"2","email":")" + long_email + R"("}])");
  ASSERT_EQ(too_long.status, 200u) << too_long.text;
  const auto& first = row(too_long, 0);
  EXPECT_EQ(text(first, "import_row_id"), "2");
  EXPECT_EQ(text(first, "issue_field"), "email");
  EXPECT_EQ(text(first, "issue_reason"), "INVALID_INPUT");
  // Clearing the e-mail with null, repairing the tax ids, deleting what stays an issue.
  auto repaired = rows(session, R"([{"import_row_id":"2","email":null}])",
                       R"([{"field":"client_tax_id","action":"set_empty"}])");
  ASSERT_EQ(repaired.status, 200u) << repaired.text;
  // Row 2 is new again without its e-mail, and row 4 without its tax id. Row 5 now has no value at
  // all, so its issue moves from the tax id to the missing name. The removed duplicate stays
  // counted.
  EXPECT_EQ(summary(repaired),
            R"({"changed":0,"issue":1,"issue_fields":[{"allowed_actions":["set_value","delete_rows"],"count":1,)"
            R"("field":"client_name"}],"new":2,"removed_duplicates":1,"total":3})");
  auto deleted = rows(session, "[]", R"([{"field":"client_name","action":"delete_rows"}])");
  ASSERT_EQ(deleted.status, 200u) << deleted.text;
  EXPECT_EQ(deleted.json.at("data").at("summary").at("total").as_int64(), 2);
  EXPECT_EQ(deleted.json.at("data").at("summary").at("issue").as_int64(), 0);
}

// Imports three rows: one for a client with all mapped values set, one for a client with gaps, and
// one nobody has. The account figures must come through both commits unchanged.
TEST_F(ClientImportActionsTest, CommitCreatesAndUpdatesClientsKeepingTheirAccounts) {
  auto kept = create_client(R"({"client_name":"Carmen","phone":"622000222","email":"carmen@correo.es"})");
  auto filled = create_client(R"({"client_name":"Pedro","phone":"633000333"})");
  // Sets figures that the import has no fields for, so a commit that rewrote the whole client row
  // would show.
  exec("UPDATE clients SET balance = 1500, visit_count = 4, total_spent = 9900, total_orders = 3, "
       "last_visit_at = '2026-01-02 10:00:00' WHERE client_id = " + std::to_string(kept));
  auto session = upload("tel;nif;nombre;email;ciudad\n"
                        "622000222;;Otra Carmen;otra@correo.es;\n"
                        "633000333;;;pedro@correo.es;Lugo\n"
                        "644000444;;Zacarías Nuevo;;Vigo\n");
  ASSERT_EQ(preview(session, true).status, 200u);
  // The committing terminal is told of the clients too.
  ASSERT_EQ(action("clients/list", "{}").status, 200u);
  // Has to be registered before the commit, as it can only catch notices sent from then on.
  auto committer = std::make_shared<db::RealtimeQueue>();
  db::register_realtime_subscriber(*state->realtime_subscribers, "committer",
                                   db::RealtimeSubscriber(testing::terminal("Centro", "T1"), committer));
  auto done = run_job(session, policies(false));
  ASSERT_TRUE(done.is_object());
  // Three rows, but only one update: for the first row there is nothing to fill, because name and
  // e-mail are already stored and overwriting is off.
  EXPECT_EQ(json::serialize(done.at("result")), R"({"created":1,"updated":1})");
  // Empties the queue and accepts "clients/list" in any of the notices, so other notices around it
  // do no harm.
  bool told = false;
  while (auto list = committer->try_receive()) told = told || std::ranges::find(*list, "clients/list") != list->end();
  EXPECT_TRUE(told);
  EXPECT_EQ(text(done, "status"), "succeeded");
  // The stored record, members in their order.
  auto conn = staging(session);
  // Compared as one string, so the names and order of the members are fixed too. processed_rows is
  // 3 although only two clients were written.
  EXPECT_EQ(db::testing::first_text(conn, "SELECT payload FROM import_jobs"),
            R"({"job_id":")" + std::string(done.at("job_id").as_string()) +
                R"(","status":"succeeded","total_rows":3,"processed_rows":3,"result":{"created":1,"updated":1},"error":null})");
  EXPECT_EQ(db::testing::first_text(conn, "SELECT state FROM import_session"), "completed");
  // Without overwrite the stored values stay and only empty ones are filled.
  EXPECT_EQ(clients_sql("SELECT client_name || '/' || email || '/' || balance || '/' || visit_count || '/' || "
                        "total_spent || '/' || total_orders || '/' || last_visit_at FROM clients WHERE client_id = " +
                        std::to_string(kept)),
            "Carmen/carmen@correo.es/1500/4/9900/3/2026-01-02 10:00:00");
  EXPECT_EQ(clients_sql("SELECT client_name || '/' || email || '/' || client_city FROM clients WHERE client_id = " +
                        std::to_string(filled)),
            "Pedro/pedro@correo.es/Lugo");
  // The keyword is lower case and the stored name starts with a capital, so the search ignores
  // case here.
  auto listed = post("clients/list", signed_in(), R"({"keyword":"zacar"})");
  ASSERT_EQ(listed.status, 200u) << listed.text;
  ASSERT_EQ(listed.json.at("data").at("items").as_array().size(), 1u);
  EXPECT_EQ(listed.json.at("data").at("items").at(0).at("phone").as_string(), "644000444");

  // With overwrite the file's values win, and an empty one still clears nothing.
  auto again = upload("tel;nif;nombre;email\n622000222;;Otra Carmen;\n");
  ASSERT_EQ(preview(again).status, 200u);
  auto second = run_job(again, policies(true));
  ASSERT_TRUE(second.is_object());
  // The same client counts as updated this time, because overwriting is on and the name differs.
  EXPECT_EQ(json::serialize(second.at("result")), R"({"created":0,"updated":1})");
  EXPECT_EQ(clients_sql("SELECT client_name || '/' || email || '/' || balance FROM clients WHERE client_id = " +
                        std::to_string(kept)),
            "Otra Carmen/carmen@correo.es/1500");
}

// An earlier process committed the clients and ended before the job's
// record: the next start completes the job, and no second commit runs.
TEST_F(ClientImportActionsTest, AJobWhoseRowsLandedBeforeTheProcessEndedSucceedsAtTheNextStart) {
  // Runs a normal import first, then changes its records by hand into what a process would leave
  // behind if it ended between the two writes.
  auto session = upload("tel;nif;nombre;email\n655000555;;Lucía;\n");
  ASSERT_EQ(preview(session).status, 200u);
  auto done = run_job(session, policies(true));
  ASSERT_TRUE(done.is_object());
  const std::string job(done.at("job_id").as_string());
  ASSERT_EQ(text(done, "status"), "succeeded");
  const std::string earlier = "0123456789abcdef0123456789abcdef";
  // The operation log holds the committed job's id as target_id. Renaming it to the earlier id
  // makes that job the one whose clients landed; this entry is in the shop database, apart from
  // the session file.
  exec("UPDATE operation_logs SET target_id = '" + earlier + "' WHERE target_id = '" + job + "'");
  {
    // The block closes this connection to the session file before the start-up below works on it.
    auto conn = staging(session);
    // Puts the session back to processing and adds a copy of the job record that is still running
    // and has no result. The finished record of the real job stays beside it.
    ASSERT_TRUE(conn.exec("UPDATE import_session SET state = 'processing', active_job_id = '" + earlier + "';"
                          "INSERT INTO import_jobs SELECT '" + earlier + "', json_set(payload, '$.job_id', '" +
                          earlier + "', '$.status', 'running', '$.result', NULL) FROM import_jobs;"));
  }
  // Runs the start-up on the same state, which is where unfinished jobs are settled.
  auto restarted = open_owner_database(state, db::ExclusiveAccess{});
  ASSERT_TRUE(restarted.ok());
  // The fixture's host has no device id: its start ends there, the jobs
  // recovered; the shop stands for one in service.
  state->database.file->serve();

  auto status = action("clients_import/status",
                       R"({"import_session_id":")" + session + R"(","job_id":")" + earlier + R"("})");
  ASSERT_EQ(status.status, 200u) << status.text;
  EXPECT_EQ(text(status.json.at("data"), "status"), "succeeded");
  // The copy was stored without a result, so the numbers had to be found again at the start.
  EXPECT_EQ(json::serialize(status.json.at("data").at("result")), R"({"created":1,"updated":0})");
  // The session counts as completed after the recovery, so a new commit is refused and the client
  // below exists once.
  EXPECT_EQ(commit(session, policies(true)).status, 409u);
  EXPECT_EQ(clients_sql("SELECT count(*) FROM clients WHERE phone = '655000555'"), "1");
}

// Both cases change the shop after the preview, so the sheet is free of issues when the commit
// begins and the refusal comes only from the write itself.
TEST_F(ClientImportActionsTest, AWriteRefusedAtCommitFailsTheWholeJob) {
  struct Case {
    std::string name;
    std::string sheet;
    std::function<void(std::int64_t)> meanwhile;
    std::string error;
  };
  // Shared by both cases: it has to outlive the first one, because the second matches it in the
  // preview and then deletes it.
  auto matched = create_client(R"({"client_name":"Carmen","phone":"622000222"})");
  // The row that fails is the second of each sheet. The first one could be written by itself, so
  // the unchanged client count shows that it was not kept either.
  const Case cases[] = {
      {"phone taken at the counter", "tel;nif;nombre;email\n655000555;;Nueva;\n600000009;;Otra;\n",
       [&](std::int64_t) { create_client(R"({"client_name":"Mostrador","phone":"600000009"})"); },
       "client phone already exists"},
      {"matched client deleted", "tel;nif;nombre;email\n666000666;;Otra;\n622000222;;Carmen;x@y.es\n",
       [&](std::int64_t id) {
         auto deleted = post("clients/delete", signed_in({{"X-Operation-ID", fresh_operation_id()}}),
                             R"({"client_id":)" + std::to_string(id) + "}");
         EXPECT_EQ(deleted.status, 200u) << deleted.text;
       },
       "client does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = upload(c.sheet);
    ASSERT_EQ(preview(session).status, 200u);
    auto before = clients_sql("SELECT count(*) FROM clients");
    c.meanwhile(matched);
    // Taken after the change at the counter, which itself adds or removes a client; only the job's
    // own effect is compared.
    auto count = clients_sql("SELECT count(*) FROM clients");
    auto done = run_job(session, policies(true));
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(text(done, "status"), "failed");
    EXPECT_EQ(text(done, "error"), c.error);
    // No row counts as processed and there is no result, as the job succeeds or fails as a whole.
    EXPECT_EQ(done.at("processed_rows").as_int64(), 0);
    EXPECT_TRUE(done.at("result").is_null());
    EXPECT_EQ(clients_sql("SELECT count(*) FROM clients"), count);
    (void)before;
    auto conn = staging(session);
    // After a failure the session is "ready" again, where a successful job leaves it "completed".
    EXPECT_EQ(db::testing::first_text(conn, "SELECT state FROM import_session"), "ready");
  }
}

// Asks for the same unknown job twice, first as the owner and then as another worker. The owner
// gets 404 and the other 401, so ownership is decided before the job is looked up.
TEST_F(ClientImportActionsTest, StatusAnswersTheOwnerOnly) {
  auto session = upload("tel;nif;nombre;email\n600000001;;Uno;\n");
  ASSERT_EQ(preview(session).status, 200u);
  const std::string unknown = "0123456789abcdef0123456789abcdef";
  auto mine = action("clients_import/status",
                     R"({"import_session_id":")" + session + R"(","job_id":")" + unknown + R"("})");
  EXPECT_EQ(mine.status, 404u) << mine.text;
  EXPECT_EQ(mine.message(), "import job does not exist");
  // Uses a second session for the discard, because the last check still needs the first one.
  auto other = upload("tel;nif;nombre;email\n600000002;;Dos;\n");
  auto gone = action("clients_import/session", R"({"import_session_id":")" + other + R"("})");
  EXPECT_EQ(gone.status, 200u) << gone.text;
  EXPECT_EQ(json::serialize(gone.json.at("data")), R"({"deleted":true})");
  // Discarding removes the session's folder on disk, with the staging database in it.
  EXPECT_FALSE(fs::exists(user_data() / "clients-import-drafts" / other));
  // Another worker's sign-in on the terminal does not own the upload.
  auto theirs = post("clients_import/status", headers_of(testing::kWorker),
                     R"({"import_session_id":")" + session + R"(","job_id":")" + unknown + R"("})");
  EXPECT_EQ(theirs.status, 401u) << theirs.text;
  EXPECT_EQ(theirs.message(), "未登录");
}

}  // namespace
}  // namespace velmora::app

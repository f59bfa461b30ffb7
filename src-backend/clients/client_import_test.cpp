/*
 * Tests the client import from matching to commit against real databases. The rule tests check how
 * a source row finds its client, how imported and stored values merge, and which job status texts
 * are accepted. The commit tests put rows straight into a staging database, run the commit into a
 * clients database and then read the resulting tables with SQL. Each test builds its own
 * databases, so none depends on another.
 */
#include <gtest/gtest.h>

#include <map>

#include "clients/client_import_checks.hpp"
#include "clients/client_import_commit.hpp"
#include "clients/client_import_rows.hpp"
#include "clients/clients_test_support.hpp"
#include "imports/imports_test_support.hpp"
#include "tables/derived_tables.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;

// A client import session's staging database, open with its table context.
struct Staging {
  // The order of the members matters: they are destroyed from the last to the first, so the
  // context goes before the connection it uses, and the connection before the directory that holds
  // its file.
  imports::testing::UploadDir up;
  std::optional<db::Connection> conn;
  std::optional<crud::CrudContext> ctx;

  Staging() {
    // The upload serves only to create a session with its database; its content does not matter,
    // as the tests insert their rows themselves.
    auto staged = up.create("clientes.csv", "x\n", imports::ImportOwner::Clients);
    auto opened = imports::open_import_session_db(up.dir.path, imports::ImportOwner::Clients, staged.import_session_id);
    // Throws because the fatal assertions of GoogleTest return from the function and cannot be
    // used in a constructor.
    if (!opened) throw std::runtime_error(opened.error());
    conn.emplace(std::move(*opened));
    // Opened before the context and not committed here, so the staged rows are visible through
    // this connection alone and vanish when it closes.
    if (auto begun = conn->exec("BEGIN IMMEDIATE;"); !begun) throw std::runtime_error(begun.error());
    auto context = imports::open_staging_context(*conn, imports::StagingTables::Clients);
    if (!context) throw std::runtime_error(context.error());
    ctx.emplace(std::move(*context));
  }
};

// Fills only the columns that decide on match and name; the other source fields stay empty.
ClientImportSourcePayload source(std::optional<std::string> phone, std::optional<std::string> tax_id,
                                 std::optional<std::string> name) {
  ClientImportSourcePayload s;
  s.phone = std::move(phone);
  s.client_tax_id = std::move(tax_id);
  s.client_name = std::move(name);
  return s;
}

// As plain text the visit of client 1 would win, because 'T' sorts after a space. Parsed, 10:00 of
// client 2 is later than 09:00, so client 2 is the expected match.
TEST(ClientImportRules, MatchingPrefersPhoneThenTheLatestParsedVisitThenTheHighestId) {
  ClientsDb db;
  // Tax id 12345678Z on three clients; visit times stored in different text forms.
  db.exec("INSERT INTO clients (tax_id, store_type, client_id, phone, client_tax_id, client_name, last_visit_at) VALUES "
          "('B12345678','laundry',1,'600000001','12345678Z','Uno','2026-03-01T09:00:00Z'),"
          "('B12345678','laundry',2,NULL,'12345678Z','Dos','2026-03-01 10:00:00'),"
          "('B12345678','laundry',3,NULL,'12345678Z','Tres',NULL),"
          "('B12345678','laundry',4,'600000004','X1234567L','Cuatro',NULL),"
          "('B12345678','laundry',5,NULL,'X1234567L','Cinco',NULL),"
          "('B12345678','laundry',6,'600000006',NULL,NULL,NULL);");
  // The expected issue is written as field:reason in one text, and an empty one demands that the
  // row has no issue.
  struct Case {
    const char* name;
    ClientImportSourcePayload source;
    ImportRowStatus status;
    std::optional<std::int64_t> client_id;
    std::optional<std::string> issue;
  };
  // The lower-case tax ids check that matching normalises them. 12345678A is invalid because the
  // check letter of 12345678 is Z, and that issue is reported in place of the missing name. A row
  // with an issue carries no client id, even when its phone matched a client.
  const Case cases[] = {
      {"tax id: the later parsed visit wins over the later text", source({}, "12345678z", "A"),
       ImportRowStatus::Changed, 2, {}},
      {"phone of one client, tax id of another", source("600000004", "12345678Z", "A"), ImportRowStatus::Changed, 4, {}},
      {"no visits: the highest id", source({}, "x1234567l", "A"), ImportRowStatus::Changed, 5, {}},
      {"unknown phone falls back to the tax id", source("699999999", "X1234567L", "A"), ImportRowStatus::Changed, 5, {}},
      {"only a name", source({}, {}, "Nueva"), ImportRowStatus::New, {}, {}},
      {"no name, matched client has one", source("600000001", {}, {}), ImportRowStatus::Changed, 1, {}},
      {"no name, matched client has none", source("600000006", {}, {}), ImportRowStatus::Issue, {},
       "client_name:IMPORT_VALUE_REQUIRED"},
      {"invalid tax id and no name", source({}, "12345678A", {}), ImportRowStatus::Issue, {},
       "client_tax_id:CLIENT_TAX_ID_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is validated as a batch of one row, so cases cannot influence each other.
    auto rows = validate_client_import_rows(*db.ctx, {{7, c.source}});
    ASSERT_TRUE(rows) << app_error_display(rows.error());
    const auto& row = rows->front();
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.client_id, c.client_id);
    std::optional<std::string> issue;
    if (row.issue_field) issue = std::string(client_import_field_name(*row.issue_field)) + ":" + *row.issue_reason;
    EXPECT_EQ(issue, c.issue);
  }
}

TEST(ClientImportRules, MergeNeverClearsAndOverwritesOnlyWhenAsked) {
  using V = std::optional<std::string>;
  // An imported value wins when the stored one is empty or when overwriting is on; an empty
  // imported value leaves the stored one in place whatever the flag says.
  struct Case {
    V imported, stored;
    bool overwrite;
    V merged;
  };
  const Case cases[] = {
      {"new", "old", true, "new"}, {"new", "old", false, "old"}, {{}, "old", true, "old"},
      {{}, "old", false, "old"},   {"new", {}, false, "new"},    {"new", {}, true, "new"},
      {{}, {}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_client_import_value(c.imported, c.stored, c.overwrite), c.merged)
        << c.imported.value_or("-") << " over " << c.stored.value_or("-") << " " << c.overwrite;
  }
}

TEST(ClientImportRules, JobStatusTextsReadBackAndBadOnesAreRefused) {
  auto succeeded = succeeded_client_import_job_status("ab", 12, {5, 7});
  // Compares the exact text, so the order of the keys is fixed too. Only the total of 12 is passed
  // in, and a succeeded job reports all of them as processed.
  EXPECT_EQ(write_client_import_job_status(succeeded),
            R"({"job_id":"ab","status":"succeeded","total_rows":12,"processed_rows":12,)"
            R"("result":{"created":5,"updated":7},"error":null})");
  // One record of each kind, running, succeeded and failed, must come back equal after writing and
  // parsing.
  for (const auto& record : {new_client_import_job_status("ab", 3, 1), succeeded,
                             failed_client_import_job_status("ab", 3, 0, "client does not exist")}) {
    auto back = parse_client_import_job_status(write_client_import_job_status(record));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, record);
  }
  // Reading is more lenient than writing: keys in another order, an unknown key, missing result
  // and error and a trailing newline are all accepted.
  auto loose = parse_client_import_job_status(
      R"({"stage":"x","processed_rows":0,"total_rows":2,"status":"running","job_id":"ab"})" "\n");
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(*loose, new_client_import_job_status("ab", 2, 0));
  // Refused in turn for a status in the wrong case, a total that is not written as an integer, a
  // missing total and text after the object.
  for (const char* bad : {R"({"job_id":"ab","status":"Running","total_rows":1,"processed_rows":0})",
                          R"({"job_id":"ab","status":"running","total_rows":10.0,"processed_rows":0})",
                          R"({"job_id":"ab","status":"running","processed_rows":0})",
                          R"({"job_id":"ab","status":"running","total_rows":1,"processed_rows":0} x)"}) {
    EXPECT_FALSE(parse_client_import_job_status(bad)) << bad;
  }
}

TEST(ClientImportCommit, ReportsProgressEveryHundredRowsAndAtTheEnd) {
  ClientsDb db;
  Staging staging;
  for (int i = 1; i <= 250; ++i) {
    ClientImportRowPayload row;
    row.raw_row_index = i;
    row.import_row_id = std::to_string(i);
    row.client_name = "Cliente " + std::to_string(i);
    // A different phone for each row, so that no row matches a client created by an earlier one.
    row.phone = std::to_string(600000000 + i);
    row.source = source(row.phone, {}, row.client_name);
    ASSERT_TRUE(insert_client_import_row(*staging.ctx, row));
  }
  std::vector<std::int64_t> reported;
  auto progress = [&](std::int64_t n) -> TextResult<void> {
    reported.push_back(n);
    return {};
  };
  ClientImportPolicies policies{};
  auto counts = commit_client_import_rows(*db.ctx, policies, progress, *staging.ctx);
  ASSERT_TRUE(counts) << app_error_display(counts.error());
  EXPECT_EQ(*counts, (ClientImportCommitPayload{250, 0}));
  // 250 is not a multiple of 100, so the last entry shows the report at the end.
  EXPECT_EQ(reported, (std::vector<std::int64_t>{100, 200, 250}));
  EXPECT_EQ(db.one("SELECT count(*) FROM clients"), "250");

  // Every row removed: nothing to write.
  Staging empty;
  auto none = commit_client_import_rows(*db.ctx, policies, progress, *empty.ctx);
  // Having nothing to commit is a failure, not a success with zero counts.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "rows are required");
}

// Staged out of storage order, some removed, three rows on one client
// across a page boundary: the rows are written in file order, each matched
// row sees the earlier rows' writes, and the names follow the stored names.
TEST(ClientImportCommit, WritesLiveRowsInFileOrderAndEachMatchSeesTheEarlierWrites) {
  ClientsDb db;
  db.exec("INSERT INTO clients (tax_id, store_type, client_id, phone, client_name) "
          "VALUES ('B12345678','laundry',1,'600000001','Ana');");
  Staging staging;
  // Bound to client 1 beforehand, as validation would have done; the payloads differ only in index
  // and source.
  auto matched = [](int index, ClientImportSourcePayload s) {
    ClientImportRowPayload row;
    row.raw_row_index = index;
    row.import_row_id = "m" + std::to_string(index);
    row.status = ImportRowStatus::Changed;
    row.client_id = 1;
    row.source = std::move(s);
    return row;
  };
  // Takes the source by value, so the shared phone_only stays unchanged and each row adds just one
  // field of its own.
  auto with = [](ClientImportSourcePayload s, std::optional<std::string> ClientImportSourcePayload::*member,
                 std::string value) {
    s.*member = std::move(value);
    return s;
  };
  const auto phone_only = source("600000001", {}, {});
  std::map<int, ClientImportRowPayload> by_index{
      {499, matched(499, with(phone_only, &ClientImportSourcePayload::email, "ana@correo.es"))},
      {500, matched(500, with(phone_only, &ClientImportSourcePayload::client_city, "Lugo"))},
      {501, matched(501, phone_only)},  // changes nothing
      {502, matched(502, source("600000001", {}, "Ana María"))},
  };
  for (int i = 1; i <= 1200; ++i) {
    if (by_index.contains(i)) continue;
    ClientImportRowPayload row;
    row.raw_row_index = i;
    row.import_row_id = "n" + std::to_string(i);
    // "Cliente " is eight characters long, so the number starts at the ninth; the order check
    // below reads it back with substr(client_name, 9).
    row.client_name = "Cliente " + std::to_string(i);
    row.source = source({}, {}, row.client_name);
    by_index.emplace(i, row);
  }
  // Inserts from 1200 down to 1, so a commit that followed storage order would number the new
  // clients backwards.
  for (auto at = by_index.rbegin(); at != by_index.rend(); ++at) {
    ASSERT_TRUE(insert_client_import_row(*staging.ctx, at->second));
  }
  // Of the 120 multiples of 10, 500 belongs to client 1 and is kept, so 119 rows are removed and
  // 1081 stay live.
  for (int i = 10; i <= 1200; i += 10) {
    if (by_index.at(i).client_id) continue;
    ASSERT_TRUE(set_client_import_row_removed(*staging.ctx, "n" + std::to_string(i)));
  }

  ClientImportPolicies policies{};
  // Needed for row 502 to replace the stored name Ana. Email and city are empty in client 1, so
  // they are filled without such a permission.
  policies[static_cast<std::size_t>(ClientImportField::ClientName)] = true;
  std::int64_t last = 0;
  auto progress = [&](std::int64_t n) -> TextResult<void> {
    last = n;
    return {};
  };
  auto counts = commit_client_import_rows(*db.ctx, policies, progress, *staging.ctx);
  ASSERT_TRUE(counts) << app_error_display(counts.error());
  // 1200 rows less 4 matched and 119 removed leave 1077 to create. Of the 4 matched rows, 501
  // changes nothing and is not counted as an update.
  EXPECT_EQ(*counts, (ClientImportCommitPayload{1077, 3}));
  // Progress counts every live row, the unchanged one included: 1077 + 4.
  EXPECT_EQ(last, 1081);
  // The name entries checked below are derived output, so they are flushed before being read.
  ASSERT_TRUE(crud::flush_derived_outputs(*db.ctx));

  // In SQL, joining texts with an empty column gives NULL, so this passes only if no later row
  // cleared what an earlier one wrote.
  EXPECT_EQ(db.one("SELECT phone || '|' || client_name || '|' || email || '|' || client_city FROM clients "
                   "WHERE client_id = 1"),
            "600000001|Ana María|ana@correo.es|Lugo");
  // New clients take their ids in file order.
  EXPECT_EQ(db.one("SELECT count(*) FROM clients a JOIN clients b ON a.client_id < b.client_id "
                   "WHERE a.client_id > 1 AND CAST(substr(a.client_name, 9) AS INTEGER) > "
                   "CAST(substr(b.client_name, 9) AS INTEGER)"),
            "0");
  // Row 10 was marked removed and must not have reached the clients.
  EXPECT_EQ(db.one("SELECT count(*) FROM clients WHERE client_name = 'Cliente 10'"), "0");
  // One entry for each word the name can be read from, in lower case and without accents. A
  // leftover entry "ana" would show that the old name had not been replaced.
  EXPECT_EQ(db.one("SELECT group_concat(name_tail, '|') FROM (SELECT name_tail FROM query_client_names "
                   "WHERE client_id = 1 ORDER BY name_tail)"),
            "ana maria|maria");
  EXPECT_EQ(db.one("SELECT group_concat(name_tail, '|') FROM (SELECT n.name_tail FROM query_client_names n "
                   "JOIN clients c USING (client_id) WHERE c.client_name = 'Cliente 777' ORDER BY n.name_tail)"),
            "777|cliente 777");
  // Two entries for each of the 1077 two-word names, plus the two of Ana María, make 2156; a
  // higher number would point to stale entries.
  EXPECT_EQ(db.one("SELECT count(*) FROM query_client_names"), std::to_string(2 * 1077 + 2));
}

}  // namespace
}  // namespace velmora::clients

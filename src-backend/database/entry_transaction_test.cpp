#include "database/entry_transaction.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/change_hooks.hpp"
#include "database/db_test_support.hpp"
#include "database/revocation_mark.hpp"
#include "database/statement_cache.hpp"
#include "database/unique_violations.hpp"

namespace velmora::db {
namespace {

constexpr UniqueViolation kClientPhone[] = {
    {"clients", "tax_id, store_type, phone", &errc::CLIENT_PHONE_EXISTS, "client phone already exists"}};

struct Entry : ::testing::Test {
  testing::TempDir dir;
  Connection conn;
  Entry() {
    testing::make_database(dir.path);
    auto handle = open_writer_connection(dir.path);
    conn = std::move(handle->connection);
    (void)conn.exec("CREATE TABLE clients (tax_id TEXT, store_type TEXT, phone TEXT, UNIQUE (tax_id, store_type, phone));"
                    "INSERT INTO clients VALUES ('B1', 'laundry', '600');");
  }
  std::int64_t count(const char* table) { return *query_int(conn, std::string("SELECT count(*) FROM ") + table); }
};

TEST_F(Entry, CommitsAndLeavesAutocommit) {
  auto r = run_entry_transaction(conn, OperationKind::UnrecordedWrite, [](Connection& c) -> Result<int> {
    EXPECT_FALSE(c.autocommit());
    auto done = execute(c, "INSERT INTO items (name) VALUES ('a')");
    if (!done) return db_unavailable(done.error());
    return 7;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  EXPECT_TRUE(conn.autocommit());
  EXPECT_EQ(count("items"), 1);
}

TEST_F(Entry, HandlerErrorRollsBackAndRegisteredUniqueTextsAreMapped) {
  register_unique_violations(kClientPhone);
  auto r = run_entry_transaction(conn, OperationKind::RecordedWrite, [](Connection& c) -> Result<int> {
    (void)execute(c, "INSERT INTO items (name) VALUES ('a')");
    auto dup = execute(c, "INSERT INTO clients VALUES ('B1', 'laundry', '600')");
    if (!dup) return map_unique_violation(db_unavailable(dup.error()));
    return 1;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, errc::CLIENT_PHONE_EXISTS);
  EXPECT_EQ(r.error().message, "client phone already exists");
  EXPECT_EQ(r.error().detail, std::nullopt);
  EXPECT_TRUE(conn.autocommit());
  EXPECT_EQ(count("items"), 0);

  auto other = map_unique_violation(db_unavailable("UNIQUE constraint failed: items.name"));
  EXPECT_EQ(other.code, errc::DB_RUNTIME_UNAVAILABLE);
  EXPECT_EQ(other.detail, std::string("UNIQUE constraint failed: items.name"));
  auto not_db = map_unique_violation(new_app_error(
      errc::INVALID_INPUT, "UNIQUE constraint failed: clients.tax_id, clients.store_type, clients.phone"));
  EXPECT_EQ(not_db.code, errc::INVALID_INPUT);
}

TEST_F(Entry, FailedBeginAndCommitAreDatabaseErrors) {
  ASSERT_TRUE(conn.exec("BEGIN").ok());  // a transaction left open makes BEGIN fail
  auto r = run_entry_transaction(conn, OperationKind::Read, [](Connection&) -> Result<int> { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  EXPECT_EQ(r.error().detail, std::string("cannot start a transaction within a transaction"));
  drop_transaction_guard(conn);
  EXPECT_TRUE(conn.autocommit());
  // A deferred foreign key violation makes COMMIT fail; the guard rolls back.
  ASSERT_TRUE(conn.exec("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE c (pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);")
                  .ok());
  auto late = run_entry_transaction(conn, OperationKind::UnrecordedWrite, [](Connection& c) -> Result<int> {
    (void)execute(c, "INSERT INTO c VALUES (5)");
    return 1;
  });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().detail, std::string("FOREIGN KEY constraint failed"));
  EXPECT_TRUE(conn.autocommit());
  EXPECT_EQ(count("c"), 0);
}

TEST_F(Entry, ChangeHooksSeeMainTablesAndForgetRollbacks) {
  ASSERT_TRUE(conn.exec("ATTACH ':memory:' AS side; CREATE TABLE side.t (x);").ok());
  auto collector = install_change_hooks(conn);
  ASSERT_TRUE(collector.ok());
  ASSERT_TRUE(conn.exec("BEGIN; INSERT INTO items (name) VALUES ('a'); ROLLBACK;").ok());
  EXPECT_TRUE(take_collected_changes(**collector).empty());
  ASSERT_TRUE(conn.exec("INSERT INTO items (name) VALUES ('a'); INSERT INTO side.t VALUES (1);"
                        "DELETE FROM clients;").ok());
  EXPECT_EQ(take_collected_changes(**collector), (TableSet{"clients", "items"}));
  ASSERT_TRUE(remove_change_hooks(conn).ok());
  ASSERT_TRUE(conn.exec("INSERT INTO items (name) VALUES ('b')").ok());
  EXPECT_EQ(take_collected_changes(**collector).size(), 2u);
}

// A change the hooks fail to note leaves the statement done and every table
// in doubt: no mark equals another, not even of an untouched table, and the
// published batch changes every table the registry knows and invalidates every
// read, those of tables it has never seen too. A rollback clears the doubt.
TEST_F(Entry, AChangeNotNotedLeavesEveryTableChanged) {
  auto collector = install_change_hooks(conn);
  ASSERT_TRUE(collector.ok());
  ChangeCollector& changes = **collector;
  ASSERT_TRUE(conn.exec("BEGIN; INSERT INTO items (name) VALUES ('a');").ok());
  const TableChangeMark clients_before = table_change_mark(changes, "clients");
  EXPECT_EQ(table_change_mark(changes, "clients"), clients_before);
  changes.fail_note_in = 1;
  ASSERT_TRUE(conn.exec("INSERT INTO items (name) VALUES ('b')").ok());
  EXPECT_EQ(count("items"), 2);
  EXPECT_TRUE(every_table_changed(changes));
  EXPECT_NE(table_change_mark(changes, "clients"), clients_before);
  EXPECT_NE(table_change_mark(changes, "clients"), table_change_mark(changes, "clients"));
  ASSERT_TRUE(conn.exec("COMMIT").ok());
  EXPECT_EQ(count("items"), 2);

  InvalidationRegistry registry;
  build_change_events(registry, {"orders"}, false);
  EXPECT_FALSE(record_read_tables_since(registry, "clients/list", snapshot_generation(registry), {"clients"}));
  const std::uint64_t generation = snapshot_generation(registry);
  RealtimeRegistry realtime;
  EXPECT_EQ(complete_write_and_publish(changes, PublishOrigin{PublishScope::All, {}}, false, realtime, registry),
            (OperationList{"clients/list"}));
  EXPECT_EQ(registry.table_versions.at("orders"), 2u);
  EXPECT_EQ(registry.table_versions.at("clients"), 1u);
  EXPECT_EQ(registry.table_versions.at("items"), 1u);
  EXPECT_TRUE(record_read_tables_since(registry, "stock/list", generation, {"stock"}));
  EXPECT_FALSE(record_read_tables_since(registry, "stock/list", snapshot_generation(registry), {"stock"}));

  ASSERT_TRUE(conn.exec("BEGIN; INSERT INTO items (name) VALUES ('c'); ROLLBACK;").ok());
  EXPECT_FALSE(every_table_changed(changes));
  EXPECT_EQ(table_change_mark(changes, "clients"), table_change_mark(changes, "clients"));
  EXPECT_TRUE(take_collected_changes(changes).empty());
  ASSERT_TRUE(remove_change_hooks(conn).ok());
}

// "PRAGMA optimize;" ends by expiring every prepared statement of the
// connection whatever it analyzes, so a write connection runs it after its
// first committed write and then after the first write once its gap has
// passed: 1 minute, doubled after each refresh up to the hour. Between
// refreshes the cached statements stay compiled; a refresh analyzes a table
// that grew tenfold since it was last analyzed (without the change hooks,
// none is analyzed between).
TEST_F(Entry, PlannerRefreshRunsOnScheduleAndKeepsStatementsCompiledBetween) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(conn.exec("CREATE TABLE kv (owner INTEGER, k INTEGER, v TEXT, PRIMARY KEY (owner, k));").ok());
  constexpr std::string_view kInsert = "INSERT INTO kv (owner, k, v) VALUES (?1, ?2, ?3)";
  constexpr std::string_view kRead = "SELECT count(*) FROM kv WHERE owner = ?1";
  int analyzed = 0;
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // Every refresh looks at the empty `items` too; its analysis writes nothing.
        const std::string_view text = sql ? sql : "";
        if (text.starts_with("ANALYZE") && text.find("\"items\"") == std::string_view::npos) {
          ++*static_cast<int*>(count);
        }
        return 0;
      },
      &analyzed);
  auto reprepares = [&](std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(acquire_statement(conn.raw(), sql, &raw), SQLITE_OK);
    int n = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
    release_statement(raw);
    return n;
  };
  int owner = 0;
  auto write = [&] {
    ASSERT_TRUE(begin_entry(conn, OperationKind::RecordedWrite).ok());
    for (int k = 0; k < 48; ++k)
      ASSERT_TRUE(execute(conn, kInsert, {std::int64_t{owner}, std::int64_t{k}, std::string("value")}).ok());
    auto n = query_int(conn, kRead, {std::int64_t{owner}});
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_EQ(*n, 48);
    ASSERT_TRUE(commit_entry(conn).ok());
    ++owner;
  };
  static_assert(PLANNER_REFRESH_FIRST_GAP == 1min && PLANNER_REFRESH_INTERVAL == 60min);
  const auto start = std::chrono::steady_clock::now();
  const struct {
    std::chrono::seconds after;  // the refreshes' clock, from the start
    int writes;
    bool refreshes;
    bool analyzes;
  } steps[] = {
      {0s, 1, true, true},  // never refreshed; the new table's index has no statistics
      {1s, 299, false, false},
      {1min - 1s, 1, false, false},
      {1min, 1, true, true},  // due; the table grew 300-fold
      {1min + 1s, 50, false, false},
      {3min - 1s, 1, false, false},  // the gap doubled to 2 minutes
      {3min, 1, true, false},        // due; nothing grew tenfold
      {7min, 1, true, false},
      {15min, 1, true, false},
      {31min, 1, true, false},
      {63min, 1, true, false},  // the gap reached the hour
      {123min - 1s, 1, false, false},
      {123min, 1, true, false},
      {183min, 1, true, false},
  };
  for (const auto& step : steps) {
    const int insert_before = reprepares(kInsert), read_before = reprepares(kRead), analyzed_before = analyzed;
    for (int w = 0; w < step.writes; ++w) {
      write();
      refresh_planner_statistics(conn, start + step.after);
    }
    write();  // no refresh: compiles again only what the step's refreshes expired
    const int expired = step.refreshes ? 1 : 0;
    EXPECT_EQ(reprepares(kInsert) - insert_before, expired) << step.after.count();
    EXPECT_EQ(reprepares(kRead) - read_before, expired) << step.after.count();
    EXPECT_EQ(analyzed > analyzed_before, step.analyzes) << step.after.count();
  }
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
}

// A write connection's refresh analyzes a table that grew tenfold though none
// of its own statements planned with that table's statistics: at the next
// scheduled refresh, and with the change hooks on right after the write that
// made it so (rows added and deleted again, or fewer than tenfold, leave the
// statements compiled). A read connection that planned with the old
// statistics plans with the new ones from its next read.
TEST(PlannerStatistics, GrownTablesAreAnalyzedAndReadsPlanWithTheNewStatistics) {
  using namespace std::chrono_literals;
  constexpr std::string_view kGrow =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO t (a, b) SELECT 0, i FROM n";
  // The writer's own statement: none of its statements plans with t's statistics.
  constexpr std::string_view kRead = "SELECT count(*) FROM items WHERE id > ?1";
  const struct {
    const char* name;
    bool hooks;
    std::int64_t added;
    bool deleted_again;
    std::chrono::seconds refresh_at;
    bool refreshed;
  } cases[] = {
      {"grown, at the next scheduled refresh", false, 2000, false, 1min, true},
      {"grown tenfold, right after the write", true, 2000, false, 1s, true},
      {"grown less than tenfold", true, 800, false, 1s, false},
      {"rows added and deleted again", true, 2000, true, 1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::make_database(dir.path);
    auto writer_handle = open_writer_connection(dir.path);
    ASSERT_TRUE(writer_handle.ok()) << writer_handle.error();
    Connection writer = std::move(writer_handle->connection);
    // 100 rows, `a` telling them apart and `b` not: `ta` is the index to use.
    ASSERT_TRUE(writer.exec("CREATE TABLE t (a INTEGER, b INTEGER); CREATE INDEX ta ON t (a);"
                            "CREATE INDEX tb ON t (b);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                            "INSERT INTO t (a, b) SELECT i, 0 FROM n;")
                    .ok());
    const auto start = std::chrono::steady_clock::now();
    refresh_planner_statistics(writer, start);
    auto reader_handle = open_reader_connection(dir.path);
    ASSERT_TRUE(reader_handle.ok()) << reader_handle.error();
    Connection reader = std::move(reader_handle->connection);
    auto plan = [&reader] {
      auto r = run_entry_transaction(reader, OperationKind::Read, [](Connection& c) -> Result<std::string> {
        auto stmt = Statement::prepare(c, "EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 0 AND b = 7");
        if (!stmt) return db_unavailable(stmt.error());
        std::string detail;
        while (true) {
          auto row = stmt->step();
          if (!row) return db_unavailable(row.error());
          if (!*row) return detail;
          detail += stmt->column_text(3);
        }
      });
      return r.ok() ? *r : r.error().message;
    };
    EXPECT_NE(plan().find("INDEX ta"), std::string::npos) << plan();
    auto analyzed_rows = [&writer] {
      return query_int(writer, "SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE idx = 'tb'").value();
    };
    ASSERT_EQ(analyzed_rows(), 100);

    // Now `b` tells the rows apart and `a` does not.
    std::shared_ptr<ChangeCollector> collector;
    if (c.hooks) collector = install_change_hooks(writer).value();
    ASSERT_TRUE(begin_entry(writer, OperationKind::UnrecordedWrite).ok());
    ASSERT_TRUE(execute(writer, kGrow, {c.added}).ok());
    if (c.deleted_again) {
      ASSERT_TRUE(execute(writer, "DELETE FROM t WHERE b > 0").ok());
    }
    ASSERT_TRUE(query_int(writer, kRead, {std::int64_t{0}}).ok());
    ASSERT_TRUE(commit_entry(writer).ok());
    auto reprepares = [&writer, kRead] {
      sqlite3_stmt* raw = nullptr;
      EXPECT_EQ(acquire_statement(writer.raw(), kRead, &raw), SQLITE_OK);
      EXPECT_EQ(sqlite3_bind_int64(raw, 1, 0), SQLITE_OK);
      EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
      int n = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
      release_statement(raw);
      return n;
    };
    const int compiled = reprepares();
    refresh_planner_statistics(writer, start + c.refresh_at);
    EXPECT_EQ(reprepares(), compiled + (c.refreshed ? 1 : 0));
    if (c.refreshed) {
      EXPECT_GE(analyzed_rows(), 1000);
      EXPECT_NE(plan().find("INDEX tb"), std::string::npos) << plan();
    } else {
      EXPECT_EQ(analyzed_rows(), 100);
    }
    // Nothing grew since: the next write's refresh, before its schedule, compiles nothing again.
    ASSERT_TRUE(execute(writer, "INSERT INTO t (a, b) VALUES (1, 1)").ok());
    const int after = reprepares();
    refresh_planner_statistics(writer, start + c.refresh_at + 1s);
    EXPECT_EQ(reprepares(), after);
    if (c.hooks) {
      ASSERT_TRUE(remove_change_hooks(writer).ok());
    }
  }
}

// The entry frame: a write that skips the refresh never runs it; the first
// one that may runs it, expiring the connection's cached statements; the
// next ones within the interval leave them compiled.
TEST_F(Entry, EntryFrameRefreshesOnlyWhenAllowedAndDue) {
  constexpr std::string_view kRead = "SELECT count(*) FROM items WHERE name = ?1";
  auto reprepares = [&] {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(acquire_statement(conn.raw(), kRead, &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_bind_text(raw, 1, "a", -1, SQLITE_STATIC), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
    int n = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
    release_statement(raw);
    return n;
  };
  const struct {
    PlannerRefresh refresh;
    OperationKind kind;
    int compiled_again;
  } cases[] = {
      {PlannerRefresh::Skip, OperationKind::UnrecordedWrite, 0},
      {PlannerRefresh::AfterWrite, OperationKind::Read, 0},  // reads never refresh
      {PlannerRefresh::AfterWrite, OperationKind::UnrecordedWrite, 1},  // the first refresh
      {PlannerRefresh::AfterWrite, OperationKind::RecordedWrite, 0},
      {PlannerRefresh::AfterWrite, OperationKind::UnrecordedWrite, 0},
  };
  for (const auto& c : cases) {
    const int before = reprepares();
    auto r = run_entry_transaction(
        conn, c.kind,
        [](Connection& w) -> Result<int> {
          auto done = execute(w, "SELECT count(*) FROM items WHERE name = 'a'");
          if (!done) return db_unavailable(done.error());
          return 1;
        },
        c.refresh);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(conn.autocommit());
    EXPECT_EQ(reprepares(), before + c.compiled_again)
        << static_cast<int>(c.refresh) << " " << static_cast<int>(c.kind);
  }
}

// A commit that changed a table the caller checks read begins a revocation
// before it lands, under way until the hooks come off; a commit of other
// tables, a rolled-back change and a write without the hooks leave the mark.
TEST_F(Entry, ACommitOfCallerRowsMovesTheRevocationMark) {
  ASSERT_TRUE(conn.exec("CREATE TABLE terminals (id INTEGER PRIMARY KEY, is_active INTEGER);"
                        "CREATE TABLE workers (id INTEGER PRIMARY KEY, role TEXT);"
                        "CREATE TABLE role_navigation_visibility (page TEXT PRIMARY KEY, visible INTEGER);"
                        "INSERT INTO terminals (is_active) VALUES (1); INSERT INTO workers (role) VALUES ('ADMIN');")
                  .ok());
  const struct {
    const char* name;
    const char* sql;
    bool revokes;
  } cases[] = {
      {"a terminal turned off", "UPDATE terminals SET is_active = 0", true},
      {"a terminal added", "INSERT INTO terminals (is_active) VALUES (1)", true},
      {"a worker's role", "INSERT INTO workers (role) VALUES ('ADMIN')", true},
      {"a page's visibility", "INSERT OR REPLACE INTO role_navigation_visibility VALUES ('settings', 0)", true},
      {"another table", "INSERT INTO items (name) VALUES ('a')", false},
      {"rolled back", "BEGIN; UPDATE terminals SET is_active = 0; ROLLBACK;", false},
      {"two commits, one of a worker", "INSERT INTO items (name) VALUES ('b'); UPDATE workers SET role = 'MANAGER';", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RevocationMark before = revocation_mark();
    auto collector = install_change_hooks(conn);
    ASSERT_TRUE(collector.ok());
    ASSERT_TRUE(conn.exec(c.sql).ok());
    EXPECT_EQ(caller_still_holds(before, revocation_mark()), !c.revokes);
    const RevocationMark landed = revocation_mark();
    EXPECT_EQ(caller_still_holds(landed, landed), !c.revokes) << "under way until the hooks come off";
    ASSERT_TRUE(remove_change_hooks(conn).ok());
    EXPECT_TRUE(caller_still_holds(revocation_mark(), revocation_mark()));
    EXPECT_EQ(caller_still_holds(before, revocation_mark()), !c.revokes);
  }
  const RevocationMark before = revocation_mark();
  ASSERT_TRUE(conn.exec("UPDATE terminals SET is_active = 1").ok());
  EXPECT_TRUE(caller_still_holds(before, revocation_mark()));
  {
    // Hooks a write left on end theirs at the next install.
    auto left = install_change_hooks(conn);
    ASSERT_TRUE(conn.exec("UPDATE workers SET role = 'WORKER'").ok());
    EXPECT_FALSE(caller_still_holds(revocation_mark(), revocation_mark()));
    auto next = install_change_hooks(conn);
    ASSERT_TRUE(remove_change_hooks(conn).ok());
  }
  EXPECT_TRUE(caller_still_holds(revocation_mark(), revocation_mark()));
}

}  // namespace
}  // namespace velmora::db

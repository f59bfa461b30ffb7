/*
 * Tests statement reuse through real in-memory SQLite connections, mostly ones opened by the
 * wrapper, which come with a cache. They compare statement addresses, the count of idle entries
 * and SQLite's own list of open statements, so a leaked statement shows even when the cache has
 * lost track of it. Further cases cover schema changes, connections without a cache and a
 * statement that outlives its connection.
 */
#include "database/statement_cache.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "database/sqlite.hpp"

namespace velmora::db {
namespace {

// Rows 1 to 5 are what the counts and pages expected below are worked out from.
Connection memory_connection() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("CREATE TABLE t (n INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e');")
                  .ok());
  return std::move(conn).value();
}

sqlite3_stmt* take(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(acquire_statement(conn.raw(), sql, &stmt), SQLITE_OK);
  return stmt;
}

// Walks SQLite's list for the connection, which holds cached, held and forgotten statements alike.
int open_statements(sqlite3* db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

TEST(StatementCache, ReusesOneStatementPerTextAndNeverHandsOutOneInUse) {
  Connection conn = memory_connection();
  const std::string sql = "SELECT name FROM t WHERE n = ?1";
  sqlite3_stmt* first = take(conn, sql);
  sqlite3_stmt* nested = take(conn, sql);  // the first is still held
  EXPECT_NE(first, nested);
  // Neither statement has an entry yet, so the one released first becomes it; the second release
  // finds another statement under the text and finalizes its own.
  release_statement(nested);
  release_statement(first);
  EXPECT_EQ(cached_statement_count(conn.raw()), 1u);
  sqlite3_stmt* again = take(conn, sql);
  // Either survivor is accepted, so the test does not depend on the release order.
  EXPECT_TRUE(again == first || again == nested);
  release_statement(again);
  EXPECT_EQ(open_statements(conn.raw()), 1);
}

TEST(StatementCache, ReleasedStatementIsResetWithoutBindings) {
  Connection conn = memory_connection();
  // Both uses of ?1 share one binding. With 2 bound the row is 4 and 0; with the binding cleared
  // it is 0 and 1, so a leftover value would show in both columns.
  const std::string sql = "SELECT count(*), ?1 IS NULL FROM t WHERE n >= ?1";
  sqlite3_stmt* stmt = take(conn, sql);
  sqlite3_bind_int64(stmt, 1, 2);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);  // left mid-way
  EXPECT_TRUE(sqlite3_stmt_busy(stmt));
  release_statement(stmt);
  EXPECT_FALSE(sqlite3_stmt_busy(stmt));
  sqlite3_stmt* again = take(conn, sql);
  ASSERT_EQ(again, stmt);
  ASSERT_EQ(sqlite3_step(again), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(again, 0), 0);  // NULL bound: no row compares
  EXPECT_EQ(sqlite3_column_int64(again, 1), 1);
  release_statement(again);
}

// New page bounds are bound to the kept statement without compiling it again,
// and the rows follow the bounds.
TEST(StatementCache, PageBoundsDoNotForceANewCompile) {
  Connection conn = memory_connection();
  const std::string sql = "SELECT n FROM t ORDER BY n LIMIT ?1 OFFSET ?2";
  struct Page {
    std::int64_t limit, offset;
    std::vector<std::int64_t> rows;
  };
  // Limit 10 from offset 3 runs out after rows 4 and 5, limit 0 gives no rows, and a negative
  // limit means no upper bound, so offset 4 leaves row 5.
  const std::vector<Page> pages = {{2, 0, {1, 2}}, {2, 2, {3, 4}}, {10, 3, {4, 5}}, {0, 0, {}}, {-1, 4, {5}}};
  sqlite3_stmt* seen = nullptr;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.limit);
    sqlite3_stmt* stmt = take(conn, sql);
    if (seen) {
      EXPECT_EQ(stmt, seen);
    }
    seen = stmt;
    sqlite3_bind_int64(stmt, 1, page.limit);
    sqlite3_bind_int64(stmt, 2, page.offset);
    std::vector<std::int64_t> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(stmt, 0));
    EXPECT_EQ(rows, page.rows);
    // The last argument 0 leaves the counter running, so a recompile on an earlier page would
    // still show here.
    EXPECT_EQ(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
    release_statement(stmt);
  }
}

TEST(StatementCache, KeepsAtMostItsCapacityAndEmptiesOnClear) {
  Connection conn = memory_connection();
  // Makes 276 distinct texts with a capacity of 256, so the 20 oldest, "SELECT 0" to "SELECT 19",
  // are evicted one by one.
  for (std::size_t i = 0; i < STATEMENT_CACHE_CAPACITY + 20; ++i) {
    release_statement(take(conn, "SELECT " + std::to_string(i)));
  }
  EXPECT_EQ(cached_statement_count(conn.raw()), STATEMENT_CACHE_CAPACITY);
  // The most recent texts stayed.
  sqlite3_stmt* recent = take(conn, "SELECT " + std::to_string(STATEMENT_CACHE_CAPACITY + 19));
  // The taken statement keeps its slot but no longer counts as idle; had it been evicted, a new
  // one would be compiled and the count would stay at capacity.
  EXPECT_EQ(cached_statement_count(conn.raw()), STATEMENT_CACHE_CAPACITY - 1);
  release_statement(recent);
  clear_statement_cache(conn.raw());
  EXPECT_EQ(cached_statement_count(conn.raw()), 0u);
  // Zero open statements shows that the evicted ones were finalized too, not just dropped from the
  // map.
  EXPECT_EQ(open_statements(conn.raw()), 0);
}

TEST(StatementCache, KeptStatementFollowsSchemaChanges) {
  Connection conn = memory_connection();
  const std::string sql = "SELECT * FROM t WHERE n = 1";
  sqlite3_stmt* stmt = take(conn, sql);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_count(stmt), 2);
  release_statement(stmt);
  ASSERT_TRUE(conn.exec("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x';").ok());
  // The kept statement still has its old two-column form here; SQLite compiles it again inside the
  // next step, so the column count is read after that step.
  stmt = take(conn, sql);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_count(stmt), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))), "x");
  release_statement(stmt);
}

// A connection opened without the cache prepares and finalizes every time,
// so it closes with sqlite3_close as soon as its statements are released.
TEST(StatementCache, ConnectionWithoutCacheFinalizes) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(acquire_statement(raw, "SELECT 1", &stmt), SQLITE_OK);
  release_statement(stmt);
  EXPECT_EQ(cached_statement_count(raw), 0u);
  // sqlite3_close answers SQLITE_BUSY while a statement is unfinalized, so SQLITE_OK proves that
  // the release finalized it.
  EXPECT_EQ(sqlite3_close(raw), SQLITE_OK);
}

// A statement still held when its connection closes is finalized by its holder.
TEST(StatementCache, StatementHeldAcrossCloseIsFinalizedOnRelease) {
  sqlite3_stmt* held = nullptr;
  {
    Connection conn = memory_connection();
    // Leaves one idle entry for the close to finalize, next to the held statement, which has no
    // entry of its own.
    release_statement(take(conn, "SELECT 2"));
    held = take(conn, "SELECT 1");
  }
  release_statement(held);  // must not touch the dropped cache
}

TEST(StatementCache, WrapperStatementsShareTheCache) {
  Connection conn = memory_connection();
  for (int i = 1; i <= 3; ++i) {
    auto n = query_int(conn, "SELECT count(*) FROM t WHERE n <= ?1", {SqlValue{std::int64_t{i}}});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, i);
  }
  // Three calls with different bound values share one text, so one idle statement remains.
  EXPECT_EQ(cached_statement_count(conn.raw()), 1u);
  auto bad = Statement::prepare(conn, "SELECT * FROM missing");
  ASSERT_FALSE(bad.ok());
  // A failed prepare must still carry SQLite's own message through the cache path.
  EXPECT_EQ(bad.error(), "no such table: missing");
}

}  // namespace
}  // namespace velmora::db

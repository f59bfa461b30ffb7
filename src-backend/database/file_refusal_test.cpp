#include "database/file_refusal.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "database/db_connection.hpp"
#include "database/db_tasks_test_support.hpp"

namespace velmora::db {
namespace {
using task_testing::Runtime;
using testing::TempDir;

// What a read and a write through the gates answer on a file, the gates
// looking at the schema of the connections they open.
struct Answers {
  std::string read;
  std::string write;
};

std::string outcome(bool ok, const AppError* error) { return ok ? "served" : error->message; }

Answers answers(DatabaseGates& gates) {
  Runtime rt;
  Answers out;
  rt.spawn([&, g = gates]() -> boost::asio::awaitable<void> {
    auto read = [](Connection& conn) -> Result<std::int64_t> {
      auto n = query_int(conn, "SELECT count(*) FROM sqlite_master");
      if (!n) return db_unavailable(n.error());
      return *n;
    };
    auto r = co_await run_special_read_entry<std::int64_t>(g, true, read);
    out.read = outcome(r.ok(), r.ok() ? nullptr : &r.error());
    auto write = [](Connection& conn) -> Result<WriteOutput<int>> {
      if (auto done = conn.exec("CREATE TABLE IF NOT EXISTS written (id INTEGER)"); !done) {
        return db_unavailable(done.error());
      }
      return WriteOutput<int>{1, PublishOrigin{PublishScope::All, {}}};
    };
    auto w = co_await run_database_write<int>(g, write);
    out.write = outcome(w.ok(), w.ok() ? nullptr : &w.error());
  });
  rt.run();
  return out;
}

void exec(const std::filesystem::path& dir, const std::string& sql) {
  auto handle = open_writer_connection(dir);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(handle->connection.exec(sql).ok()) << sql;
}

TEST(FileRefusal, ConnectionsOpenedOnAnotherSchemaRefuseUntilAStartDecides) {
  struct Case {
    const char* name;
    const char* change;  // on a shop's file at version 5; "" for an empty file
    const char* refusal;  // "" when served
  };
  const Case cases[] = {
      {"this program's", "SELECT 1", ""},
      {"newer", "UPDATE schema_version SET version = 99",
       "database not in service: database schema version 99 is newer than supported target 5"},
      {"older", "UPDATE schema_version SET version = 4",
       "database not in service: database schema version 4 is older than target 5 until the start-up migrates it"},
      {"without its version", "DROP TABLE schema_version",
       "database not in service: database is missing schema_version"},
      {"empty, for the initialisation", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (*c.change) {
      testing::make_versioned_database(dir.path, 5);
      exec(dir.path, c.change);
    } else {
      ASSERT_TRUE(write_db_crypto_source(dir.path, {"B11111111", "0123456789abcdef0123456789abcdef"}).ok());
      exec(dir.path, "PRAGMA user_version");
    }
    auto gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
    gates.served_schema_version = 5;
    // No start-up has settled the file: no task opens it, whatever it holds.
    const std::string not_yet = std::string(FILE_REFUSED_PREFIX) + std::string(NOT_YET_IN_SERVICE_TEXT);
    auto unsettled = answers(gates);
    EXPECT_EQ(unsettled.read, not_yet);
    EXPECT_EQ(unsettled.write, not_yet);
    // Read as a new folder, the schema of each connection opened is looked at.
    gates.file->lift();
    const std::string expected = *c.refusal ? c.refusal : "served";
    auto first = answers(gates);
    EXPECT_EQ(first.read, expected);
    EXPECT_EQ(first.write, expected);
    if (*c.refusal) {
      // Refused without opening again, the file put right meanwhile; then
      // a start-up that found this program's schema serves.
      exec(dir.path, "DROP TABLE IF EXISTS schema_version; CREATE TABLE schema_version (id INTEGER PRIMARY KEY, "
                     "version INTEGER NOT NULL, applied_at TEXT NOT NULL); "
                     "INSERT INTO schema_version VALUES (1, 5, '')");
      EXPECT_EQ(answers(gates).read, expected);
      gates.file->lift();
      auto after = answers(gates);
      EXPECT_EQ(after.read, "served");
      EXPECT_EQ(after.write, "served");
    }
    ASSERT_TRUE(close_database_access_and_wait(gates).ok());
  }
}

// A shop's file whose index `big_name`, made last, ends the file: its last
// page damaged. The table's own pages (read by id) are whole.
void make_file_with_a_damaged_index_page(const std::filesystem::path& dir) {
  testing::make_database(dir);
  std::int64_t pages = 0;
  {
    auto handle = open_writer_connection(dir);
    ASSERT_TRUE(handle.ok()) << handle.error();
    auto& conn = handle->connection;
    ASSERT_TRUE(conn.exec("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                          "INSERT INTO big SELECT i, printf('name-%06d-%.80c', i, 'x') FROM n;"
                          "CREATE INDEX big_name ON big (name);"
                          "PRAGMA wal_checkpoint(TRUNCATE);")
                    .ok());
    pages = query_int(conn, "PRAGMA page_count").value();
  }
  std::fstream file(dir / DATABASE_FILE_NAME, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((pages - 1) * 4096 + 1024);
  file << std::string(200, '\xff');
  ASSERT_TRUE(file.good());
}

// A task's body: `sql` in its transaction, or, with `own_error`, a failure
// of its own (not the database's) once the statement failed.
struct Step {
  const char* name;
  bool write;
  std::string sql;
  const char* answer;  // "served" or the refusal's message
  bool own_error = false;
};

std::string run_step(DatabaseGates& gates, const Step& step) {
  Runtime rt;
  std::string out;
  rt.spawn([&, g = gates]() -> boost::asio::awaitable<void> {
    auto statement = [&step](Connection& conn) -> Result<void> {
      auto done = conn.exec(step.sql);
      if (!done) return step.own_error ? invalid_input("no such name") : db_unavailable(done.error());
      return ok_result();
    };
    if (step.write) {
      auto w = co_await run_database_write<int>(g, [&](Connection& conn) -> Result<WriteOutput<int>> {
        return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [&](Connection& c) -> Result<WriteOutput<int>> {
          VELMORA_TRY(statement(c));
          return WriteOutput<int>{1, PublishOrigin{PublishScope::All, {}}};
        });
      });
      out = w.ok() ? "served" : w.error().message;
    } else {
      auto r = co_await run_special_read_entry<int>(g, true, [&](Connection& conn) -> Result<int> {
        return run_entry_transaction(conn, OperationKind::Read, [&](Connection& c) -> Result<int> {
          VELMORA_TRY(statement(c));
          return 1;
        });
      });
      out = r.ok() ? "served" : r.error().message;
    }
  });
  rt.run();
  return out;
}

// A page failing its check met while the file is in service refuses the
// tasks that read it, naming the damage and its way out; the others go on,
// a connection left unable to read (whatever error its task answered, or
// after its write's planner refresh) is not used again, and the log names
// the damage once for all of them.
TEST(FileRefusal, ADamagedPageMetWhileServingRefusesOnlyTheTasksThatReadIt) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_file_with_a_damaged_index_page(dir.path));
  auto gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
  gates.file->serve();
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  logging::set_line_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  const char* damaged = DAMAGED_PAGE_TEXT.data();
  const std::string good_read = "SELECT name FROM big WHERE id = 1";
  const std::string damaged_read = "SELECT count(*) FROM big WHERE name >= 'name-001490'";
  const Step steps[] = {
      {"a read of whole pages", false, good_read, "served"},
      {"a read of the damaged page", false, damaged_read, damaged},
      {"a read of whole pages after it", false, good_read, "served"},
      {"a read of the damaged page answering its own error", false, damaged_read, damaged, true},
      {"a read of whole pages after that", false, good_read, "served"},
      {"a write of the damaged page", true, "UPDATE big SET name = 'renamed' WHERE id = 1499", damaged},
      // The write connection's first planner refresh analyzes `big`, whose
      // index was never analyzed, and meets the page: the write stands.
      {"a write of whole pages", true, "INSERT INTO items (name) VALUES ('shirt')", "served"},
      {"a write of whole pages after the refresh", true, "INSERT INTO items (name) VALUES ('coat')", "served"},
      {"a write of the damaged page answering its own error", true,
       "UPDATE big SET name = 'renamed' WHERE id = 1499", damaged, true},
      {"a read of whole pages at the end", false, "SELECT count(*) FROM items", "served"},
  };
  for (const auto& step : steps) EXPECT_EQ(run_step(gates, step), step.answer) << step.name;
  logging::set_line_sink_for_tests(nullptr);
  ASSERT_TRUE(close_database_access_and_wait(gates).ok());
  auto handle = open_writer_connection(dir.path);
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(query_int(handle->connection, "SELECT count(*) FROM items").value(), 2);
  int naming = 0;
  for (const auto& line : lines) {
    naming += line.find("damaged page") != std::string::npos || line.find("malformed") != std::string::npos;
  }
  EXPECT_EQ(naming, 1) << ::testing::PrintToString(lines);
}

// The damage's line: the first meeting's at once, then one a minute at
// most, each counting the meetings since the last line.
TEST(FileRefusal, TheDamagedPageLineComesOnceAMinuteWithItsCount) {
  using namespace std::chrono_literals;
  struct Meeting {
    std::chrono::milliseconds at;
    const char* line;  // the count written, or "" for none
  };
  const Meeting meetings[] = {
      {0ms, "met=1"}, {1ms, ""}, {30s, ""}, {59999ms, ""}, {60s, "met=4"}, {61s, ""}, {200s, "met=2"},
  };
  std::vector<std::string> lines;
  logging::set_line_sink_for_tests([&](std::string_view line) { lines.emplace_back(line); });
  DamagedPageLog log;
  const auto start = DamagedPageLog::Clock::now();
  for (const auto& m : meetings) {
    lines.clear();
    EXPECT_EQ(log.met("a page failed its check", "out of memory", start + m.at), *m.line != 0) << m.at.count();
    ASSERT_EQ(lines.size(), *m.line ? 1u : 0u) << m.at.count();
    if (*m.line) {
      EXPECT_NE(lines[0].find(m.line), std::string::npos) << lines[0];
    }
  }
  logging::set_line_sink_for_tests(nullptr);
}

// A shop's file whose schema spans pages and whose statistics are in
// sqlite_stat1, every page in the file itself: the last page is one of
// sqlite_master's (views, which hold no page of their own, fill it) and
// `stat1_root` sqlite_stat1's root.
struct SchemaPages {
  std::int64_t schema_page = 0;
  std::int64_t stat1_root = 0;
};

SchemaPages make_file_with_schema_pages(const std::filesystem::path& dir) {
  testing::make_database(dir);
  auto handle = open_writer_connection(dir);
  EXPECT_TRUE(handle.ok()) << handle.error();
  if (!handle) return {};
  auto& conn = handle->connection;
  EXPECT_TRUE(conn.exec("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                        "INSERT INTO big SELECT i, printf('name-%06d', i) FROM n;"
                        "CREATE INDEX big_name ON big (name);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                        "INSERT INTO items (name) SELECT printf('item-%d', i) FROM n;"
                        "ANALYZE;")
                  .ok());
  const std::string filler(900, 'x');
  const auto pages = query_int(conn, "PRAGMA page_count").value();
  for (int i = 0; query_int(conn, "PRAGMA page_count").value() == pages && i < 100; ++i) {
    EXPECT_TRUE(conn.exec("CREATE VIEW v_" + std::to_string(i) + " AS SELECT '" + filler + "' AS t;").ok());
  }
  SchemaPages out;
  out.schema_page = query_int(conn, "PRAGMA page_count").value();
  out.stat1_root = query_int(conn, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_stat1'").value();
  EXPECT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  return out;
}

void damage_page(const std::filesystem::path& dir, std::int64_t page) {
  std::fstream file(dir / DATABASE_FILE_NAME, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * 4096 + 1024);
  file << std::string(200, '\xff');
  ASSERT_TRUE(file.good());
}

// What a case does in turn, the file in service.
enum class Act : std::uint8_t {
  read,                // a read of `big` through the gates
  write,               // a write of one row of `items`
  grow,                // a write of 300 rows of `items`: tenfold, its statistics refreshed
  damage,              // the case's page damaged
  other_write,         // another connection, opened before, commits a row: every connection's cached pages go
  schema_changed,      // that connection changes the schema
  statistics_changed,  // that connection's write changed the statistics
  stop,                // the stop's checkpoint
};

std::string act_on(DatabaseGates& gates, Connection& other, const std::filesystem::path& dir, std::int64_t page,
                   Act act) {
  switch (act) {
    case Act::read: return run_step(gates, {"read", false, "SELECT count(*) FROM big WHERE name > ''", ""});
    case Act::write: return run_step(gates, {"write", true, "INSERT INTO items (name) VALUES ('shirt')", ""});
    case Act::grow:
      return run_step(gates, {"grow", true,
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                              "INSERT INTO items (name) SELECT printf('coat-%d', i) FROM n",
                              ""});
    case Act::damage: damage_page(dir, page); return "done";
    case Act::schema_changed: {
      const auto version = query_int(other, "PRAGMA schema_version").value();
      return other.exec("PRAGMA schema_version = " + std::to_string(version + 1)).ok() ? "done" : other.last_error();
    }
    case Act::other_write:
    case Act::statistics_changed:
      if (!other.exec("INSERT INTO big (name) VALUES ('other')")) return other.last_error();
      if (act == Act::statistics_changed) note_planner_statistics_changed();
      return "done";
    case Act::stop: {
      Runtime rt;
      std::string out;
      rt.spawn([&, g = gates]() -> boost::asio::awaitable<void> {
        auto closed = co_await close_database_access_within(g, std::chrono::seconds(5));
        out = closed.ok() ? (*closed == StopClose::Checkpointed ? "checkpointed" : "not emptied") : closed.error().message;
      });
      rt.run();
      return out;
    }
  }
  return "";
}

// A page of the schema or of its statistics failing its check while the
// file is in service, met by a connection opened for a task, by a pooled one
// loading its schema again (another connection changed it, or the
// statistics), by a statistics refresh or by the stop's checkpoint: every
// refusal names the damage and its way out, none says "out of memory".
TEST(FileRefusal, DamageInTheSchemaOrItsStatisticsIsNamedWhoeverMeetsIt) {
  enum class Page : std::uint8_t { schema, stat1_root };
  struct Case {
    const char* name;
    Page page;
    std::vector<std::pair<Act, const char*>> acts;  // each with its answer; nullptr: the damage's
  };
  const char* served = "served";
  const char* done = "done";
  const Case cases[] = {
      {"schema page, a fresh reader", Page::schema, {{Act::damage, done}, {Act::read, nullptr}}},
      {"stat1 root, a fresh reader", Page::stat1_root, {{Act::damage, done}, {Act::read, nullptr}}},
      {"schema page, a fresh writer", Page::schema, {{Act::damage, done}, {Act::write, nullptr}}},
      {"stat1 root, a fresh writer", Page::stat1_root, {{Act::damage, done}, {Act::write, nullptr}}},
      {"schema page, a pooled reader after a schema change", Page::schema,
       {{Act::read, served}, {Act::damage, done}, {Act::schema_changed, done}, {Act::read, nullptr}}},
      {"stat1 root, a pooled reader after a schema change", Page::stat1_root,
       {{Act::read, served}, {Act::damage, done}, {Act::schema_changed, done}, {Act::read, nullptr}}},
      {"schema page, a pooled reader after a statistics change", Page::schema,
       {{Act::read, served}, {Act::damage, done}, {Act::statistics_changed, done}, {Act::read, nullptr}}},
      {"stat1 root, a pooled reader after a statistics change", Page::stat1_root,
       {{Act::read, served}, {Act::damage, done}, {Act::statistics_changed, done}, {Act::read, nullptr}}},
      // The refresh that meets the root lets its write stand; the writer
      // opened next loads the statistics and meets it too.
      {"stat1 root, the statistics refresh", Page::stat1_root,
       {{Act::write, served}, {Act::damage, done}, {Act::other_write, done}, {Act::grow, served},
        {Act::write, nullptr}, {Act::read, nullptr}}},
      {"schema page, the statistics refresh", Page::schema,
       {{Act::write, served}, {Act::damage, done}, {Act::other_write, done}, {Act::grow, served},
        {Act::write, served}}},
      {"schema page, the stop after a write met it", Page::schema,
       {{Act::write, served}, {Act::damage, done}, {Act::schema_changed, done}, {Act::write, nullptr},
        {Act::stop, nullptr}}},
      {"stat1 root, the stop after the refresh met it", Page::stat1_root,
       {{Act::write, served}, {Act::damage, done}, {Act::other_write, done}, {Act::grow, served},
        {Act::stop, nullptr}}},
  };
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  logging::set_line_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SchemaPages pages = make_file_with_schema_pages(dir.path);
    ASSERT_GT(pages.schema_page, 1);
    ASSERT_GT(pages.stat1_root, 1);
    ASSERT_NE(pages.schema_page, pages.stat1_root);
    const std::int64_t page = c.page == Page::schema ? pages.schema_page : pages.stat1_root;
    auto other = open_writer_connection(dir.path);
    ASSERT_TRUE(other.ok()) << other.error();
    auto gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
    gates.served_schema_version = 5;
    gates.file->serve();
    for (std::size_t i = 0; i < c.acts.size(); ++i) {
      const auto& [act, answer] = c.acts[i];
      EXPECT_EQ(act_on(gates, other->connection, dir.path, page, act), answer ? answer : DAMAGED_PAGE_TEXT.data())
          << "step " << i;
    }
    if (c.acts.back().first != Act::stop) (void)close_database_access_and_wait(gates);
  }
  logging::set_line_sink_for_tests(nullptr);
  for (const auto& line : lines) EXPECT_EQ(line.find("out of memory"), std::string::npos) << line;
}

// A failure saying "out of memory" on a connection whose cipher is whole
// (memory short, not a page failing its check) is left as it is.
TEST(FileRefusal, AnOutOfMemoryOfItsOwnIsNotDamage) {
  TempDir dir;
  testing::make_database(dir.path);
  auto handle = open_writer_connection(dir.path);
  ASSERT_TRUE(handle.ok()) << handle.error();
  auto& conn = handle->connection;
  ASSERT_TRUE(query_int(conn, "SELECT count(*) FROM items").ok());
  EXPECT_FALSE(damage_met(conn, sqlite3_errstr(SQLITE_NOMEM)).has_value());
  EXPECT_FALSE(met_file_fault(conn));
  EXPECT_TRUE(query_int(conn, "SELECT count(*) FROM items").ok());
}

}  // namespace
}  // namespace velmora::db

#include "database/file_refusal.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora::db

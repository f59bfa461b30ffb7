#include "database/wal_checkpoint.hpp"

#include <boost/asio/steady_timer.hpp>

#include "database/db_connection.hpp"
#include "database/db_tasks_test_support.hpp"

namespace velmora::db {
namespace {
using namespace task_testing;
using namespace std::chrono_literals;

using WalCheckpoints = Fixture;

// About 8 MB of rows in one transaction.
asio::awaitable<Result<WriteDone<int>>> write_burst(DatabaseGates g) {
  auto body = [](Connection& conn) -> Result<WriteOutput<int>> {
    return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [](Connection& c) -> Result<WriteOutput<int>> {
      auto done = c.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000) "
                         "INSERT INTO items (name) SELECT hex(randomblob(1000)) FROM n;");
      if (!done) return db_unavailable(done.error());
      return WriteOutput<int>{1, PublishOrigin{PublishScope::All, {}}};
    });
  };
  co_return co_await run_database_write<int>(g, std::move(body));
}

std::uintmax_t wal_size(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dir / "pos.db-wal", ec);
  return ec ? 0 : size;
}

TEST_F(WalCheckpoints, WalIsTruncatedOnceWritesPauseAndNoReaderIsInIt) {
  // A reader from before the burst keeps its frames in the WAL.
  auto reader = open_reader(dir.path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM items;").ok());

  std::vector<std::pair<std::string, Result<bool>>> attempts;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto burst = co_await write_burst(g);
    EXPECT_TRUE(burst.ok());
    attempts.emplace_back("written a moment ago", co_await truncate_wal_when_idle(g, 1h));
    attempts.emplace_back("a reader in the WAL", co_await truncate_wal_when_idle(g, 0ms));
  });
  rt.run();
  const auto grown = wal_size(dir.path);
  EXPECT_GT(grown, 4'000'000u);
  for (const auto& [name, result] : attempts) {
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_FALSE(*result) << name;
  }
  EXPECT_EQ(gates.write_gate->available(), 1u);

  // Idle and no reader: the checking loop empties the WAL file.
  ASSERT_TRUE(reader->exec("COMMIT;").ok());
  std::uintmax_t seen = grown;
  Runtime idle;
  idle.spawn([&, g = gates]() -> asio::awaitable<void> { co_await run_wal_idle_checkpoints(g, 20ms); });
  idle.spawn([&, g = gates]() -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && seen > 0; ++i) {
      pause.expires_after(10ms);
      co_await pause.async_wait(asio::use_awaitable);
      seen = wal_size(dir.path);
    }
    auto closed = co_await close_database_access(g);  // ends the loop
    EXPECT_TRUE(closed.ok());
  });
  idle.run();
  EXPECT_EQ(seen, 0u);
  EXPECT_FALSE(gates.writes->wal_in_use.load());
}

}  // namespace
}  // namespace velmora::db

#pragma once

// The database gates: read and write permits, connection pools, exclusive
// access.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async_semaphore.hpp"
#include "database/change_hooks.hpp"
#include "database/file_refusal.hpp"
#include "base/error.hpp"
#include "database/realtime_registry.hpp"
#include "database/sqlite.hpp"

namespace boost::asio {
class thread_pool;
}

namespace velmora::db {

inline constexpr std::size_t READ_PERMITS = 4;
inline constexpr std::string_view READ_GATE_CLOSED = "database read gate is closed";
inline constexpr std::string_view WRITE_GATE_CLOSED = "database write gate is closed";
inline constexpr std::string_view BLOCKING_TASK_FAILED = "database blocking task failed: ";

// Open connections used as a stack: the last returned is handed out first.
class ConnectionPool {
 public:
  std::optional<Connection> take();
  void give_back(Connection conn);
  std::vector<Connection> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
};

inline std::optional<Connection> take_pooled_connection(ConnectionPool& pool) { return pool.take(); }
inline void return_pooled_connection(ConnectionPool& pool, Connection conn) { pool.give_back(std::move(conn)); }

// When the last write ended and whether the WAL has frames since it was last
// truncated; written under the write permit. And the WAL restart under reads
// (database/wal_checkpoint.hpp): the WAL file's size after the last write,
// whether a restart is on its way, when the last one could not empty it and
// how many tries in a row found the reads still going.
struct WriteActivity {
  std::atomic<std::int64_t> last_write_ns{0};  // steady clock
  std::atomic<bool> wal_in_use{false};
  std::atomic<std::uint64_t> wal_bytes{0};
  std::atomic<bool> restart_running{false};
  std::atomic<std::int64_t> restart_failed_ns{0};  // steady clock
  std::atomic<int> restart_pauses_missed{0};
};

// The gates, pools and registries every database access goes through.
// Copies share everything.
struct DatabaseGates {
  std::filesystem::path data_dir;
  std::shared_ptr<AsyncSemaphore> read_gate;
  std::shared_ptr<AsyncSemaphore> write_gate;
  // One permit: a read without deadline (reports, exports) takes it before
  // its read permit, so such reads run one at a time and leave the other
  // read permits to the reads with a deadline.
  std::shared_ptr<AsyncSemaphore> long_read_gate;
  std::shared_ptr<ConnectionPool> read_pool;
  std::shared_ptr<ConnectionPool> write_pool;
  std::shared_ptr<WriteActivity> writes;
  std::shared_ptr<RealtimeRegistry> realtime;
  std::shared_ptr<InvalidationRegistry> invalidation;
  // Threads that run the blocking database tasks (run_blocking,
  // database/db_gates_blocking.hpp).
  std::shared_ptr<boost::asio::thread_pool> blocking;
  // The one thread of the pool that runs the write tasks, which the write
  // gate lets through one at a time: the write connection's pages and
  // statements stay in that thread's caches instead of moving between
  // threads with each write. Null: writes run on `blocking`.
  std::shared_ptr<boost::asio::thread_pool> write_lane;
  // The one thread that runs the reads without deadline (one at a time by
  // `long_read_gate`): the allocator's per-thread caches that stay pinned
  // after such a read are one thread's, not one more for every pool thread
  // a report lands on. Null: they run on `blocking`.
  std::shared_ptr<boost::asio::thread_pool> long_read_lane;
  // Deadline of a read with a timeout (kind 0).
  std::chrono::milliseconds read_timeout{10000};
  // A write that leaves the WAL file at least this large starts its restart
  // under reads (0: never); the restart holds new reads back at most
  // `read_pause_limit` waiting for the running ones to end, longer as the
  // WAL grows past that size or tries find the reads still going, up to
  // `read_pause_cap` (database/wal_checkpoint.hpp, restart_read_pause).
  // The restart keeps the long-read permit across its tries until it has
  // held it `restart_long_read_hold`, then lets a waiting report go first.
  std::uint64_t wal_restart_bytes = 32u << 20;
  std::chrono::milliseconds read_pause_limit{20};
  std::chrono::milliseconds read_pause_cap{1000};
  std::chrono::milliseconds restart_long_read_hold{1000};
  // Set by the bounded stop: a running read's statements fail from their
  // next steps on (its progress handler), so the read ends and gives its
  // snapshot of the WAL up.
  std::shared_ptr<std::atomic<bool>> reads_cut = std::make_shared<std::atomic<bool>>(false);
  // Whether tasks may take the file (database/file_refusal.hpp); a
  // connection a task opens must find `served_schema_version` until a
  // start-up has put the file in service (none: not looked at).
  std::shared_ptr<FileRefusal> file = std::make_shared<FileRefusal>();
  std::optional<std::int64_t> served_schema_version;
};

DatabaseGates create_database_gates(std::filesystem::path data_dir, std::shared_ptr<RealtimeRegistry> realtime);

// Every permit of both gates.
struct ExclusiveAccess {
  SemaphorePermit write;
  SemaphorePermit reads;
};

boost::asio::awaitable<Result<SemaphorePermit>> acquire_read_permit(const DatabaseGates& gates);
boost::asio::awaitable<Result<SemaphorePermit>> acquire_write_permit(const DatabaseGates& gates);
boost::asio::awaitable<Result<SemaphorePermit>> acquire_long_read_permit(const DatabaseGates& gates);
boost::asio::awaitable<Result<ExclusiveAccess>> acquire_exclusive_access(const DatabaseGates& gates);
inline void release_exclusive_access(ExclusiveAccess access) { (void)access; }

// Shutdown: waits for all work, closes the gates, checkpoints the WAL on the
// first write connection and closes every pooled connection.
boost::asio::awaitable<Result<void>> close_database_access(const DatabaseGates& gates);

// What the program's bounded stop left behind.
enum class StopClose : std::uint8_t {
  // Every connection closed with the WAL file empty or gone (or this
  // process never opened the write connection).
  Checkpointed,
  // Closed, but a read still in the WAL at the limit, or another process's,
  // kept the checkpoint from emptying it: the WAL file holds committed
  // frames the next open takes in.
  WalLeft,
  // A write still ran at the limit: its connection is left to the end of the
  // process, and the journal leaves nothing of a transaction it did not
  // commit.
  WriteLeftRunning,
};

// The program's stop, bounded: closes the gates at once (work waiting for a
// permit is refused) and cuts the running reads (reads_cut), waits at most
// `limit` for the write and reads holding permits to end, then closes the
// pooled connections after a TRUNCATE checkpoint that waits for readers
// still in the WAL until the limit.
boost::asio::awaitable<Result<StopClose>> close_database_access_within(const DatabaseGates& gates,
                                                                       std::chrono::milliseconds limit);

// From outside any event loop: close_database_access, then wait until every
// blocking task has ended and its captures are gone (tests' tear-down, exit).
Result<void> close_database_access_and_wait(const DatabaseGates& gates);

}  // namespace velmora::db

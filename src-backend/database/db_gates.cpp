#include "database/db_gates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"
#include "database/file_refusal.hpp"
#include "database/wal_checkpoint.hpp"

namespace velmora::db {
namespace asio = boost::asio;
namespace {

// How often a bounded close looks whether the write permit came back.
constexpr std::chrono::milliseconds kStopPollStep{5};

}  // namespace

std::optional<Connection> ConnectionPool::take() {
  std::lock_guard lock(mutex_);
  if (connections_.empty()) return std::nullopt;
  Connection conn = std::move(connections_.back());
  connections_.pop_back();
  return conn;
}

void ConnectionPool::give_back(Connection conn) {
  std::lock_guard lock(mutex_);
  connections_.push_back(std::move(conn));
}

std::vector<Connection> ConnectionPool::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<Connection> out;
  out.swap(connections_);
  return out;
}

std::size_t ConnectionPool::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

DatabaseGates create_database_gates(std::filesystem::path data_dir, std::shared_ptr<RealtimeRegistry> realtime) {
  DatabaseGates gates;
  gates.data_dir = std::move(data_dir);
  gates.read_gate = std::make_shared<AsyncSemaphore>(READ_PERMITS);
  gates.write_gate = std::make_shared<AsyncSemaphore>(1);
  gates.long_read_gate = std::make_shared<AsyncSemaphore>(1);
  gates.read_pool = std::make_shared<ConnectionPool>();
  gates.write_pool = std::make_shared<ConnectionPool>();
  gates.writes = std::make_shared<WriteActivity>();
  gates.realtime = std::move(realtime);
  gates.invalidation = std::make_shared<InvalidationRegistry>();
  // Four reads, one write and the close or start-up task at most.
  gates.blocking = std::make_shared<asio::thread_pool>(READ_PERMITS + 2);
  gates.write_lane = std::make_shared<asio::thread_pool>(1);
  gates.long_read_lane = std::make_shared<asio::thread_pool>(1);
  return gates;
}

namespace {

asio::awaitable<Result<SemaphorePermit>> acquire(std::shared_ptr<AsyncSemaphore> gate, std::size_t count,
                                                 std::string_view closed_text) {
  // A free gate answers at once: no round through the executor.
  if (gate->try_acquire(count)) co_return SemaphorePermit(std::move(gate), count);
  bool ok = co_await gate->async_acquire(count, asio::use_awaitable);
  if (!ok) co_return db_unavailable(std::string(closed_text));
  co_return SemaphorePermit(std::move(gate), count);
}

}  // namespace

asio::awaitable<Result<SemaphorePermit>> acquire_read_permit(const DatabaseGates& gates) {
  return acquire(gates.read_gate, 1, READ_GATE_CLOSED);
}

asio::awaitable<Result<SemaphorePermit>> acquire_write_permit(const DatabaseGates& gates) {
  return acquire(gates.write_gate, 1, WRITE_GATE_CLOSED);
}

asio::awaitable<Result<SemaphorePermit>> acquire_long_read_permit(const DatabaseGates& gates) {
  return acquire(gates.long_read_gate, 1, READ_GATE_CLOSED);
}

asio::awaitable<Result<ExclusiveAccess>> acquire_exclusive_access(const DatabaseGates& gates) {
  auto write = co_await acquire(gates.write_gate, 1, WRITE_GATE_CLOSED);
  if (!write) co_return std::move(write).error();
  auto reads = co_await acquire(gates.read_gate, READ_PERMITS, READ_GATE_CLOSED);
  if (!reads) co_return std::move(reads).error();
  co_return ExclusiveAccess{std::move(*write), std::move(*reads)};
}

asio::awaitable<Result<void>> close_database_access(const DatabaseGates& gates) {
  auto access = co_await acquire_exclusive_access(gates);
  if (!access) co_return std::move(access).error();
  gates.write_gate->close();
  gates.read_gate->close();
  gates.long_read_gate->close();
  auto writers = std::make_shared<std::vector<Connection>>(gates.write_pool->take_all());
  auto readers = std::make_shared<std::vector<Connection>>(gates.read_pool->take_all());
  auto held = std::make_shared<ExclusiveAccess>(std::move(*access));
  auto task = [writers, readers, held]() -> Result<bool> {
        readers->clear();
        Result<bool> result = true;
        if (!writers->empty()) {
          auto checkpoint = writers->front().exec("PRAGMA wal_checkpoint(TRUNCATE);");
          if (!checkpoint) {
            auto damage = damage_met(writers->front(), checkpoint.error());
            result = damage ? std::move(*damage) : db_unavailable(checkpoint.error());
          }
        }
        writers->clear();
        held->write.release();
        held->reads.release();
        return result;
  };
  auto closed = co_await run_blocking<bool>(*gates.blocking, std::move(task), "database close task failed: ");
  if (!closed) co_return std::move(closed).error();
  co_return Result<void>{};
}

namespace {

bool write_ended(const DatabaseGates& gates) { return gates.write_gate->available() == 1; }

bool reads_ended(const DatabaseGates& gates) {
  return gates.read_gate->available() == READ_PERMITS && gates.long_read_gate->available() == 1;
}

// The stop's checkpoint on the pooled write connection, or on one opened
// for it when a write dropped its own (an error closes it, as does a page
// failing its check); closes them. Without either this process wrote
// nothing the WAL could hold. A page failing its check, met by the open or
// the checkpoint, is named (damage_met): the WAL stays beside the file.
Result<StopClose> checkpoint_at_stop(const DatabaseGates& gates, std::vector<Connection>& writers,
                                     std::chrono::milliseconds wait) {
  if (writers.empty()) {
    if (!gates.writes->wal_in_use.load(std::memory_order_relaxed)) return StopClose::Checkpointed;
    std::optional<std::string> fault;
    auto opened = open_writer_connection(gates.data_dir, &fault);
    if (!opened && fault) return damage_met(*fault, opened.error());
    if (!opened) return db_unavailable("database close: " + opened.error());
    writers.push_back(std::move(opened->connection));
  }
  auto emptied = truncate_wal_at_stop(writers.front(), wait);
  writers.clear();
  if (!emptied) return std::move(emptied).error();
  return *emptied && wal_file_bytes(gates) == 0 ? StopClose::Checkpointed : StopClose::WalLeft;
}

}  // namespace

asio::awaitable<Result<StopClose>> close_database_access_within(const DatabaseGates& gates,
                                                                std::chrono::milliseconds limit) {
  gates.write_gate->close();
  gates.read_gate->close();
  gates.long_read_gate->close();
  // No answer of a running read can go out any more: it ends at its next
  // steps and leaves the WAL to the checkpoint.
  gates.reads_cut->store(true, std::memory_order_relaxed);
  // A closed gate hands out no permit: the ones given back are counted, and
  // all of them back means no work holds one.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!(write_ended(gates) && reads_ended(gates)) && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(kStopPollStep);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (!write_ended(gates)) co_return StopClose::WriteLeftRunning;
  auto writers = std::make_shared<std::vector<Connection>>(gates.write_pool->take_all());
  auto readers = std::make_shared<std::vector<Connection>>(gates.read_pool->take_all());
  auto task = [gates, writers, readers, deadline]() -> Result<StopClose> {
    readers->clear();
    // A read still running at the limit may hold no snapshot: the
    // checkpoint finds out, waiting for it until the limit at most.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return checkpoint_at_stop(gates, *writers, std::max(left, std::chrono::milliseconds::zero()));
  };
  co_return co_await run_blocking<StopClose>(*gates.blocking, std::move(task), "database close task failed: ");
}

Result<void> close_database_access_and_wait(const DatabaseGates& gates) {
  Result<void> closed = db_unavailable("database close did not finish");
  asio::io_context io;
  asio::co_spawn(io, close_database_access(gates), [&closed](std::exception_ptr error, Result<void> result) {
    if (!error) closed = std::move(result);
  });
  io.run();
  gates.blocking->join();
  if (gates.write_lane) gates.write_lane->join();
  if (gates.long_read_lane) gates.long_read_lane->join();
  return closed;
}

}  // namespace velmora::db

#include "database/db_gates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/db_gates_blocking.hpp"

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
          if (!checkpoint) result = db_unavailable(checkpoint.error());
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

asio::awaitable<Result<bool>> close_database_access_within(const DatabaseGates& gates,
                                                           std::chrono::milliseconds limit) {
  gates.write_gate->close();
  gates.read_gate->close();
  gates.long_read_gate->close();
  // A closed gate hands out no permit: the ones given back are counted, and
  // all of them back means no work holds one.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (gates.write_gate->available() < 1 && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(kStopPollStep);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (gates.write_gate->available() < 1) co_return false;
  const bool reads_done = gates.read_gate->available() == READ_PERMITS && gates.long_read_gate->available() == 1;
  auto writers = std::make_shared<std::vector<Connection>>(gates.write_pool->take_all());
  auto readers = std::make_shared<std::vector<Connection>>(gates.read_pool->take_all());
  auto task = [writers, readers, reads_done]() -> Result<bool> {
    readers->clear();
    Result<bool> result = true;
    // A checkpoint beside running reads would wait for them.
    if (reads_done && !writers->empty()) {
      auto checkpoint = writers->front().exec("PRAGMA wal_checkpoint(TRUNCATE);");
      if (!checkpoint) result = db_unavailable(checkpoint.error());
    }
    writers->clear();
    return result;
  };
  co_return co_await run_blocking<bool>(*gates.blocking, std::move(task), "database close task failed: ");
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

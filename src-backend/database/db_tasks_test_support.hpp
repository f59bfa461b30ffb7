#pragma once

// Test support for the database tasks: a small coroutine runtime, a
// rendezvous for blocking bodies, the gates fixture and two item tasks.

#include "database/db_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "database/db_test_support.hpp"
#include "database/entry_transaction.hpp"

namespace velmora::db::task_testing {
namespace asio = boost::asio;
using testing::TempDir;

// The order in which steps on several threads happened.
class StepLog {
 public:
  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// Runs coroutines on a small io_context with worker threads until all end.
struct Runtime {
  asio::io_context io;
  template <class F>
  void spawn(F f) {
    asio::co_spawn(io, std::move(f), asio::detached);
  }
  void run() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    for (auto& t : threads) t.join();
  }
};

// Blocks test bodies until released; lets a test observe how many run at once.
struct Rendezvous {
  std::mutex m;
  std::condition_variable cv;
  int reads_inside = 0;
  int max_reads_inside = 0;
  bool writer_inside = false;

  // Waits (bounded) until `pred` holds; false on a hang.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    return cv.wait_for(lock, std::chrono::seconds(30), pred);
  }
};

struct Fixture : ::testing::Test {
  TempDir dir;
  DatabaseGates gates;
  Fixture() {
    testing::make_database(dir.path);
    gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
  }
  // Waits for the blocking tasks, so none outlives the folder (a test may have closed the gates already).
  ~Fixture() override {
    gates.blocking->join();
    gates.long_read_lane->join();
  }
};

using ReadTasks = Fixture;

inline asio::awaitable<Result<ReadDone<std::int64_t>>> count_items(DatabaseGates g, std::string op, bool deadline = true) {
  auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
    return run_entry_transaction(conn, OperationKind::Read, [](Connection& c) -> Result<ReadOutput<std::int64_t>> {
      auto n = query_int(c, "SELECT count(*) FROM items");
      if (!n) return db_unavailable(n.error());
      return ReadOutput<std::int64_t>{*n, {"items"}};
    });
  };
  ReadSpec spec(op, deadline);
  auto r = co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
  co_return r;
}

inline asio::awaitable<Result<WriteDone<int>>> insert_item(DatabaseGates g, TerminalContext who, std::string name) {
  auto body = [who, name](Connection& conn) -> Result<WriteOutput<int>> {
    return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [&](Connection& c) -> Result<WriteOutput<int>> {
      auto done = execute(c, "INSERT INTO items (name) VALUES (?1)", {name});
      if (!done) return db_unavailable(done.error());
      return WriteOutput<int>{1, PublishOrigin{PublishScope::StoreExceptOrigin, who}};
    });
  };
  auto r = co_await run_database_write<int>(g, std::move(body));
  co_return r;
}

}  // namespace velmora::db::task_testing

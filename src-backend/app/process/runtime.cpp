/*
 * Runs the server's event loops: the main one on the calling thread, and connection lanes and a
 * realtime loop on a thread each. While they run, their executors sit in a process-wide table from
 * which other code picks a lane. Stopping empties that table first, then stops the loops and joins
 * the threads.
 */
#include "app/process/runtime.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <mutex>

#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

// Sized like the database pool, by what runs there: the standard-input
// reader for the whole run and up to four page-file reads at once (database
// tasks and the tax offices' exchanges have their own pools). Within the 512
// allowed.
constexpr std::size_t kBlockingThreads = 5;

// The lanes of the running runtime, handed out in turn.
struct LaneTable {
  std::mutex mutex;
  std::vector<net::any_io_executor> lanes;
  std::size_t next = 0;
  std::optional<net::any_io_executor> realtime;
};

LaneTable& lane_table() {
  static LaneTable table;
  return table;
}

void publish_lanes(std::vector<net::any_io_executor> lanes, std::optional<net::any_io_executor> realtime) {
  auto& table = lane_table();
  std::lock_guard lock(table.mutex);
  table.lanes = std::move(lanes);
  table.realtime = std::move(realtime);
}

}  // namespace

// An exception from a handler leaves run() but does not stop the loop, so it is logged and run()
// is entered again for the remaining handlers. A normal return means the loop was stopped or ran
// out of work.
void run_loop_guarded(net::io_context& loop, std::string_view name) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      log_escaped_exception(name, std::current_exception());
    }
  }
}

net::thread_pool& blocking_pool() {
  static net::thread_pool pool(kBlockingThreads);
  return pool;
}

std::optional<net::any_io_executor> next_connection_lane() {
  auto& table = lane_table();
  std::lock_guard lock(table.mutex);
  if (table.lanes.empty()) return std::nullopt;
  // Round robin: with three lanes, successive calls give 0, 1, 2, 0.
  return table.lanes[table.next++ % table.lanes.size()];
}

std::optional<net::any_io_executor> realtime_lane() {
  auto& table = lane_table();
  std::lock_guard lock(table.mutex);
  return table.realtime;
}

Runtime::Runtime() {
  // hardware_concurrency may return 0 when the count is unknown.
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  // Starts at 1 because the main loop takes one core: four cores give three lanes, and a single
  // core gives none, so next_connection_lane returns nullopt.
  for (unsigned i = 1; i < count; ++i) lanes.push_back(std::make_unique<net::io_context>(1));
}

Runtime::~Runtime() { stop(); }

void Runtime::run_on_workers() {
  auto guard = net::make_work_guard(io);
  std::vector<net::any_io_executor> executors;
  for (auto& lane : lanes) {
    executors.push_back(lane->get_executor());
    workers.emplace_back([lane = lane.get()] {
      // Without a guard an idle lane's run() would return at once and its thread would end.
      auto lane_guard = net::make_work_guard(*lane);
      run_loop_guarded(*lane, "connection lane");
    });
  }
  workers.emplace_back([this] {
    auto realtime_guard = net::make_work_guard(realtime);
    run_loop_guarded(realtime, "realtime lane");
  });
  publish_lanes(std::move(executors), realtime.get_executor());
  run_loop_guarded(io, "main event loop");
}

void Runtime::stop() {
  // Comes first so that no new connection is handed a lane that is about to stop.
  publish_lanes({}, std::nullopt);
  io.stop();
  for (auto& lane : lanes) lane->stop();
  realtime.stop();
  for (auto& worker : workers) {
    // A thread cannot join itself, so a worker that calls stop() is passed over.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  workers.clear();
}

// Lifts the soft limit to the hard one, for example from 1024 to 4096, and returns the limit in
// force. If raising fails that is the old limit; 0 means it could not be read.
std::uint64_t raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(files.rlim_cur);
}

}  // namespace velmora::app

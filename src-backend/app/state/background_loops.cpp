/*
 * Runs periodic passes either as coroutines on a shared executor or on threads with an event loop
 * each, and stops them in one place. Starting a group copies its rows out of the installed table
 * and starts them one by one; each started loop gets a slot that its runner and the stop share.
 * The slot's lock guards the stop flag and the runtime wake, while the lock in the state guards
 * the table, the started list and the refusal of later starts. Rows must be installed before their
 * group is started.
 */
#include "app/state/background_loops.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>

#include "app/state/app_state.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

namespace net = boost::asio;
using std::chrono::milliseconds;

// Sleeps `wait` unless stopped; false once the loop is stopped.
net::awaitable<bool> sleep_on_runtime(LoopSlot& slot, net::steady_timer& timer, milliseconds wait) {
  {
    std::lock_guard lock(slot.lock);
    if (slot.stopping) co_return false;
    timer.expires_after(wait);
  }
  boost::system::error_code ec;
  co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  std::lock_guard lock(slot.lock);
  // A cancelled wait reports an error; the flag also catches a timer that had already expired when
  // the stop came.
  co_return !ec && !slot.stopping;
}

net::awaitable<void> run_on_runtime(std::shared_ptr<AppState> state, BackgroundLoop loop,
                                    std::shared_ptr<LoopSlot> slot) {
  auto timer = std::make_shared<net::steady_timer>(co_await net::this_coro::executor);
  {
    // Flag check and wake are set under one lock: a stop either is seen here or finds the wake.
    // The wake shares the timer, so it can still be called after this coroutine has ended.
    std::lock_guard lock(slot->lock);
    if (slot->stopping) co_return;
    slot->wake = [timer] { timer->cancel(); };
  }
  if (loop.first_delay > milliseconds::zero() && !co_await sleep_on_runtime(*slot, *timer, loop.first_delay)) {
    co_return;
  }
  while (co_await loop.pass(state)) {
    // Named before the co_await: g++ 12 mishandles a temporary of a conditional there.
    const milliseconds pause = loop.pause ? loop.pause() : loop.period;
    if (!co_await sleep_on_runtime(*slot, *timer, pause)) co_return;
  }
}

// Waits `wait` unless stopped; false once the loop is stopped.
bool sleep_on_thread(LoopSlot& slot, milliseconds wait) {
  std::unique_lock lock(slot.lock);
  // The predicate ignores spurious wake-ups and returns at once when the stop came during a pass;
  // a zero wait only tests the flag.
  slot.wake_thread.wait_for(lock, wait, [&] { return slot.stopping; });
  return !slot.stopping;
}

// One pass to its end on the thread's own loop; an escape is logged and the loop goes on.
bool pass_on_thread(net::io_context& io, const std::shared_ptr<AppState>& state, const BackgroundLoop& loop) {
  // Stays true when the pass throws, because get() rethrows before the assignment.
  bool go_on = true;
  run_guarded(loop.name, [&] {
    auto done = net::co_spawn(io, loop.pass(state), net::use_future);
    // A finished run leaves the context stopped. Without the restart the next run would return at
    // once and get() would wait for a pass nobody runs.
    io.restart();
    io.run();
    go_on = done.get();
  });
  return go_on;
}

void run_on_thread(std::shared_ptr<AppState> state, BackgroundLoop loop, std::shared_ptr<LoopSlot> slot) {
  net::io_context io(1);
  if (sleep_on_thread(*slot, loop.first_delay)) {
    while (pass_on_thread(io, state, loop)) {
      if (!sleep_on_thread(*slot, loop.pause ? loop.pause() : loop.period)) break;
    }
  }
  // Also reached after a stop during the first delay, when no pass ran.
  if (loop.at_end) loop.at_end(*state);
}

}  // namespace

void install_background_loops(AppState& state, net::any_io_executor executor, std::vector<BackgroundLoop> table) {
  // Only stores the rows. A start point is used up even if the table holds no row for it, so
  // installing later would not start them.
  std::lock_guard lock(state.loops.lock);
  state.loops.executor = std::move(executor);
  state.loops.table = std::move(table);
}

std::optional<std::string> start_background_loop(const std::shared_ptr<AppState>& state, BackgroundLoop loop,
                                                 net::any_io_executor executor) {
  auto slot = std::make_shared<LoopSlot>();
  slot->on_stop = loop.on_stop;
  // Held until the slot is recorded, so a stop either refuses this loop or finds it in the started
  // list.
  std::lock_guard lock(state->loops.lock);
  if (state->loops.stopping) return std::nullopt;
  const auto& table = state->loops.table;
  auto row = std::find_if(table.begin(), table.end(), [&](const BackgroundLoop& r) { return r.name == loop.name; });
  // A loop that is not in the table gets the table's size: beside five rows it is 5 and stops
  // before row 4.
  slot->table_index = static_cast<std::size_t>(row - table.begin());
  const std::string_view name = loop.name;
  if (loop.place == LoopPlace::Runtime) {
    net::co_spawn(executor, run_on_runtime(state, std::move(loop), slot), LogEscapes{name});
  } else {
    try {
      slot->thread = std::thread([state, loop = std::move(loop), slot, name]() mutable {
        run_guarded(name, [&] { run_on_thread(state, std::move(loop), slot); });
      });
    } catch (const std::system_error& e) {
      // Returns before the slot is recorded, so the stop does not meet a loop without its thread.
      return std::string(e.what());
    }
  }
  state->loops.started.push_back(std::move(slot));
  return std::nullopt;
}

std::optional<std::string> start_background_loops(const std::shared_ptr<AppState>& state, LoopStart start) {
  std::vector<BackgroundLoop> rows;
  net::any_io_executor executor;
  {
    // Rows are copied here and started after the release, because starting one takes this same
    // non-recursive lock.
    std::lock_guard lock(state->loops.lock);
    auto& points = state->loops.started_points;
    if (state->loops.stopping || std::find(points.begin(), points.end(), start) != points.end()) return std::nullopt;
    points.push_back(start);
    for (const auto& row : state->loops.table) {
      if (row.start == start) rows.push_back(row);
    }
    executor = state->loops.executor;
  }
  std::optional<std::string> failure;
  for (auto& row : rows) {
    auto failed = start_background_loop(state, std::move(row), executor);
    // Keeps the first failure only; the remaining rows are still started.
    if (failed && !failure) failure = std::move(failed);
  }
  return failure;
}

void stop_background_loops(AppState& state) {
  std::vector<std::shared_ptr<LoopSlot>> started;
  {
    std::lock_guard lock(state.loops.lock);
    state.loops.stopping = true;
    started = state.loops.started;
  }
  // Highest index first, so rows 0 to 4 stop as 4, 3, 2, 1, 0; equal indexes keep their start
  // order.
  std::stable_sort(started.begin(), started.end(),
                   [](const auto& a, const auto& b) { return a->table_index > b->table_index; });
  for (const auto& slot : started) {
    std::function<void()> wake;
    if (slot->on_stop) slot->on_stop(state);
    {
      std::lock_guard lock(slot->lock);
      slot->stopping = true;
      wake = slot->wake;
    }
    slot->wake_thread.notify_all();
    if (wake) wake();
    // A runtime loop has no thread and is not waited for: it ends once its executor runs it again.
    // A stop called from a loop's own thread skips that join, since a thread cannot join itself.
    if (slot->thread.joinable() && slot->thread.get_id() != std::this_thread::get_id()) slot->thread.join();
  }
}

}  // namespace velmora::app

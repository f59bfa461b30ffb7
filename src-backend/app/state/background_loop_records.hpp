#pragma once

// A background loop's row (name, when it starts, where it runs, first
// delay, period, one pass) and the records of the started loops the state
// holds.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::app {

struct AppState;

enum class LoopStart {
  Program,            // when the program starts, before the database start-up
  DatabaseInService,  // once, after the first successful database start-up
};

enum class LoopPlace {
  Runtime,    // a task on the main event loop
  OwnThread,  // a thread of its own with its own event loop (blocking work)
};

// One row: the pass runs after `first_delay`, then again `period` (or what
// `pause` answers) after the end of the one before, until it answers false
// or the loop is stopped.
struct BackgroundLoop {
  std::string_view name;  // its task's name in the log
  LoopStart start;
  LoopPlace place;
  std::chrono::milliseconds first_delay;
  std::chrono::milliseconds period;
  std::function<boost::asio::awaitable<bool>(std::shared_ptr<AppState>)> pass;
  // Optional: the pause after a pass when the pass sets it (replaces `period`).
  std::function<std::chrono::milliseconds()> pause = {};
  // Optional: run by the stop before the loop is woken (ends a pass's blocking calls).
  std::function<void(AppState&)> on_stop = {};
  // Optional: run on the loop's own thread once it has ended.
  std::function<void(AppState&)> at_end = {};
};

// A started loop: its stop flag, the wake of its wait, its thread.
struct LoopSlot {
  std::mutex lock;  // stopping, wake
  std::condition_variable wake_thread;
  bool stopping = false;
  std::function<void()> wake;  // a runtime loop's: cancels its timer
  std::thread thread;
  std::size_t table_index = 0;  // its row's place in the table
  std::function<void(AppState&)> on_stop;

  LoopSlot() = default;
  LoopSlot(const LoopSlot&) = delete;
  LoopSlot& operator=(const LoopSlot&) = delete;
  ~LoopSlot() {
    if (thread.joinable()) thread.detach();
  }
};

// The installed rows and the started loops, in the application state.
struct RunningLoops {
  std::mutex lock;  // every member
  boost::asio::any_io_executor executor;
  std::vector<BackgroundLoop> table;
  std::vector<LoopStart> started_points;
  bool stopping = false;
  std::vector<std::shared_ptr<LoopSlot>> started;
};

}  // namespace velmora::app

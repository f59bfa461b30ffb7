#include "app/runtime.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

// Sized like the database pool, by what runs there: the standard-input
// reader for the whole run and up to four page-file reads at once (database
// tasks have their own pool). Within the 512 allowed.
constexpr std::size_t kBlockingThreads = 5;

}  // namespace

net::thread_pool& blocking_pool() {
  static net::thread_pool pool(kBlockingThreads);
  return pool;
}

Runtime::Runtime() : io(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

Runtime::~Runtime() { stop(); }

void Runtime::run_on_workers() {
  auto guard = net::make_work_guard(io);
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < count; ++i) workers.emplace_back([this] { io.run(); });
  io.run();
}

void Runtime::stop() {
  io.stop();
  for (auto& worker : workers) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  workers.clear();
}

}  // namespace velmora::app

#include "app/startup/background_loop_table.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/state/app_state.hpp"
#include "app/fiscal_send/fiscal_send.hpp"
#include "app/photo_storage/garment_photo_cleanup.hpp"
#include "app/startup/host_agent_start.hpp"
#include "app/pipeline/recorded_operations.hpp"
#include "database/wal_checkpoint.hpp"

namespace velmora::app {
namespace {

using std::chrono::milliseconds;

// The pass, then the pause it leaves for the next: until `idle` after the
// last write.
boost::asio::awaitable<bool> wal_checkpoint_pass(std::shared_ptr<AppState> state, milliseconds idle,
                                                 std::shared_ptr<std::atomic<std::int64_t>> pause) {
  const bool go_on = co_await db::wal_idle_checkpoint_pass(state->database, idle);
  pause->store(db::wal_idle_pause(state->database, idle).count());
  co_return go_on;
}

BackgroundLoop wal_checkpoint_loop() {
  const milliseconds idle = db::wal_idle_from_environment();
  auto pause = std::make_shared<std::atomic<std::int64_t>>(idle.count());
  BackgroundLoop loop{"idle WAL checkpoint", LoopStart::Program, LoopPlace::Runtime, idle, idle,
                      [idle, pause](std::shared_ptr<AppState> state) {
                        return wal_checkpoint_pass(std::move(state), idle, pause);
                      }};
  loop.pause = [pause] { return milliseconds(pause->load()); };
  return loop;
}

}  // namespace

std::vector<BackgroundLoop> background_loops() {
  // Stopped in the reverse order: the host agent and the photo clean-up
  // first, the fiscal sweep before the senders, the WAL checkpoints last.
  return {
      wal_checkpoint_loop(),
      recorded_answer_cleanup_loop(),
      fiscal_sweep_loop(),
      garment_photo_cleanup_loop(),
      host_agent_loop(),
  };
}

}  // namespace velmora::app

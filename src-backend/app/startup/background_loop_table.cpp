#include "app/startup/background_loop_table.hpp"

#include <chrono>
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

BackgroundLoop wal_checkpoint_loop() {
  const milliseconds idle = db::wal_idle_from_environment();
  return BackgroundLoop{"idle WAL checkpoint", LoopStart::Program, LoopPlace::Runtime, idle, idle,
                        [idle](std::shared_ptr<AppState> state) {
                          return db::wal_idle_checkpoint_pass(state->database, idle);
                        }};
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

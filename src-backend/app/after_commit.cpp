/*
 * Calls the start function of the effects in list order; an empty one is skipped, and a
 * std::exception is logged so that the later effects still start.
 */
#include "app/after_commit.hpp"

#include <exception>

#include "fixed/log.hpp"

namespace velmora::app {

void dispatch_after_commit_effects(const std::shared_ptr<AppState>& state, std::vector<AfterCommitEffect> effects) {
  for (auto& effect : effects) {
    if (!effect.start) continue;
    try {
      effect.start(state);
    } catch (const std::exception& e) {
      logging::error("velmora_pos_backend::runtime::entry", "after-commit effect failed",
                     {{"kind", static_cast<int>(effect.kind)}, {"error", e.what()}});
    }
  }
}

}  // namespace velmora::app

#pragma once

// Runs one registered action's binding in process: the body decoded as the
// pipeline does, then the handler over a given table-access context.

#include <string_view>

#include "app/pipeline/action_handlers.hpp"
#include "app/state/app_state.hpp"

namespace velmora::app::testing {

inline Result<ActionOutcome> run_binding(std::string_view id, std::string_view body, crud::CrudContext& crud,
                                         const Caller& caller, const AppState& app) {
  auto prepared = action_binding(id)->decode(body);
  if (!prepared) return std::move(prepared).error();
  HandlerContext ctx{crud, caller, app};
  return (*prepared)(ctx);
}

}  // namespace velmora::app::testing

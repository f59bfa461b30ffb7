#pragma once

// What the clients_import actions need from the app: their context over the
// handler's and the job a commit started as an after-commit effect; the
// client import job's write and terminal record (its row of
// app/state/import_kinds.hpp) are defined beside them.

#include <vector>

#include "app/pipeline/action_handlers.hpp"
#include "app/state/after_commit_effects.hpp"
#include "clients/client_import_actions.hpp"

namespace velmora::app {

clients::ClientImportContext open_client_import_context(HandlerContext& hc);
std::vector<AfterCommitEffect> client_import_effects(clients::ClientImportContext& ctx);

}  // namespace velmora::app

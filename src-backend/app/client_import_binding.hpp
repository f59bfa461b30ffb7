#pragma once

// What the clients_import actions need from the app: their context over the
// handler's, the job a commit started as an after-commit effect, and the
// client import job's entry and terminal record behind the after-commit stage.

#include <vector>

#include "app/action_handlers.hpp"
#include "app/after_commit_effects.hpp"
#include "clients/client_import_actions.hpp"

namespace velmora::app {

struct AppState;

clients::ClientImportContext open_client_import_context(HandlerContext& hc);
std::vector<AfterCommitEffect> client_import_effects(clients::ClientImportContext& ctx);

// Adds the clients owner to the import job services already installed.
void install_client_import_job_services(AppState& state);

}  // namespace velmora::app

#pragma once

// What the items_import actions need from the app: their context over the
// handler's, the job a commit started as an after-commit effect, and the
// item import job's entry and terminal record behind the after-commit stage.

#include <vector>

#include "app/action_handlers.hpp"
#include "app/after_commit_effects.hpp"
#include "catalog/item_import_actions.hpp"

namespace velmora::app {

struct AppState;

catalog::ItemImportContext open_item_import_context(HandlerContext& hc);
std::vector<AfterCommitEffect> item_import_effects(catalog::ItemImportContext& ctx);

// Sets the import job entry and terminal-record services of the state.
void install_import_job_services(AppState& state);

}  // namespace velmora::app

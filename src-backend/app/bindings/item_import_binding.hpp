#pragma once

// What the items_import actions need from the app: their context over the
// handler's and the job a commit started as an after-commit effect; the item
// import job's write and terminal record (its row of app/state/import_kinds.hpp)
// are defined beside them.

#include <vector>

#include "app/pipeline/action_handlers.hpp"
#include "app/state/after_commit_effects.hpp"
#include "catalog/item_import_actions.hpp"

namespace velmora::app {

catalog::ItemImportContext open_item_import_context(HandlerContext& hc);
std::vector<AfterCommitEffect> item_import_effects(catalog::ItemImportContext& ctx);

}  // namespace velmora::app

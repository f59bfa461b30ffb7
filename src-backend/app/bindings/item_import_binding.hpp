#pragma once

// What the items_import actions need from the app: their context over the
// handler's and the job a commit started as an after-commit effect; the item
// import job's write and terminal record (its row of
// app/startup/import_kind_table.hpp) are declared and defined beside them.

#include <vector>

#include "app/pipeline/action_handlers.hpp"
#include "app/state/after_commit_effects.hpp"
#include "app/state/import_kinds.hpp"
#include "catalog/item_import_actions.hpp"

namespace velmora::app {

catalog::ItemImportContext open_item_import_context(HandlerContext& hc);
std::vector<AfterCommitEffect> item_import_effects(catalog::ItemImportContext& ctx);

// The item import job's write, its terminal record's text and that record
// stored (the kind's row of app/startup/import_kind_table.hpp).
ImportJobBody item_import_job_body(const std::filesystem::path& user_data, const ImportJobInput& input);
std::string item_import_terminal_record(const ImportJobTerminalStatus& status, bool succeeded);
void record_item_import_terminal_status(const std::filesystem::path& user_data, const std::string& session_id,
                                        const ImportJobTerminalStatus& status, bool succeeded);

}  // namespace velmora::app

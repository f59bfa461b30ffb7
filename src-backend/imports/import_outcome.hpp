#pragma once

// The proof in the shop database that an import job's rows landed: one
// operation_logs row written in the rows' own transaction, so it commits
// with them or not at all. The start-up reads it for a job whose staging
// record was never finished (the process ended between the two).

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "imports/import_owner.hpp"
#include "tables/crud_context.hpp"

namespace velmora::imports {

inline constexpr std::string_view kLandedImportTarget = "import_job";

// "items_import_commit" or "clients_import_commit".
std::string_view landed_import_action(ImportOwner owner);

struct LandedImport {
  std::string session_id;
  boost::json::value result;  // the commit's counts
};

// Inside the job's shop transaction, in the scope of its terminal.
Result<void> record_landed_import(crud::CrudContext& shop, ImportOwner owner, const LandedImport& landed,
                                  std::string_view job_id);

// The proof of `job_id`, none when its rows never landed.
TextResult<std::optional<LandedImport>> find_landed_import(db::Connection& shop, ImportOwner owner,
                                                           std::string_view job_id);

}  // namespace velmora::imports

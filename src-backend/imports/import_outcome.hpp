#pragma once

// The proof in the shop database that an import job's rows landed, written in
// the rows' own transaction so it commits with them or not at all. The
// start-up reads it for a job whose staging record was never finished (the
// process ended between the two). The shop's log keeps it, so the writer is
// installed from above (app/state/import_kinds.hpp); without one none is
// written.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imports/import_owner.hpp"
#include "tables/crud_context.hpp"

namespace velmora::imports {

struct LandedImport {
  std::string session_id;
  boost::json::value result;  // the commit's counts
};

using LandedImportWriter = Result<void> (*)(crud::CrudContext& shop, ImportOwner owner, const LandedImport& landed,
                                            std::string_view job_id);
void install_landed_import_writer(LandedImportWriter writer);

// Inside the job's shop transaction, in the scope of its terminal.
Result<void> record_landed_import(crud::CrudContext& shop, ImportOwner owner, const LandedImport& landed,
                                  std::string_view job_id);

}  // namespace velmora::imports

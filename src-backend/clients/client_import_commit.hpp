#pragma once

// The client import commit: the staged rows of a session written into the
// tenant's clients within the caller's pos.db transaction; new rows create
// clients, matched rows update them field by field under the policies.

#include <array>
#include <cstdint>
#include <functional>

#include "base/error.hpp"
#include "clients/client_import_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

// overwrite_existing per field, in field order.
using ClientImportPolicies = std::array<bool, 8>;
// Records the rows done so far; its failure ends the run.
using ClientImportProgress = std::function<TextResult<void>(std::int64_t processed_rows)>;

inline constexpr std::int64_t kClientImportProgressEvery = 100;

// The counts, or the first failure (the whole run is then rolled back with
// the caller's transaction): the rows' own faults and the clients' errors as
// they come, staging failures as database failures.
Result<ClientImportCommitPayload> commit_client_import_rows(crud::CrudContext& shop,
                                                            const ClientImportPolicies& policies,
                                                            const ClientImportProgress& progress,
                                                            crud::CrudContext& staging);

}  // namespace velmora::clients

#pragma once

// Role rules and the workers/create and workers/update actions.

#include <string>
#include <utility>

#include "base/text.hpp"
#include "shop/session_store.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

inline constexpr std::size_t kAccountMaxLength = kAccountNameMaxLength;
inline constexpr std::size_t kFullNameMaxLength = kNameMaxLength;

// What the signed-in worker may change on the row (its worker_id and stored role).
WorkerAccess worker_access(const SignedInSession& signed_in, const workers_Row& row);

// Trimmed account and full name; both required, both within their length
// and free of control characters (the login's own check for the account);
// then the password rule.
Result<std::pair<std::string, std::string>> validate_new_worker_fields(std::string_view account,
                                                                       std::string_view full_name,
                                                                       std::string_view password);

Result<workers_Row> create_worker(WorkersContext& ctx, const SignedInSession& signed_in, WorkersCreateInput input);
Result<workers_Row> update_worker(WorkersContext& ctx, const SignedInSession& signed_in, WorkersUpdateInput input);

}  // namespace velmora::workers

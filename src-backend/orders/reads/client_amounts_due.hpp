#pragma once

// What each client still owes on its order groups, over every store location
// of the tenant.

#include <cstdint>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Client id -> the sum of amount_due above zero; clients without such groups
// are absent. A sum beyond 64 bits: DB_RUNTIME_UNAVAILABLE "integer overflow".
Result<std::map<std::int64_t, std::int64_t>> load_client_amounts_due(crud::CrudContext& ctx,
                                                                      const std::vector<std::int64_t>& client_ids);

}  // namespace velmora::orders

#pragma once

// What each client still owes on its order groups, over every store location
// of the tenant.

#include <cstdint>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Client id -> the sum of amount_due above zero, in 128 bits (groups stored
// before money was bounded can pass 64 bits); clients without such groups are
// absent.
Result<std::map<std::int64_t, WideAmount>> load_client_amounts_due(crud::CrudContext& ctx,
                                                                    const std::vector<std::int64_t>& client_ids);

}  // namespace velmora::orders

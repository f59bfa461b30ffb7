#pragma once

// Which catalog items the store's tickets still name: what deleting items
// asks of the tickets.

#include <cstdint>
#include <optional>
#include <set>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::open_orders {

// The smallest of the items a line of a ticket of the caller's store names;
// none when no ticket names one. One read of at most one line.
Result<std::optional<std::int64_t>> first_item_on_ticket(crud::CrudContext& ctx,
                                                         const std::set<std::int64_t>& item_ids);

}  // namespace velmora::open_orders

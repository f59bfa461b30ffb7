#pragma once

// The store's next ticket number: the cycle of ticket_number_cycle_months,
// numbers of tickets still in the store skipped, the sequence row written.

#include <cstdint>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"

namespace velmora::open_orders {

// Reads 256 in-store numbers at a time from the candidate on.
inline constexpr std::uint32_t kTicketNumberWalk = 256;

Result<std::int64_t> allocate_ticket_number(OpenOrdersContext& ctx);

}  // namespace velmora::open_orders

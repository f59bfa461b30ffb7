#pragma once

// What a duplicate in the open and held order tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::open_orders {

inline constexpr db::UniqueViolation kOpenOrdersUniqueViolations[] = {
    {"open_orders", "open_order_id", &errc::INVALID_INPUT, "open_order_id is a stored ticket"},
    {"held_orders", "held_order_id", &errc::INVALID_INPUT, "held_order_id is a held drop-off"},
};

}  // namespace velmora::open_orders

#pragma once

// What a duplicate in the cash tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::cash {

inline constexpr db::UniqueViolation kCashUniqueViolations[] = {
    {"cash_sessions", "tax_id, store_type, location_name, cash_register_id", &errc::CASH_SESSION_ALREADY_OPEN,
     "the cash register already has an open shift"},
    {"cash_registers", "tax_id, store_type, location_name, name", &errc::CASH_REGISTER_NAME_EXISTS,
     "a cash register with this name already exists"},
};

}  // namespace velmora::cash

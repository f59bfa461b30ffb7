#pragma once

// What a duplicate in the clients tables becomes; registered at start-up
// until the clients feature grows around it.

#include "database/unique_violations.hpp"

namespace velmora::clients {

inline constexpr db::UniqueViolation kClientsUniqueViolations[] = {
    {"clients", "tax_id, store_type, phone", &errc::CLIENT_PHONE_EXISTS, "client phone already exists"},
};

}  // namespace velmora::clients

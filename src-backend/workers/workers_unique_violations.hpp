#pragma once

// What a duplicate in the workers tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::workers {

inline constexpr db::UniqueViolation kWorkersUniqueViolations[] = {
    {"workers", "tax_id, store_type, account", &errc::INVALID_INPUT, "worker account already exists"},
};

}  // namespace velmora::workers

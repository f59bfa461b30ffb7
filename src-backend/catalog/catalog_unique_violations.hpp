#pragma once

// What a duplicate in the catalog tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::catalog {

inline constexpr db::UniqueViolation kCatalogUniqueViolations[] = {
    {"items", "tax_id, store_type, location_name, short_code", &errc::INVALID_INPUT, "short_code already exists"},
};

}  // namespace velmora::catalog

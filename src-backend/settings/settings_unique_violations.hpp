#pragma once

// What a duplicate in the settings tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::settings {

inline constexpr db::UniqueViolation kSettingsUniqueViolations[] = {
    {"store_locations", "tax_id, store_type, location_name", &errc::ALREADY_EXISTS, "location already exists"},
};

}  // namespace velmora::settings

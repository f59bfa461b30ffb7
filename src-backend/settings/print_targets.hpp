#pragma once

// Terminals that can serve as print targets: the active terminals of the
// caller's location, by terminal id.

#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

Result<std::vector<SettingsPrintTarget>> list_print_targets(crud::CrudContext& ctx, std::string_view location_name);

}  // namespace velmora::settings

#pragma once

// The natural case-insensitive collation.

#include <string_view>

namespace velmora::db {

inline constexpr const char* NATURAL_COLLATION_NAME = "VM_NATURAL_NOCASE";

// Case-insensitive comparison with digit runs compared by value; <0, 0, >0.
int compare_natural_nocase(std::string_view a, std::string_view b);

}  // namespace velmora::db

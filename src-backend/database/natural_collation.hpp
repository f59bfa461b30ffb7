#pragma once

// The natural case-insensitive collation.

#include <string>
#include <string_view>

namespace velmora::db {

inline constexpr const char* NATURAL_COLLATION_NAME = "VM_NATURAL_NOCASE";

// Case-insensitive comparison with digit runs compared by value; <0, 0, >0.
int compare_natural_nocase(std::string_view a, std::string_view b);

// The same order over texts lowered once beforehand: compare_natural_keys of
// two natural_nocase_key texts is compare_natural_nocase of the texts.
std::string natural_nocase_key(std::string_view text);
int compare_natural_keys(std::string_view a_key, std::string_view b_key);

}  // namespace velmora::db

#pragma once

// A positive whole-number setting read from the environment.

#include <cstdint>
#include <optional>

namespace velmora {

// The variable's value when it is a positive decimal number and nothing
// else; none when it is unset, zero, out of range or not a number.
std::optional<std::uint64_t> positive_environment_setting(const char* name);

}  // namespace velmora

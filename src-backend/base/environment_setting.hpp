#pragma once

// Whole-number settings read from the environment, each with the values it takes.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// A setting's variable and the values it takes: a decimal number from
// `least` to `most`.
struct WholeSetting {
  std::string_view name;
  std::uint64_t least = 1;
  std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
};

// The setting's value, none while its variable is unset. Anything else than
// decimal digits alone that make a number from `least` to `most` (a sign, a
// space, a fraction, a value past the bound) is refused with one line naming
// the variable, the value and what it takes.
TextResult<std::optional<std::uint64_t>> read_whole_setting(const WholeSetting& setting);

// The first refusal among `settings`; nothing when each is unset or taken.
TextResult<void> check_whole_settings(std::span<const WholeSetting> settings);

// The setting's value, `fallback` while unset. A refused value also gives
// `fallback`: the program refuses its start on one (check_whole_settings),
// so only code run without that check (unit tests) ever sees it here.
std::uint64_t whole_setting_or(const WholeSetting& setting, std::uint64_t fallback);

}  // namespace velmora

#pragma once

// Local wall-clock times without a time zone: arithmetic is plain second
// arithmetic on the calendar reading, as with a naive date-time.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::card_terminal {

using LocalTime = std::chrono::local_time<std::chrono::nanoseconds>;
using LocalClock = std::function<LocalTime()>;

// The current local wall-clock reading.
LocalTime local_now();

// strftime-style formatting of the whole seconds.
std::string format_local_time(LocalTime time, const char* format);

// Reads "YYYY-MM-DD HH:MM:SS" with an optional fraction ".f...".
std::optional<LocalTime> parse_local_time(std::string_view text);

}  // namespace velmora::card_terminal

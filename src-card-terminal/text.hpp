#pragma once

// Small text helpers of the bridge: character set conversion and Unicode
// white space (validation and trimming come from base/text.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::card_terminal {

// Every byte taken as one ISO-8859-1 character, written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Pieces between runs of Unicode white space joined by one blank.
std::string collapse_unicode_white_space(std::string_view text);

// ASCII-case-insensitive equality.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace velmora::card_terminal

#pragma once

// Small text helpers of the bridge: character set conversion and Unicode
// white space.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::card_terminal {

// Every byte taken as one ISO-8859-1 character, written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar).
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Leading and trailing Unicode white space removed (input is valid UTF-8).
std::string_view trim_unicode_white_space(std::string_view text);

// Pieces between runs of Unicode white space joined by one blank.
std::string collapse_unicode_white_space(std::string_view text);

// ASCII-case-insensitive equality.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace velmora::card_terminal

#pragma once

// Measuring, padding and wrapping texts in printer columns.

#include <string>
#include <string_view>
#include <vector>

// Measuring, padding and wrapping texts in printer columns.
namespace velmora::print {

// Keeps printable characters windows-1252 or GBK can encode; others, C0
// controls and DEL included, become "?".
std::string sanitize_thermal_text(std::string_view text);

// Columns of a text: 1 per character, 2 for a non-ASCII one outside windows-1252.
unsigned thermal_text_columns(std::string_view text);

// Spaces before (left) or after (right) the text up to `width` columns; never truncates.
std::string pad_thermal_left(std::string_view text, unsigned width);
std::string pad_thermal_right(std::string_view text, unsigned width);

// Word wrap keeping the leading spaces as the indent of every line.
std::vector<std::string> wrap_thermal_text(std::string_view text, unsigned first_width,
                                           unsigned next_width);

}  // namespace velmora::print

#pragma once

// ASCII fallbacks of file names and shared range-failure texts.

#include <string>
#include <string_view>

namespace velmora {

// Appends the ASCII fallback of a UTF-8 file name: letters, digits, "-", "."
// and "_" are kept, every other character becomes one "_".
void ascii_file_name_fallback(std::string_view name, std::string& out);

// The range failures of the money and decimal arithmetic.
std::string money_ratio_out_of_range();
std::string decimal_out_of_range();

}  // namespace velmora

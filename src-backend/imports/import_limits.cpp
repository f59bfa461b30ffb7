/*
 * Formats the message that names the row and column of an over-long cell.
 */
#include "imports/import_limits.hpp"

#include <fmt/format.h>

namespace velmora::imports {

std::string import_cell_too_long(std::uint64_t row, std::uint64_t column) {
  return fmt::format("import row {} column {} holds more than 32 KiB", row, column);
}

}  // namespace velmora::imports

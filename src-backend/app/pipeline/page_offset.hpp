#pragma once

// The offset of a requested page. Query records of plain routes are read by
// json::decode_input_value (base/json_query.hpp).

#include <cstdint>

#include "base/error.hpp"

namespace velmora::app {

// Rows to skip for a page counted from 1; INVALID_INPUT when page or size is
// below 1 or the offset does not fit in 64 bits.
Result<std::uint64_t> checked_page_offset(std::int64_t page, std::int64_t page_size);

}  // namespace velmora::app

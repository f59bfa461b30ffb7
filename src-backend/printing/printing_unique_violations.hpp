#pragma once

// What a duplicate in the printing tables becomes.

#include "database/unique_violations.hpp"

namespace velmora::printing {

inline constexpr db::UniqueViolation kPrintingUniqueViolations[] = {
    {"printers", "tax_id, store_type, location_name, execution_terminal_id, connection", &errc::ALREADY_EXISTS,
     "printer connection already exists"},
};

}  // namespace velmora::printing

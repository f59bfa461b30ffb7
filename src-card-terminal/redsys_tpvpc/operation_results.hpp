#pragma once

// The verdict on a charge or refund from the export's result and its reply.

#include <cstdint>
#include <string>
#include <string_view>

#include "src-card-terminal/protocol_types.hpp"

namespace velmora::card_terminal::redsys_tpvpc {

// Reply text is UTF-8 (already converted from the library's ISO-8859-1).
// "no_response" means the outcome is open and must be verified by query.
TerminalOutcome interpret_operation_result(const CardTerminalRequest& request, std::int32_t result,
                                           std::string_view reply);

// Spanish decline text for a response code, or nothing when not listed.
std::optional<std::string_view> response_code_text(std::string_view code);

}  // namespace velmora::card_terminal::redsys_tpvpc

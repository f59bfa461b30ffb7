#pragma once

// The text of one answer line (without its line end).

#include <string>

#include "src-card-terminal/protocol_types.hpp"

namespace velmora::card_terminal {

// Compact JSON object: `outcome` first, then the outcome's members in
// declared order; absent optional texts as null.
std::string answer_text(const TerminalOutcome& outcome);

}  // namespace velmora::card_terminal

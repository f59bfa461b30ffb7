#pragma once

// Decoding of one request line.

#include <string_view>

#include "base/error.hpp"
#include "src-card-terminal/protocol_types.hpp"

namespace velmora::card_terminal {

// The request of one line (line end removed), or the diagnostic text of
// the first fault found.
TextResult<CardTerminalRequest> parse_card_terminal_request(std::string_view line);

}  // namespace velmora::card_terminal

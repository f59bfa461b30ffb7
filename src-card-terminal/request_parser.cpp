#include "src-card-terminal/request_parser.hpp"

#include "src-card-terminal/protocol_json.hpp"

namespace velmora::card_terminal {

TextResult<CardTerminalRequest> parse_card_terminal_request(std::string_view line) {
  return json::decode_text<CardTerminalRequest>(line);
}

}  // namespace velmora::card_terminal

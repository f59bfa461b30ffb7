#include "src-card-terminal/request_parser.hpp"

namespace velmora::card_terminal {

TextResult<CardTerminalRequest> parse_card_terminal_request(std::string_view) {
  return std::string("request reader not built yet");
}

}  // namespace velmora::card_terminal

#include "src-card-terminal/request_parser.hpp"

#include "src-card-terminal/protocol_json.hpp"

namespace velmora::card_terminal {

TextResult<CardTerminalRequest> parse_card_terminal_request(std::string_view line) {
  // Tagged by `op`: the members are read as held back.
  return json::decode_text<CardTerminalRequest>(line, json::Source::Buffered);
}

}  // namespace velmora::card_terminal

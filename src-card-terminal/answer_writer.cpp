#include "src-card-terminal/answer_writer.hpp"

#include "base/json_writer.hpp"
#include "src-card-terminal/protocol_json.hpp"

namespace velmora::card_terminal {

std::string answer_text(const TerminalOutcome& outcome) {
  return json::write_ordered(json::encode(outcome));
}

}  // namespace velmora::card_terminal

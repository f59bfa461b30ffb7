/*
 * Returns a copy of an action's answer in which a top-level api_key becomes null for the two
 * listed actions; answers of other actions pass through unchanged.
 */
#include "app/pipeline/journal_redaction.hpp"

#include <array>

namespace velmora::app {

boost::json::value journal_answer(std::string_view action_id, const boost::json::value& output) {
  static constexpr std::array<std::string_view, 2> kKeyedAnswers{"terminals/create", "terminals/unbind"};
  boost::json::value kept = output;
  for (std::string_view id : kKeyedAnswers) {
    if (id != action_id) continue;
    if (auto* object = kept.if_object(); object && object->contains("api_key")) (*object)["api_key"] = nullptr;
  }
  return kept;
}

}  // namespace velmora::app

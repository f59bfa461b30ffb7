#pragma once

// What the journal of recorded writes keeps of an answer: secrets that only
// the first answer may carry (a terminal's API key) are replaced by null.

#include <boost/json/value.hpp>

#include <string_view>

namespace velmora::app {

boost::json::value journal_answer(std::string_view action_id, const boost::json::value& output);

}  // namespace velmora::app

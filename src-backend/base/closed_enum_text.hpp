#pragma once

// Wire text of a closed-set enumeration through its JSON conversion.

#include <stdexcept>
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

namespace velmora {

// Wire text of a closed-set enumeration whose JSON form is a string.
// Throws std::logic_error when the JSON form is not a string.
template <class E>
std::string closed_enum_text(const E& value) {
  boost::json::value json = boost::json::value_from(value);
  if (!json.is_string())
    throw std::logic_error("a closed-set enum serializes to a string: " + boost::json::serialize(json));
  return std::string(json.get_string());
}

}  // namespace velmora

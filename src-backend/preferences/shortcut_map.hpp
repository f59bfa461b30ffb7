#pragma once

// The terminal setting home_shortcut_map: keyboard shortcuts of the home and
// tender screens. Refusals are plain messages.

#include <set>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.hpp"

namespace velmora::preferences {

std::span<const std::string_view> home_shortcut_actions();
std::span<const std::string_view> tender_shortcut_actions();

// Whether a text is an allowed shortcut key ("F5", "Ctrl+K", "Alt+€", "/").
bool is_allowed_shortcut_key(std::string_view text);

// The whole text as a JSON object.
TextResult<boost::json::object> parse_home_shortcut_map_object(std::string_view text);

// The actions present in a section (members visited in byte order of names).
TextResult<std::set<std::string, std::less<>>> check_shortcut_section(const boost::json::value& section,
                                                                      std::string_view section_name,
                                                                      std::span<const std::string_view> allowed);

// The text itself, unchanged, when it is a valid map.
TextResult<std::string> validate_home_shortcut_map(std::string_view text);

// The valid map rewritten compact with members in byte order at every level.
TextResult<std::string> normalize_home_shortcut_map(std::string_view text);

}  // namespace velmora::preferences

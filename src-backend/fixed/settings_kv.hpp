#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "fixed/error.hpp"

namespace velmora::settings_kv {

using SettingsMap = std::map<std::string, std::string, std::less<>>;

// Canonical text of a setting value, or a failure text.
using Canonicalizer = std::function<TextResult<std::string>(std::string_view key, std::string_view value)>;

// Resolves one scope's stored values against its defaults, in ascending key
// order: each default must be canonical ("default {key} is not canonical");
// a stored value becomes its canonical text, or the default with a warning
// when refused; stored keys without a default are dropped. Each resolved pair
// goes to the sink; the first failure ends the loop.
TextResult<void> resolve_stored_settings(const SettingsMap& defaults, const SettingsMap& stored,
                                         const Canonicalizer& canonicalize,
                                         const std::function<void(std::string key, std::string value)>& sink);

// The resolved pairs as a map, or the failure text.
TextResult<SettingsMap> resolve_settings_with_defaults(const SettingsMap& defaults, const SettingsMap& stored,
                                                       const Canonicalizer& canonicalize);

}  // namespace velmora::settings_kv

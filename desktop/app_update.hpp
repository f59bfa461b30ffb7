#pragma once

// Self-update from the signed feed: the endpoint rule, the version rule,
// manifests per version, download with progress events, verification.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// The one endpoint, or with a version the URL of "velmora_pos-<V>.json"
// in the same folder.
TextResult<std::string> resolve_updater_endpoint(const boost::json::value& endpoints,
                                                 const std::optional<std::string>& version);
// The trimmed x.y.z text, or "target_version must use numeric x.y.z semantic versioning".
TextResult<std::string> validate_target_version(std::string_view text);
// Semantic order of two x.y.z texts; none when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace velmora::desktop

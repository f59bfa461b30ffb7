#pragma once

// The avatar keys a worker may carry, from the built-in manifest.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.hpp"

namespace velmora::workers {

// The built-in manifest text (JSON, two-space indentation).
std::string_view worker_avatar_manifest_text();

// Every key of every group; built once, on first use.
const std::unordered_set<std::string>& worker_avatar_key_set();

// No key passes as no key; a key of the manifest gives a copy of it; any
// other text is INVALID_INPUT "invalid avatar_key".
Result<std::optional<std::string>> validate_avatar_key(const std::optional<std::string>& key);

}  // namespace velmora::workers

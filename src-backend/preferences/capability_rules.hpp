#pragma once

// The built-in capability configuration and the rules on a list of
// capability keys. Rule failures are plain messages; callers choose the code
// (INVALID_INPUT for a submitted list, RUNTIME_STATE_INVALID for a stored one).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "base/json_map_codec.hpp"

namespace velmora::preferences {

struct CapabilityPolicyDefinition {
  std::string capability_key;
  std::vector<std::string> required_capabilities;
  bool is_locked = false;
};
VELMORA_JSON_RECORD(CapabilityPolicyDefinition, (), (capability_key, required_capabilities, is_locked))

struct CapabilityConfiguration {
  std::vector<CapabilityPolicyDefinition> capabilities;
  std::map<std::string, std::vector<std::string>> default_enabled_capabilities_by_store_type;
};
VELMORA_JSON_RECORD(CapabilityConfiguration, (), (capabilities, default_enabled_capabilities_by_store_type))

// The document built into the program.
std::string_view builtin_capability_configuration_text();

// Strict read of a configuration document; "invalid capability configuration: {reader text}".
TextResult<CapabilityConfiguration> read_capability_configuration(std::string_view text);

// The process-wide configuration, read from the built-in document on first
// successful use (a failed read is not kept).
TextResult<const CapabilityConfiguration*> capability_configuration();

// A normalised list and its canonical text.
struct EnabledCapabilities {
  std::vector<std::string> keys;
  std::string canonical_text;
};

// Trimmed keys, no duplicates, all defined, locked ones present, requirements met.
TextResult<std::vector<std::string>> normalize_capability_keys(const CapabilityConfiguration& config,
                                                               const std::vector<std::string>& keys);
TextResult<std::vector<std::string>> normalize_capability_keys(const std::vector<std::string>& keys);

// Compact JSON array of the texts, unchanged; no checks.
std::string capability_keys_json(const std::vector<std::string>& keys);

// A JSON array of strings, normalised.
TextResult<EnabledCapabilities> parse_enabled_capabilities(const CapabilityConfiguration& config,
                                                           std::string_view text);
TextResult<EnabledCapabilities> parse_enabled_capabilities(std::string_view text);

// A stored value: present, valid and byte for byte canonical.
TextResult<std::vector<std::string>> validate_stored_enabled_capabilities(const CapabilityConfiguration& config,
                                                                          std::optional<std::string_view> value);
TextResult<std::vector<std::string>> validate_stored_enabled_capabilities(std::optional<std::string_view> value);

// Canonical text of the store type's default list (store type trimmed, lower-cased).
TextResult<std::string> default_enabled_capabilities(std::string_view store_type);

TextResult<bool> is_known_capability(std::string_view key);

// CAPABILITY_DISABLED "capability is disabled: {key}" unless the key is in the list.
Result<void> ensure_capability_enabled(const std::vector<std::string>& enabled, std::string_view key);

}  // namespace velmora::preferences

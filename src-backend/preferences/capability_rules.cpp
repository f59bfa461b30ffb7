/*
 * Reads a fixed JSON document of capabilities once per process and applies its rules to lists of
 * capability keys. Text from outside is parsed, each key is trimmed and checked against the
 * document, and the accepted list is written back as compact JSON, which is the canonical form.
 * Checking a stored value repeats that path and compares the bytes, and the defaults for a store
 * type pass through the same rules. The overloads without a configuration argument load the shared
 * one first and fail with its message if it cannot be read.
 */
#include "preferences/capability_rules.hpp"

#include <atomic>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::preferences {

namespace {

// Entry order matters: when several locked capabilities are missing, the first one here is the one
// reported, so an empty list names "catalog". Every key required here is itself locked, and a
// default list must hold all locked keys or asking for the defaults fails.
constexpr std::string_view kConfigurationDocument = R"json(
{
  "capabilities": [
    {
      "capability_key": "catalog",
      "required_capabilities": [],
      "is_locked": true
    },
    {
      "capability_key": "clients",
      "required_capabilities": [],
      "is_locked": true
    },
    {
      "capability_key": "product_management",
      "required_capabilities": [
        "catalog"
      ],
      "is_locked": false
    },
    {
      "capability_key": "orders",
      "required_capabilities": [
        "catalog",
        "clients"
      ],
      "is_locked": true
    },
    {
      "capability_key": "administration",
      "required_capabilities": [
        "settings"
      ],
      "is_locked": true
    },
    {
      "capability_key": "printing",
      "required_capabilities": [
        "settings"
      ],
      "is_locked": true
    },
    {
      "capability_key": "report",
      "required_capabilities": [
        "orders"
      ],
      "is_locked": true
    },
    {
      "capability_key": "settings",
      "required_capabilities": [],
      "is_locked": true
    },
    {
      "capability_key": "workers",
      "required_capabilities": [],
      "is_locked": true
    },
    {
      "capability_key": "ticket_status",
      "required_capabilities": [
        "orders"
      ],
      "is_locked": false
    },
    {
      "capability_key": "garment_photos",
      "required_capabilities": [
        "orders"
      ],
      "is_locked": false
    },
    {
      "capability_key": "cash_management",
      "required_capabilities": [
        "orders",
        "printing"
      ],
      "is_locked": false
    },
    {
      "capability_key": "home_delivery",
      "required_capabilities": [
        "orders"
      ],
      "is_locked": false
    }
  ],
  "default_enabled_capabilities_by_store_type": {
    "laundry": [
      "catalog",
      "clients",
      "workers",
      "report",
      "settings",
      "orders",
      "product_management",
      "printing",
      "administration",
      "ticket_status",
      "garment_photos",
      "cash_management",
      "home_delivery"
    ]
  }
}
)json";

// Exact, case-sensitive match. The pointer refers into the given configuration, so it is valid
// only while that object lives unchanged; null means the key is not defined.
const CapabilityPolicyDefinition* find_definition(const CapabilityConfiguration& config, std::string_view key) {
  for (const auto& def : config.capabilities) {
    if (def.capability_key == key) return &def;
  }
  return nullptr;
}

// Null until a read succeeds. Once set it is not replaced, so pointers handed out stay valid.
std::atomic<const CapabilityConfiguration*> g_configuration{nullptr};

}  // namespace

// The raw literal starts with a line break right after its opening delimiter; dropping one
// character makes the text begin at the brace.
std::string_view builtin_capability_configuration_text() { return kConfigurationDocument.substr(1); }

TextResult<CapabilityConfiguration> read_capability_configuration(std::string_view text) {
  auto config = json::decode_text<CapabilityConfiguration>(text);
  if (!config) return Failure{"invalid capability configuration: " + config.error()};
  return std::move(*config);
}

// Threads arriving together may each parse the document, but one exchange succeeds and the others
// return the winner's pointer, which the failed exchange writes into expected. A failed read
// leaves the slot null, so the next call tries again.
TextResult<const CapabilityConfiguration*> capability_configuration() {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished object behind it.
  if (const auto* loaded = g_configuration.load(std::memory_order_acquire)) return loaded;
  VELMORA_ASSIGN_OR_RETURN(auto config, read_capability_configuration(builtin_capability_configuration_text()));
  auto fresh = std::make_unique<CapabilityConfiguration>(std::move(config));
  const CapabilityConfiguration* expected = nullptr;
  // The slot lives as long as the process; the copy of a thread that lost the race is dropped.
  if (g_configuration.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
  if (expected == nullptr) return Failure{std::string("failed to load capability configuration")};
  return expected;
}

// Keeps the submitted order. Key faults are reported before rule faults: "catalog, orders, orders"
// is refused as a duplicate even though other locked keys are missing too.
TextResult<std::vector<std::string>> normalize_capability_keys(const CapabilityConfiguration& config,
                                                               const std::vector<std::string>& keys) {
  std::vector<std::string> accepted;
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : keys) {
    // Trimming comes before the duplicate test, so "catalog" and " catalog " count as the same
    // key.
    std::string key(trim_white_space(raw));
    if (key.empty()) return Failure{std::string("enabled_capabilities must not contain empty capability keys")};
    if (seen.contains(key)) return Failure{"enabled_capabilities contains duplicate capability key: " + key};
    if (!find_definition(config, key)) return Failure{"unknown capability: " + key};
    seen.insert(key);
    accepted.push_back(std::move(key));
  }
  for (const auto& def : config.capabilities) {
    if (def.is_locked && !seen.contains(def.capability_key))
      return Failure{"locked capability must stay enabled: " + def.capability_key};
  }
  // Runs after seen is complete, so a key may stand before the one it requires. Only direct
  // requirements are looked up, yet chains are covered because each accepted key is checked in
  // turn. The lookup cannot give null here, since the first loop refused undefined keys.
  for (const auto& key : accepted) {
    for (const auto& required : find_definition(config, key)->required_capabilities) {
      if (!seen.contains(required)) return Failure{fmt::format("capability {} requires {}", key, required)};
    }
  }
  return accepted;
}

TextResult<std::vector<std::string>> normalize_capability_keys(const std::vector<std::string>& keys) {
  VELMORA_ASSIGN_OR_RETURN(const auto* config, capability_configuration());
  return normalize_capability_keys(*config, keys);
}

std::string capability_keys_json(const std::vector<std::string>& keys) {
  boost::json::array array;
  for (const auto& key : keys) array.emplace_back(key);
  return json::write_ordered(array);
}

// Element faults are found before any list rule runs, so a number after a repeated key is reported
// as a non-string, not as a duplicate.
TextResult<EnabledCapabilities> parse_enabled_capabilities(const CapabilityConfiguration& config,
                                                           std::string_view text) {
  json::Reader reader(text);
  boost::json::value value;
  // The end check refuses text that follows a complete JSON value.
  if (!reader.read_any(value) || !reader.end_document())
    return Failure{std::string("enabled_capabilities must be valid JSON")};
  if (!value.is_array()) return Failure{std::string("enabled_capabilities must be a JSON array")};
  std::vector<std::string> keys;
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) return Failure{std::string("enabled_capabilities must be an array of strings")};
    std::string_view key = trim_white_space(std::string_view(element.get_string()));
    if (key.empty()) return Failure{std::string("enabled_capabilities must not contain empty capability keys")};
    keys.emplace_back(key);
  }
  VELMORA_ASSIGN_OR_RETURN(auto normalized, normalize_capability_keys(config, keys));
  // Must be built before the next line moves the keys out.
  std::string canonical = capability_keys_json(normalized);
  return EnabledCapabilities{std::move(normalized), std::move(canonical)};
}

TextResult<EnabledCapabilities> parse_enabled_capabilities(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(const auto* config, capability_configuration());
  return parse_enabled_capabilities(*config, text);
}

// Canonical covers spelling, not order: the keys may be stored in any order, but a space after a
// comma or an escaped letter makes the bytes differ and the value is refused.
TextResult<std::vector<std::string>> validate_stored_enabled_capabilities(const CapabilityConfiguration& config,
                                                                          std::optional<std::string_view> value) {
  if (!value) return Failure{std::string("enabled_capabilities is required")};
  VELMORA_ASSIGN_OR_RETURN(auto parsed, parse_enabled_capabilities(config, *value));
  if (parsed.canonical_text != *value) return Failure{std::string("enabled_capabilities is not canonical")};
  return std::move(parsed.keys);
}

TextResult<std::vector<std::string>> validate_stored_enabled_capabilities(std::optional<std::string_view> value) {
  VELMORA_ASSIGN_OR_RETURN(const auto* config, capability_configuration());
  return validate_stored_enabled_capabilities(*config, value);
}

// For "  LAUNDRY " the lookup key is "laundry"; an unsupported type is echoed in the message in
// that normalised form.
TextResult<std::string> default_enabled_capabilities(std::string_view store_type) {
  VELMORA_ASSIGN_OR_RETURN(const auto* config, capability_configuration());
  const std::string normalized = trim_lowercase(store_type);
  auto it = config->default_enabled_capabilities_by_store_type.find(normalized);
  if (it == config->default_enabled_capabilities_by_store_type.end())
    return Failure{"unsupported store_type for capability defaults: " + normalized};
  VELMORA_ASSIGN_OR_RETURN(auto keys, normalize_capability_keys(*config, it->second));
  return capability_keys_json(keys);
}

// False means the key is undefined, while a failure means the configuration could not be loaded.
// The key is not trimmed.
TextResult<bool> is_known_capability(std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(const auto* config, capability_configuration());
  return find_definition(*config, key) != nullptr;
}

// Looks only at the given list, so an undefined key gives the same error as a disabled one.
Result<void> ensure_capability_enabled(const std::vector<std::string>& enabled, std::string_view key) {
  for (const auto& e : enabled) {
    if (e == key) return {};
  }
  return new_app_error(errc::CAPABILITY_DISABLED, fmt::format("capability is disabled: {}", key));
}

}  // namespace velmora::preferences

#pragma once

// The tenant's enabled capabilities (global setting "enabled_capabilities"):
// read and validated on every use, the gate features call before their work,
// and the capability actions' records and operations.

#include <string>
#include <string_view>
#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/worker_role.hpp"

namespace velmora::preferences {

inline constexpr std::string_view kEnabledCapabilitiesKey = "enabled_capabilities";

struct SettingsEmptyInput {};
VELMORA_JSON_RECORD(SettingsEmptyInput, (), ())

struct SettingsCapabilitiesUpdateInput {
  std::vector<std::string> enabled_capabilities;
};
VELMORA_JSON_RECORD_NAMED(SettingsCapabilitiesUpdateInput, "Input", "SettingsCapabilitiesUpdateInput", (), (enabled_capabilities))

struct SettingsCapabilitiesOutput {
  std::vector<std::string> enabled_capabilities;
};
VELMORA_JSON_RECORD(SettingsCapabilitiesOutput, (), (enabled_capabilities))

// The stored keys in stored order; a missing or invalid stored value is
// RUNTIME_STATE_INVALID with the rule's message as detail.
Result<std::vector<std::string>> read_enabled_capabilities(crud::CrudContext& ctx);

// CAPABILITY_DISABLED "capability is disabled: {key}" unless the key is enabled.
Result<void> require_capability(crud::CrudContext& ctx, std::string_view key);

// settings/capabilities_read.
Result<SettingsCapabilitiesOutput> capabilities_read(crud::CrudContext& ctx, const SettingsEmptyInput& input);

// settings/capabilities_update (ADMIN only, by the action table): a list
// refused by the rules is INVALID_INPUT with the rule's message; the
// canonical text is saved and the normalised list answered.
Result<SettingsCapabilitiesOutput> update_enabled_capabilities(crud::CrudContext& ctx,
                                                               const SettingsCapabilitiesUpdateInput& input);

}  // namespace velmora::preferences

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::preferences::SettingsCapabilitiesOutput)
VELMORA_JSON_COMPILED(velmora::preferences::SettingsCapabilitiesUpdateInput)
VELMORA_JSON_COMPILED(velmora::preferences::SettingsEmptyInput)

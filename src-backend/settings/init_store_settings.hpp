#pragma once

// The store settings that the shop initialisation body carries: the region
// and the invoice issuer of the first location.

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "shop/settings_kv.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

// The body's store keys checked by their owners' validators; the refusal
// text of the first refused key otherwise.
TextResult<SettingMap> validate_init_store_settings(const InitBody& body);

// The validated keys over the location's freshly seeded defaults, through
// the store settings update with its cross-key rules (the region's catalog
// language among them).
Result<void> apply_init_store_settings(crud::CrudContext& ctx, const db::TerminalContext& scope, SettingMap patch);

}  // namespace velmora::settings

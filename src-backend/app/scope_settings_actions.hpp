#pragma once

namespace velmora::app {

// settings/store_read, settings/store_update, settings/global_read, settings/global_update.
void register_scope_settings_actions();

}  // namespace velmora::app

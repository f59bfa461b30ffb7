#pragma once

namespace velmora::app {

// Registers the handlers of the location, terminal and print-target actions.
void register_settings_actions();

}  // namespace velmora::app

#pragma once

// Registers the actions of the preferences feature: capabilities and
// navigation visibility.

namespace velmora::app {

void register_preferences_actions();

}  // namespace velmora::app

#pragma once

// Registers the actions of the settings feature: locations, terminals,
// print targets and the terminal, card-terminal, store and global settings.

namespace velmora::app {

void register_settings_actions();

}  // namespace velmora::app

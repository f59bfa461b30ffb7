#pragma once

namespace velmora::app {

// Registers the handlers of the terminal settings and card-terminal actions.
void register_terminal_settings_actions();

}  // namespace velmora::app

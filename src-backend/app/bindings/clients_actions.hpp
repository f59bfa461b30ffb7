#pragma once

// Registers the handlers of the clients/* actions.

namespace velmora::app {

void register_clients_actions();

}  // namespace velmora::app

#pragma once

// Registers the handlers of the open_orders/* actions built so far.

namespace velmora::app {

void register_open_orders_actions();

}  // namespace velmora::app

#pragma once

// Registers the handlers of the orders/* actions built so far.

namespace velmora::app {

void register_orders_actions();

}  // namespace velmora::app

#pragma once

// Registers the handlers of the open_orders/* actions built so far; the held
// drop-offs and garment photos register in garment_photo_actions.

namespace velmora::app {

void register_open_orders_actions();

}  // namespace velmora::app

#pragma once

// Registers the handlers of the held drop-offs and garment photos:
// held_orders/*, open_orders/photos and open_orders/delete_photo.

namespace velmora::app {

void register_garment_photo_actions();

}  // namespace velmora::app

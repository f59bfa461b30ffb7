#pragma once

// Registers the handlers of the open_orders/* actions built so far, and
// those of the held drop-offs and garment photos.

namespace velmora::app {

void register_open_orders_actions();

// open_orders/photos, open_orders/delete_photo and held_orders/* (app/bindings/garment_photo_actions.cpp).
void register_garment_photo_actions();

}  // namespace velmora::app

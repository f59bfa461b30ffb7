/*
 * Binds the held-order and photo actions to their handlers through two binders, which build the
 * handler's context from the request's. The photo binder also turns the files a handler marked as
 * removed into an effect for after the commit.
 */
#include "app/bindings/garment_photo_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "open_orders/garment_photos.hpp"
#include "open_orders/held_orders.hpp"

namespace velmora::app {

namespace oo = open_orders;

void register_garment_photo_actions() {
  ActionBinder<oo::OpenOrdersContext> held([](HandlerContext& hc) { return oo::OpenOrdersContext{hc.crud}; });
  held("held_orders/list", &oo::list_held_orders);
  held("held_orders/create", &oo::create_held_order);
  held("held_orders/take", &oo::take_held_order);
  held("held_orders/delete", &oo::delete_held_orders);

  ActionBinder<oo::GarmentPhotoContext> photos(
      [](HandlerContext& hc) { return oo::GarmentPhotoContext{oo::OpenOrdersContext{hc.crud}, {}}; },
      [](oo::GarmentPhotoContext& ctx) {
        std::vector<AfterCommitEffect> effects;
        // Waiting for the commit keeps the files when the deletion is rolled back.
        if (!ctx.removed_photo_files.empty()) effects.push_back(RemoveGarmentPhotoFiles{ctx.removed_photo_files});
        return effects;
      });
  photos("open_orders/photos", &oo::list_ticket_photos);
  photos("open_orders/delete_photo", &oo::delete_garment_photo);
}

}  // namespace velmora::app

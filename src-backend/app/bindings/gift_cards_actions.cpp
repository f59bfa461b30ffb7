/*
 * Binds the gift card actions to handlers sharing one kind of context. Its delivery member is
 * filled from the application before the handler runs and turned into print effects afterwards.
 */
#include "app/bindings/gift_cards_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/printing_actions.hpp"
#include "gift_cards/gift_card_actions.hpp"
#include "gift_cards/gift_card_search.hpp"
#include "gift_cards/gift_card_voucher.hpp"

namespace velmora::app {

void register_gift_cards_actions() {
  namespace g = velmora::gift_cards;
  ActionBinder<g::GiftCardsContext> bind(
      [](HandlerContext& hc) {
        g::GiftCardsContext ctx{hc.crud};
        // Set for all five actions, since they share this binder; print_effects later reads the
        // same member.
        ctx.delivery = print_delivery(hc.app);
        return ctx;
      },
      [](g::GiftCardsContext& ctx) { return print_effects(ctx.delivery); });
  bind("gift_cards/search", &g::run_gift_cards_search);
  bind("gift_cards/create", &g::run_gift_cards_create);
  bind("gift_cards/cancel", &g::run_gift_cards_cancel);
  bind("gift_cards/validate", &g::run_gift_card_validate);
  bind("gift_cards/print", &g::print_gift_card);
}

}  // namespace velmora::app

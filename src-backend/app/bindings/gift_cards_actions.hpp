#pragma once

// Registers the handlers of the gift_cards/* actions.

namespace velmora::app {

void register_gift_cards_actions();

}  // namespace velmora::app

#pragma once

// Registers the handlers of the printers/* actions and cash_drawer/open, and
// turns the prints an action queued into its after-commit effects.

#include <vector>

#include "app/state/after_commit_effects.hpp"
#include "app/state/app_state_reads.hpp"
#include "printing/print_routing.hpp"

namespace velmora::app {

// One QueuePrintTask per queued print, in the order queued.
std::vector<AfterCommitEffect> print_effects(printing::PrintDelivery& delivery);

void register_printing_actions();

}  // namespace velmora::app

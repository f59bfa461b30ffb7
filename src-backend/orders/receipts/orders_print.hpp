#pragma once

// How an orders operation hands over a print command: executed by the
// requesting terminal, or queued for the target terminal after the commit.

#include <string_view>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "print/print_command.hpp"
#include "printing/print_routing.hpp"

namespace velmora::orders {

// Routing errors pass unchanged and queue nothing.
inline Result<print::PrintExecution> dispatch_orders_print(printing::PrintDelivery& delivery,
                                                           const TerminalContext& requester,
                                                           std::string_view target_terminal_id,
                                                           print::PrintCommand command) {
  return printing::deliver_print_command(delivery, requester.terminal_id, target_terminal_id, std::move(command));
}

}  // namespace velmora::orders

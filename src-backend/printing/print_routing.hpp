#pragma once

// Where a print command runs: on the requesting terminal, or queued for the
// terminal that drives the printer once the action has committed.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "print/print_command.hpp"
#include "printing/print_hub.hpp"

namespace velmora::printing {

struct ExecuteHere {
  print::PrintCommand command;
};
struct QueueForTerminal {
  std::string terminal_id;
  print::PrintCommand command;
};
using PrintRoute = std::variant<ExecuteHere, QueueForTerminal>;

// A raw command for the system dialog: INVALID_INPUT "system dialogs do not
// accept raw device commands". The requester itself: execute here. A
// connected target with room in its queue: queue for it. Otherwise
// REMOTE_PRINT_TARGET_UNAVAILABLE. Never enqueues.
Result<PrintRoute> route_print_command(PrintHub& hub, std::string_view requesting_terminal_id,
                                       std::string_view target_terminal_id, print::PrintCommand command);

// A print queued by an action, handed to the hub only after its commit.
struct PendingPrint {
  std::string terminal_id;
  print::PrintCommand command;
};

// What a print operation needs beside the database: the hub and the prints
// its action queues. Features embed one in their context; the action's
// after-commit effects take `pending`.
struct PrintDelivery {
  PrintHub* hub = nullptr;
  std::vector<PendingPrint> pending;
};

// Routes the command and gives the action's answer: "execute" with the
// command, or "queued" with the command recorded in `delivery.pending`.
Result<print::PrintExecution> deliver_print_command(PrintDelivery& delivery, std::string_view requesting_terminal_id,
                                                    std::string_view target_terminal_id, print::PrintCommand command);

}  // namespace velmora::printing

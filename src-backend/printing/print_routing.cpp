#include "printing/print_routing.hpp"

namespace velmora::printing {

Result<PrintRoute> route_print_command(PrintHub& hub, std::string_view requesting_terminal_id,
                                       std::string_view target_terminal_id, print::PrintCommand command) {
  if (const auto* raw = std::get_if<print::RawPrintCommand>(&command.value)) {
    if (std::holds_alternative<print::SystemDialogConnection>(raw->connection.value)) {
      return new_app_error(errc::INVALID_INPUT, "system dialogs do not accept raw device commands");
    }
  }
  if (target_terminal_id == requesting_terminal_id) return PrintRoute{ExecuteHere{std::move(command)}};
  if (!is_print_terminal_connected(hub, target_terminal_id)) {
    return new_app_error(errc::REMOTE_PRINT_TARGET_UNAVAILABLE,
                         "target terminal is not connected with controlled print capability");
  }
  if (queued_print_task_count(hub, target_terminal_id) >= kPrintQueueLimit) {
    return new_app_error(errc::REMOTE_PRINT_TARGET_UNAVAILABLE, "target terminal print queue is full");
  }
  return PrintRoute{QueueForTerminal{std::string(target_terminal_id), std::move(command)}};
}

Result<print::PrintExecution> deliver_print_command(PrintDelivery& delivery, std::string_view requesting_terminal_id,
                                                    std::string_view target_terminal_id, print::PrintCommand command) {
  if (!delivery.hub) return new_app_error(errc::RUNTIME_STATE_INVALID, "print hub is not available");
  VELMORA_ASSIGN_OR_RETURN(auto route, route_print_command(*delivery.hub, requesting_terminal_id, target_terminal_id,
                                                           std::move(command)));
  if (auto* here = std::get_if<ExecuteHere>(&route)) {
    return print::PrintExecution{print::ExecutePrint{std::move(here->command)}};
  }
  auto& queued = std::get<QueueForTerminal>(route);
  delivery.pending.push_back(PendingPrint{std::move(queued.terminal_id), std::move(queued.command)});
  return print::PrintExecution{print::QueuedPrint{}};
}

}  // namespace velmora::printing

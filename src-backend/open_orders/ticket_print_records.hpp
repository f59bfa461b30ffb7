#pragma once

// Wire records of open_orders/print: what to print of a ticket and the
// print answers.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json_codec.hpp"
#include "print/print_command.hpp"

namespace velmora::open_orders {

struct TicketPrintTicket {};
VELMORA_JSON_RECORD(TicketPrintTicket, (), ())
struct TicketPrintLabels {};
VELMORA_JSON_RECORD(TicketPrintLabels, (), ())
struct TicketPrintLabel {
  std::uint32_t number = 0;
};
VELMORA_JSON_RECORD(TicketPrintLabel, (), (number))
struct TicketPrintDropOff {
  bool should_print = false;
};
VELMORA_JSON_RECORD(TicketPrintDropOff, (), (should_print))

// "kind": the ticket copies, every label in the store, one label, or what a
// drop-off prints.
struct TicketPrintContent {
  std::variant<TicketPrintTicket, TicketPrintLabels, TicketPrintLabel, TicketPrintDropOff> value;
};
VELMORA_JSON_TAGGED(TicketPrintContent, "kind", "ticket", "labels", "label", "drop_off")

struct OpenOrdersPrintInput {
  std::string open_order_id;
  TicketPrintContent content;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersPrintInput, "Input", "OpenOrdersPrintInput", (), (open_order_id, content))

struct OpenOrdersPrintOutput {
  std::vector<print::PrintExecution> prints;
};
VELMORA_JSON_RECORD(OpenOrdersPrintOutput, (), (prints))

}  // namespace velmora::open_orders

VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPrintInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPrintOutput)

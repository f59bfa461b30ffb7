#pragma once

// open_orders/print: a ticket's copies on the receipt printer and its
// garment labels on the label printer, routed to the terminals that drive them.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/ticket_print_records.hpp"
#include "printing/print_routing.hpp"
#include "shop/caller.hpp"

namespace velmora::orders {
struct GarmentLabelData;
struct TicketReceiptData;
}  // namespace velmora::orders

namespace velmora::open_orders {

struct ProjectedTicket;

struct TicketPrintContext {
  OpenOrdersContext tickets;
  printing::PrintDelivery delivery;
};

// The ticket as its copies print it; `terms` is the store's ticket_terms.
Result<orders::TicketReceiptData> ticket_receipt_data(const ProjectedTicket& ticket, const std::string& terms);

// The labels of the in-store lines: every number of each line when one label
// is asked for, else the numbers of the pieces still in the store.
orders::GarmentLabelData garment_label_data(const ProjectedTicket& ticket, bool one_label);

// TICKET_NOT_FOUND for another store's or an unknown ticket; printer, terms
// and routing errors pass unchanged.
Result<OpenOrdersPrintOutput> print_ticket(TicketPrintContext& ctx, const SignedInSession& session,
                                           const OpenOrdersPrintInput& input);

}  // namespace velmora::open_orders

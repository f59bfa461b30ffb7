#pragma once

// Correcting the data of an order's own client: the client row, the
// recipient snapshot of the group's tickets and one recipient-correction
// invoice for each full invoice in force whose recipient changes.

#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "database/terminal_context.hpp"
#include "orders/ledger/order_reissue.hpp"
#include "orders/model/revision_client_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::orders {

struct ClientCorrection {
  rows::clients_Row client;
  std::vector<OrderSnapshot> rectifying_invoices;  // in issue order
};

// Inside the caller's write transaction; any error leaves nothing written.
Result<ClientCorrection> update_order_client(crud::CrudContext& ctx, const TerminalContext& terminal,
                                             const OrderUpdateClientBody& body,
                                             const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders

#pragma once

// Converting a ticket into a full invoice for a client: the group's client
// binding, the F3 invoice (once per document and client) and the reprint of
// the group's gift card slips on a chosen terminal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/order_hooks.hpp"
#include "orders/ledger/order_reissue.hpp"
#include "orders/model/revision_client_records.hpp"
#include "print/print_command.hpp"
#include "printing/print_routing.hpp"
#include "orders/model/orders_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::orders {

// The full invoice of the document: written now, or the one an earlier
// conversion for the same client wrote (then nothing is written).
Result<OrderSnapshot> convert_order_to_invoice(crud::CrudContext& ctx, const TerminalContext& terminal,
                                               const OrderConvertInvoiceBody& body,
                                               const OrderHooks& hooks,
                                               const UtcClock& clock = system_utc_clock());

// Gives a group without client its client: every document of the group, its
// ticket in the store, the client's totals and one visit at `document_time`.
// ORDER_CLIENT_MISMATCH when the group already has one. The client row after
// the binding, none when it no longer exists.
Result<std::optional<rows::clients_Row>> bind_client_to_order_group(crud::CrudContext& ctx,
                                                                    const TerminalContext& terminal,
                                                                    std::int64_t order_group_id,
                                                                    std::int64_t client_id,
                                                                    std::string_view document_time,
                                                                    const OrderHooks& hooks);

struct GiftCardSlipsPrint {
  std::optional<print::PrintExecution> execution;
  bool failed = false;
};

// The slips of the cards the converted ticket issued, on the target
// terminal's receipt printer; nothing without a target. Never fails: a
// failure is logged and answers `failed`.
GiftCardSlipsPrint print_gift_card_slips_after_conversion(crud::CrudContext& ctx, const TerminalContext& terminal,
                                                          printing::PrintDelivery& delivery,
                                                          const OrderDocumentWithItems& invoice,
                                                          const std::optional<std::string>& target_terminal_id);

}  // namespace velmora::orders

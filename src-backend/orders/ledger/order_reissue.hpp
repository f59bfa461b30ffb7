#pragma once

// A document re-issued as a new full invoice of its group with a new
// recipient (a ticket converted, a recipient corrected), and the writers of
// lines, tax lines and attribute texts the document writers share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "orders/reads/order_loading.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_items.hpp"

namespace velmora::orders {

// The JSON text stored in order_items.selected_attributes; none for none.
std::optional<std::string> encode_selected_attributes(
    const std::optional<std::vector<CheckoutSelectedAttributeInput>>& attributes);

// One order_tax_breakdown row per line at the context's store.
// Inserts consult and extend `checked` when given (crud::ReferenceChecks), as below.
Result<void> write_order_tax_breakdown(crud::CrudContext& ctx, std::int64_t order_id,
                                       const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                       crud::ReferenceChecks* checked = nullptr);

// The order_items row of a line at the context's store and terminal, its
// source columns left to the caller (a stored line or a priced sale line).
template <class Line>
rows::order_items_Changes order_item_row(crud::CrudContext& ctx, std::int64_t order_id, const Line& line);

// One order_items row per stored line, copied as they stand, at the context's store and terminal.
Result<void> write_order_lines(crud::CrudContext& ctx, std::int64_t order_id, const std::vector<OrderLine>& lines,
                              crud::ReferenceChecks* checked = nullptr);

// The client as the snapshot's recipient; INVALID_INPUT "invoice client
// snapshot is incomplete" without name, tax id or address (nothing changed).
Result<void> apply_invoice_client_snapshot(OrderSnapshot& snapshot, const rows::clients_Row& client);

// Writes `copy` (the source with its new recipient) as a new full invoice
// (F3, or R4 when the source counts as a full invoice) of the source's group
// at the context's store and terminal; a simplified source becomes
// converted_to_invoice. Answers the new document as load_full_order reads it.
Result<OrderSnapshot> reissue_order_document(crud::CrudContext& ctx, OrderSnapshot copy, const OrderSnapshot& source,
                                             const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders

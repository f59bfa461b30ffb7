#pragma once

// The fiscal records of an order's documents: the issue record of a document
// just written (its snapshot, what it rectifies or replaces, the group
// root's time) and the retry of the order's rejected records.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_record_builders.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Nothing without an issuer; otherwise the document's issue record, inserted
// in the caller's transaction.
Result<void> record_document_fiscal_issue(crud::CrudContext& ctx, const std::optional<fiscal::FiscalIssuer>& issuer,
                                          std::int64_t order_id, const UtcClock& clock);

// The snapshot and references of a stored document (with `ticketbai`, also
// its TicketBAI lines and the client's address); none when it is missing.
Result<std::optional<fiscal::FiscalIssueInput>> fiscal_issue_input(crud::CrudContext& ctx, std::int64_t order_id,
                                                                   bool ticketbai = false);

// Resends or corrects each rejected record of the order under the issuer's
// method; refuses records the software reports no more (INVALID_INPUT) and
// records of another method or environment (CONFLICT).
Result<void> retry_order_fiscal_records(crud::CrudContext& ctx, const fiscal::FiscalIssuer& issuer,
                                        std::int64_t order_id, const UtcClock& clock);

struct OrdersContext;
// orders/fiscal_retry: a positive order id, the issuer (reporting on), the
// resend or correction of the rejected records, then as orders/fiscal_send.
Result<void> retry_order_fiscal_action(OrdersContext& ctx, const SignedInSession& session,
                                       const OrderFiscalRetryBody& body);

}  // namespace velmora::orders

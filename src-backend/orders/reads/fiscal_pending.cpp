/*
 * Hands the fiscal queue's summary for the context's scope on as the action's answer. The output
 * is filled by position, so its field order must match the values listed here.
 */
#include "orders/reads/fiscal_pending.hpp"

#include "fiscal/fiscal_queue.hpp"

namespace velmora::orders {

Result<OrdersFiscalPendingOutput> fiscal_pending_summary(crud::CrudContext& ctx, const OrdersFiscalPendingInput&) {
  VELMORA_ASSIGN_OR_RETURN(auto summary, fiscal::fiscal_pending_summary(ctx, ctx.scope));
  return OrdersFiscalPendingOutput{summary.pending_count, std::move(summary.pending_since),
                                   std::move(summary.last_send_failed_at), summary.rejected_count,
                                   std::move(summary.rejected_since)};
}

}  // namespace velmora::orders

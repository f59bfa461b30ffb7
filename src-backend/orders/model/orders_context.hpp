#pragma once

// What an orders entry point gets beside the engine context: the order hooks
// its reads and writes go through, the prints it queues for other terminals
// and whose store's fiscal records are sent once the call committed.

#include <optional>

#include "orders/model/order_hooks.hpp"
#include "printing/print_routing.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct OrdersContext {
  crud::CrudContext& crud;
  // The tickets and the cash shift gate; the binding fills them.
  OrderHooks hooks = {};
  printing::PrintDelivery delivery = {};
  // Whose store's fiscal records are sent once the call committed.
  std::optional<SignedInSession> fiscal_submission = std::nullopt;
};

// A new document's fiscal record is sent after the commit, once per call.
inline void queue_fiscal_submission_after_commit(OrdersContext& ctx, const SignedInSession& session) {
  ctx.fiscal_submission = session;
}

}  // namespace velmora::orders

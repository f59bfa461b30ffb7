#pragma once

// What a ticket entry point gets beside the engine context: the clock its
// dates, cutoffs and release marks are taken from, the order hooks its sales
// are written with, and the after-commit requests it collects.

#include <optional>
#include <string>

#include "base/store_time.hpp"
#include "orders/model/order_hooks.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::open_orders {

struct OpenOrdersContext {
  crud::CrudContext& crud;
  UtcClock clock = system_utc_clock();
  // Whose store's fiscal records are sent once the call committed.
  std::optional<SignedInSession> fiscal_submission = std::nullopt;
  // The cash shift gate of the sales and collections; the binding fills it.
  orders::OrderHooks order_hooks = {};

  // The calling terminal's store.
  const std::string& store() const { return crud.scope.location_name; }
};

// A new sale's fiscal record is sent after the commit, once per call.
inline void queue_fiscal_submission_after_commit(OpenOrdersContext& ctx, const SignedInSession& session) {
  ctx.fiscal_submission = session;
}

}  // namespace velmora::open_orders

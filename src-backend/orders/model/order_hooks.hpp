#pragma once

// What the orders feature asks of the features above it (the tickets of
// open_orders, the cash shift gate of cash): one record of functions, filled
// where the app binds the actions.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"

namespace velmora::crud {
struct CrudContext;
}  // namespace velmora::crud

namespace velmora::orders {

// What the order features learn of the ticket a sale paid at drop-off.
struct TicketFactsOfOrder {
  std::string open_order_id;
  std::int64_t ticket_number = 0;
  std::map<std::int64_t, std::int64_t> lines_in_store;  // open_order_item_id -> quantity (hundredths)
  bool nothing_picked_up = false;
};

// The ticket an order group paid at drop-off, while it is in the store.
struct GroupTicketInStore {
  std::string open_order_id;
  std::int64_t ticket_number = 0;
  bool every_garment_in_store = false;
};

struct OrderHooks {
  // The ticket operations, for the caller's store (the fourth over every
  // store of the tenant); the order detail and the adjustment do without
  // them.
  std::function<Result<std::optional<TicketFactsOfOrder>>(crud::CrudContext&, std::int64_t order_id)>
      ticket_facts_of_order = {};
  std::function<Result<void>(crud::CrudContext&, std::int64_t order_id,
                             const std::vector<std::pair<std::int64_t, std::int64_t>>& taken)>
      take_garments_off_order_ticket = {};
  std::function<Result<void>(crud::CrudContext&, std::int64_t order_id, std::int64_t client_id)>
      give_order_ticket_client = {};
  std::function<Result<std::map<std::int64_t, std::string>>(crud::CrudContext&,
                                                            const std::vector<std::int64_t>& order_ids)>
      ticket_stores_of_orders = {};
  // Of the (location_name, order_group_id) pairs, over every store of the
  // tenant, those whose group a ticket of that store still names (the
  // orders list's in-store mark; without it no group is in the store).
  std::function<Result<std::set<std::pair<std::string, std::int64_t>>>(
      crud::CrudContext&, const std::set<std::pair<std::string, std::int64_t>>& groups)>
      groups_with_ticket_in_store = {};
  // CASH_SESSION_NOT_OPEN while money may not move at the clock's time.
  std::function<Result<void>(crud::CrudContext&, const UtcClock&)> cash_shift_gate = {};
};

// The in-store ticket of an order group over ticket_facts_of_order; none
// without that hook.
Result<std::optional<GroupTicketInStore>> group_ticket_in_store(const OrderHooks& hooks, crud::CrudContext& ctx,
                                                                std::int64_t order_group_id);

}  // namespace velmora::orders

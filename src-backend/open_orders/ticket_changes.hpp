#pragma once

// The narrow changes of tickets in the store: status and rack, the delivery
// address, cancellation; and the ticket hooks the order features are handed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// open_orders/set_status, open_orders/set_delivery_address, open_orders/delete.
Result<void> set_ticket_status(OpenOrdersContext& ctx, const SignedInSession& session,
                               const OpenOrdersSetStatusInput& input);
Result<void> set_delivery_address(OpenOrdersContext& ctx, const SignedInSession& session,
                                  const OpenOrdersSetDeliveryAddressInput& input);
Result<OpenOrdersDeleteOutput> cancel_ticket(OpenOrdersContext& ctx, const SignedInSession& session,
                                             const OpenOrdersDeleteInput& input);

// What the order features learn of the ticket a sale paid at drop-off.
struct TicketFactsOfOrder {
  std::string open_order_id;
  std::int64_t ticket_number = 0;
  std::map<std::int64_t, std::int64_t> lines_in_store;  // open_order_item_id -> quantity (hundredths)
  bool nothing_picked_up = false;
};

// The four ticket operations handed to the order revisions, for the
// caller's store (the fourth over every store of the tenant).
struct TicketHooks {
  Result<std::optional<TicketFactsOfOrder>> (*ticket_facts_of_order)(crud::CrudContext&, std::int64_t order_id);
  Result<void> (*take_garments_off_order_ticket)(crud::CrudContext&, std::int64_t order_id,
                                                 const std::vector<std::pair<std::int64_t, std::int64_t>>& taken);
  Result<void> (*give_order_ticket_client)(crud::CrudContext&, std::int64_t order_id, std::int64_t client_id);
  Result<std::map<std::int64_t, std::string>> (*ticket_stores_of_orders)(crud::CrudContext&,
                                                                        const std::vector<std::int64_t>& order_ids);
};
const TicketHooks& ticket_hooks();

}  // namespace velmora::open_orders

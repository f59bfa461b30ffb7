/*
 * Reduces the ticket facts a hook reports to the three values an order group's detail shows.
 */
#include "orders/model/order_hooks.hpp"

namespace velmora::orders {

Result<std::optional<GroupTicketInStore>> group_ticket_in_store(const OrderHooks& hooks, crud::CrudContext& ctx,
                                                                std::int64_t order_group_id) {
  // An unset std::function throws when called, so a missing hook is answered with no ticket.
  if (!hooks.ticket_facts_of_order) return std::optional<GroupTicketInStore>{};
  VELMORA_ASSIGN_OR_RETURN(auto facts, hooks.ticket_facts_of_order(ctx, order_group_id));
  if (!facts) return std::optional<GroupTicketInStore>{};
  // Filled by position, so the order must follow the struct: nothing_picked_up becomes
  // every_garment_in_store.
  return std::optional<GroupTicketInStore>(
      GroupTicketInStore{facts->open_order_id, facts->ticket_number, facts->nothing_picked_up});
}

}  // namespace velmora::orders

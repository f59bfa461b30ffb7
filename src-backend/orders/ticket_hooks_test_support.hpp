#pragma once

// Test support: ticket hooks over one fake ticket paid at drop-off, for the
// order revisions that take garments off it or give it a client.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "open_orders/ticket_changes.hpp"

namespace velmora::orders::testing {

// What the hooks report of the ticket, and what the revision did to it.
struct FakeTicket {
  bool present = true;
  bool nothing_picked_up = true;
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  std::optional<std::pair<std::int64_t, std::int64_t>> given_client;  // (order id, client id)
};

inline FakeTicket& fake_ticket() {
  static FakeTicket ticket;
  return ticket;
}

inline const open_orders::TicketHooks& fake_ticket_hooks() {
  using Taken = std::vector<std::pair<std::int64_t, std::int64_t>>;
  static const open_orders::TicketHooks hooks{
      [](crud::CrudContext&, std::int64_t) -> Result<std::optional<open_orders::TicketFactsOfOrder>> {
        if (!fake_ticket().present) return std::optional<open_orders::TicketFactsOfOrder>{};
        open_orders::TicketFactsOfOrder t;
        t.open_order_id = "ticket-1";
        t.ticket_number = 12;
        t.lines_in_store = {{41, 200}, {42, 100}};
        t.nothing_picked_up = fake_ticket().nothing_picked_up;
        return std::optional<open_orders::TicketFactsOfOrder>(std::move(t));
      },
      [](crud::CrudContext&, std::int64_t, const Taken& taken) -> Result<void> {
        fake_ticket().taken = taken;
        return {};
      },
      [](crud::CrudContext&, std::int64_t order_id, std::int64_t client_id) -> Result<void> {
        fake_ticket().given_client = std::pair(order_id, client_id);
        return {};
      },
      [](crud::CrudContext&, const std::vector<std::int64_t>&) -> Result<std::map<std::int64_t, std::string>> {
        return std::map<std::int64_t, std::string>{};
      }};
  return hooks;
}

}  // namespace velmora::orders::testing

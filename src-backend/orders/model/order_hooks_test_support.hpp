#pragma once

// Test support: order hooks over one fake ticket paid at drop-off, for the
// order revisions that take garments off it or give it a client, and the
// cash shift gate as cash answers it while no shift is open.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_catalogue.hpp"
#include "orders/model/order_hooks.hpp"
#include "preferences/capabilities.hpp"

namespace velmora::orders::testing {

// CASH_SESSION_NOT_OPEN "the cash shift is not open" with `cash_management`
// on: the orders tests open no shift.
inline Result<void> no_open_shift_gate(crud::CrudContext& ctx, const UtcClock&) {
  VELMORA_ASSIGN_OR_RETURN(auto enabled, preferences::read_enabled_capabilities(ctx));
  if (std::find(enabled.begin(), enabled.end(), "cash_management") == enabled.end()) return {};
  return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
}

// The hooks of a sale or collection: that gate, no ticket operations.
inline const OrderHooks& no_open_shift_hooks() {
  static const OrderHooks hooks{.cash_shift_gate = &no_open_shift_gate};
  return hooks;
}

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

// The ticket operations over the fake ticket, and the gate above.
inline const OrderHooks& fake_ticket_hooks() {
  using Taken = std::vector<std::pair<std::int64_t, std::int64_t>>;
  static const OrderHooks hooks{
      [](crud::CrudContext&, std::int64_t) -> Result<std::optional<TicketFactsOfOrder>> {
        if (!fake_ticket().present) return std::optional<TicketFactsOfOrder>{};
        TicketFactsOfOrder t;
        t.open_order_id = "ticket-1";
        t.ticket_number = 12;
        t.lines_in_store = {{41, 200}, {42, 100}};
        t.nothing_picked_up = fake_ticket().nothing_picked_up;
        return std::optional<TicketFactsOfOrder>(std::move(t));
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
      },
      [](crud::CrudContext&, const std::set<std::pair<std::string, std::int64_t>>&)
          -> Result<std::set<std::pair<std::string, std::int64_t>>> {
        return std::set<std::pair<std::string, std::int64_t>>{};
      },
      &no_open_shift_gate};
  return hooks;
}

}  // namespace velmora::orders::testing

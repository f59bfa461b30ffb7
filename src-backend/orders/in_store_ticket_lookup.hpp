#pragma once

// The in-store ticket of an order group as the order detail asks for it,
// without the rest of the document loaders.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace velmora::crud {
struct CrudContext;
}  // namespace velmora::crud

namespace velmora::orders {

// The ticket an order group paid at drop-off, while it is in the store.
struct GroupTicketInStore {
  std::string open_order_id;
  std::int64_t ticket_number = 0;
  bool every_garment_in_store = false;
};
// Handed in by the action binding (the ticket feature owns the tickets);
// answers for the context's store.
using InStoreTicketLookup =
    std::function<Result<std::optional<GroupTicketInStore>>(crud::CrudContext&, std::int64_t order_group_id)>;

}  // namespace velmora::orders

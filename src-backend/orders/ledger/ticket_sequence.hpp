#pragma once

// The ticket numbering a store's order sequence keeps beside its order ids:
// the last ticket number and its period, read and written for the tickets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct TicketSequence {
  std::int64_t current_ticket_number = 0;
  std::optional<std::string> ticket_number_period;
};

// The store's ticket numbering; none while the store has no sequence row.
Result<std::optional<TicketSequence>> read_ticket_sequence(crud::CrudContext& ctx, std::string_view location_name);

// The number the store's newest ticket took, with its period: the store's
// sequence row written first when `row_exists` is false, else updated.
Result<void> record_ticket_number(crud::CrudContext& ctx, std::string_view location_name, bool row_exists,
                                  std::int64_t number, std::optional<std::string> period);

}  // namespace velmora::orders

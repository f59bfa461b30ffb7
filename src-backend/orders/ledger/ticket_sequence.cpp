/*
 * Keeps one ticket counter row per location. A caller reads the row, works out the next number and
 * period itself, and hands them back to be stored along with whether the row existed.
 */
#include "orders/ledger/ticket_sequence.hpp"

#include "tables/rows/order_sequence.hpp"

namespace velmora::orders {

Result<std::optional<TicketSequence>> read_ticket_sequence(crud::CrudContext& ctx, std::string_view location_name) {
  VELMORA_ASSIGN_OR_RETURN(auto row,
                           rows::get_order_sequence_row(ctx, rows::order_sequence_Key{std::string(location_name)}));
  // A location without a row is a normal result, an empty optional, not an error.
  if (!row) return std::optional<TicketSequence>{};
  return std::optional<TicketSequence>(TicketSequence{row->current_ticket_number, std::move(row->ticket_number_period)});
}

// row_exists should come from a read in the same transaction, since it alone decides between
// insert and update. The number is stored as given, with no check that it grows.
Result<void> record_ticket_number(crud::CrudContext& ctx, std::string_view location_name, bool row_exists,
                                  std::int64_t number, std::optional<std::string> period) {
  if (!row_exists) {
    rows::order_sequence_Changes row;
    row.location_name = std::string(location_name);
    row.current_ticket_number = number;
    row.ticket_number_period = std::move(period);
    VELMORA_TRY(rows::insert_order_sequence_row(ctx, std::move(row)));
    return {};
  }
  rows::order_sequence_Patch patch;
  patch.current_ticket_number = number;
  patch.ticket_number_period = std::move(period);
  VELMORA_TRY(rows::update_order_sequence_row(ctx, rows::order_sequence_Key{std::string(location_name)}, std::move(patch)));
  return {};
}

}  // namespace velmora::orders

#pragma once

// The garment lines of a ticket: validation and pricing of requested lines,
// label numbering, the stored row of a line and a stored row priced again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "catalog/order_entry.hpp"
#include "open_orders/open_orders_records.hpp"
#include "orders/model/checkout_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/open_order_items.hpp"

namespace velmora::open_orders {

using orders::PricedLine;
using SelectedAttributeList = std::optional<std::vector<CheckoutSelectedAttributeInput>>;

// A ticket has at most this many garment labels.
inline constexpr std::int64_t kMaxTicketLabels = 10000;

// An in-store line priced at its own rate, with its label range.
struct PricedTicketLine {
  PricedLine priced;  // priced.open_order_item_id is the line's id
  std::int64_t open_order_item_id = 0;
  std::int64_t first_label_number = 1;
  std::int64_t last_label_number = 1;
  std::int64_t label_count = 0;
};

struct LabelRange {
  std::int64_t first = 1;
  std::int64_t last = 0;
  friend bool operator==(const LabelRange&, const LabelRange&) = default;
};

struct NumberedLabels {
  std::vector<LabelRange> ranges;  // one per line, in line order
  std::int64_t label_total = 0;
};

// Labels of a line: 1 for a measured line or a quantity that is not a whole
// positive number of pieces, else the number of pieces (at most 4294967295).
std::int64_t garment_label_count(std::string_view quantity, bool measured);

// The bounds of a ticket's or held order's notes and delivery address, as
// trimmed (base/text: a note each).
Result<void> check_ticket_texts(const std::optional<std::string>& notes,
                                const std::optional<std::string>& delivery_address);

// Whether the priced lines keep their tax rate: a ticket stores it; a held
// draft keeps only the lines' totals, which no rate changes, and its typed
// lines take their rate when the cart makes them a ticket's.
enum class LineRates { Kept, LeftToTheTicket };

// The requested lines checked and priced against the ticket's stored lines
// (empty for a new ticket), within the money limits and text bounds of
// lines taken in; INVALID_INPUT with the first fault's message.
// With LeftToTheTicket a typed line without a rate is priced at one of the
// store's rates.
Result<std::vector<PricedLine>> validate_ticket_items(crud::CrudContext& ctx, std::string_view location_name,
                                                      const std::vector<CheckoutItemInput>& items,
                                                      const std::vector<rows::open_order_items_Row>& stored,
                                                      LineRates rates = LineRates::Kept);

// Consecutive ranges from 1 in line order; INVALID_INPUT "a ticket has at
// most 10000 garment labels" beyond kMaxTicketLabels.
Result<NumberedLabels> number_labels(const std::vector<PricedLine>& lines);

// Compact JSON of the attribute list (members in their fixed order), none without one.
Result<std::optional<std::string>> selected_attributes_column_text(const SelectedAttributeList& attributes);
// The stored JSON list read back; DB_RUNTIME_UNAVAILABLE when it is no list of attributes.
Result<std::vector<CheckoutSelectedAttributeInput>> parse_selected_attributes_json(std::string_view text);

Result<rows::open_order_items_Changes> open_order_item_row_from_line(std::string_view location_name,
                                                                     const std::string& open_order_id,
                                                                     const PricedLine& line, std::int64_t position,
                                                                     LabelRange labels);

// A requested line priced alone at its own tax rate; DB_RUNTIME_UNAVAILABLE
// with the pricing's text when it is refused.
Result<PricedLine> price_ticket_line(const CheckoutItemInput& item, ItemUnit unit);
// The stored row as a priced line (unit, attributes and rate read back).
Result<PricedLine> priced_line_from_ticket_item(const rows::open_order_items_Row& row);
// The stored row priced, with its label range and the labels of what is in
// the store; DB_RUNTIME_UNAVAILABLE "label span out of range" for a range
// wider than kMaxTicketLabels or reversed by more than one.
Result<PricedTicketLine> ticket_line_with_labels(const rows::open_order_items_Row& row);
// The last label_count numbers of the line's range.
std::vector<std::int64_t> in_store_label_numbers(const PricedTicketLine& line);

}  // namespace velmora::open_orders

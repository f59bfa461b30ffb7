#pragma once

// The settlement's steps that the preview and the drop-off payment share:
// the picked tickets and dues, the preparation, pricing and checks of the
// sale, and its writing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "open_orders/drop_off_collection.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/settlement_records.hpp"
#include "open_orders/ticket_projection.hpp"
#include "orders/model/checkout.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

struct PickedTicket {
  ProjectedTicket ticket;
  std::map<std::int64_t, std::string> picked;  // open_order_item_id -> canonical quantity
  bool leaves_store = false;
};

// A drop-off-paid ticket leaving the store whose sale still owes.
struct DropOffDue {
  std::int64_t order_id = 0;
  std::int64_t due_amount = 0;  // cents, above zero
};

struct PreparedSettlement {
  std::optional<std::int64_t> client_id;
  std::vector<orders::PickedSaleLine> settlement_lines;
  std::optional<orders::CheckoutTotals> priced_sale;  // none when nothing is sold
  std::vector<PickedTicket> picked_tickets;           // in ticket order
  std::vector<DropOffDue> drop_off_dues;              // in ticket order
};

// Hundredths of a quantity text this system wrote; one that does not read is a data fault.
Result<std::int64_t> stored_cents(std::string_view text);

// The sale's view of an in-store ticket line.
orders::TicketLineForSale ticket_line_for_sale(const PricedTicketLine& line);

// Card approvals of a request, checked once before anything is written.
Result<void> open_orders_check_card_transactions_unrecorded(OpenOrdersContext& ctx,
                                                            const std::vector<orders::PaymentInput>& payments);

// REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED / _CHANGED, or INVALID_INPUT for
// a confirmed amount that is no decimal or not above zero.
Result<void> check_remainder_gift_card_confirmation(Cents computed, const std::optional<std::string>& confirmed);

// An added line resolved against the catalog; "picked garments come from the
// tickets" when it names a ticket line.
Result<std::vector<orders::PickedSaleLine>> resolve_added_lines(OpenOrdersContext& ctx,
                                                                const std::vector<orders::CheckoutItemInput>& items);

// Picked garments at their stored rate, added lines against the store's
// rates; gift cards checked; computed with the percentage ("0.00" when absent).
Result<orders::CheckoutTotals> price_settlement_sale(OpenOrdersContext& ctx,
                                                     const std::vector<orders::PickedSaleLine>& lines,
                                                     const std::optional<std::string>& discount_percentage);

Result<PreparedSettlement> prepare_settlement(OpenOrdersContext& ctx, const std::vector<TicketSettleTicketInput>& tickets,
                                              const std::vector<orders::CheckoutItemInput>& items,
                                              std::optional<std::int64_t> client_id,
                                              const std::optional<std::string>& discount_percentage);

struct SettlementSale {
  std::optional<std::int64_t> client_id;
  const std::vector<orders::PickedSaleLine>& lines;
  const orders::CheckoutTotals& priced;
  std::vector<orders::PaymentInput> payments;
  const std::optional<std::string>& discount_percentage;
  orders::InvoiceType invoice_type = orders::InvoiceType::Simplified;
  const std::optional<std::string>& notes;
  const std::optional<std::string>& confirmed_remainder_gift_card_amount;
};

// The remainder confirmation, the discount and invoice type checks, then the
// sale document with its payments (the sale writer applies the cash-shift gate).
Result<orders::GeneratedOrderResponse> write_settlement_sale(OpenOrdersContext& ctx, const SignedInSession& session,
                                                             const SettlementSale& sale);

}  // namespace velmora::open_orders

/*
 * Turns a ticket into a paid sale in one pass: its garment lines become sale lines, the resolved
 * deductions are added behind them, and the list is priced, written as a sale and linked to the
 * ticket row. Each step uses the result of the one before and an error returns at once, so the
 * ticket is linked only to a sale that was written.
 */
#include "open_orders/drop_off_payment.hpp"

#include "base/error_catalogue.hpp"
#include "open_orders/settlement_steps.hpp"
#include "open_orders/ticket_settlement.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

Result<orders::GeneratedOrderResponse> apply_drop_off_payment(OpenOrdersContext& ctx, const SignedInSession& session,
                                                              const ProjectedTicket& ticket,
                                                              const TicketDropOffPaymentInput& payment) {
  // 1. Deductions only.
  for (const auto& item : payment.items) {
    // The whole list is checked before the first lookup or write, so a single plain item refuses
    // the payment with nothing done yet.
    if (!item.adjustment_kind) return new_app_error(errc::INVALID_INPUT, "a drop-off payment adds deductions only");
  }
  // 2. Every garment at its whole quantity, then the deductions.
  const auto& row = ticket.row;
  std::vector<orders::PickedSaleLine> lines;
  for (const auto& line : ticket.lines) {
    lines.push_back(orders::picked_line_from_ticket_item(ticket_line_for_sale(line), line.priced.line.quantity,
                                                         line.open_order_item_id, row.open_order_id,
                                                         row.ticket_number));
  }
  VELMORA_ASSIGN_OR_RETURN(auto deductions, resolve_added_lines(ctx, payment.items));
  // Deductions follow the garments, and pricing and writing both receive this same combined list.
  for (auto& line : deductions) lines.push_back(std::move(line));
  // 3, 4. Priced and written as a settlement's sale, every payment its own.
  VELMORA_ASSIGN_OR_RETURN(auto priced, price_settlement_sale(ctx, lines, payment.discount_percentage));
  SettlementSale sale{row.client_id,
                      lines,
                      priced,
                      payment.payments,
                      payment.discount_percentage,
                      payment.invoice_type,
                      payment.notes,
                      payment.confirmed_remainder_gift_card_amount};
  VELMORA_ASSIGN_OR_RETURN(auto order, write_settlement_sale(ctx, session, sale));
  // 5. The ticket is paid at drop-off.
  rows::open_orders_Patch patch;
  // The order id exists only once the sale is written, so the link comes last; the patch sets no
  // other column.
  patch.order_id = std::optional<std::int64_t>(order.order_id);
  VELMORA_TRY(rows::update_open_orders_row(ctx.crud, rows::open_orders_Key{row.open_order_id}, std::move(patch)));
  return order;
}

}  // namespace velmora::open_orders

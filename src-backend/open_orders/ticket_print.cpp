/*
 * Turns a loaded ticket into print jobs and delivers them. print_ticket loads the ticket once,
 * then its two lambdas build receipt copies from ticket_receipt_data and garment labels from
 * garment_label_data, both appending to one command list. Delivery starts after that list is
 * complete, so an error while building returns before anything is delivered. The receipt's lines
 * come from the sale when the ticket was paid at drop-off, and otherwise from the garments in the
 * store followed by what was sold.
 */
#include "open_orders/ticket_print.hpp"

#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "open_orders/garment_labels.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "open_orders/ticket_receipt.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::open_orders {
namespace {

std::vector<std::string> attribute_texts(const std::optional<std::vector<CheckoutSelectedAttributeInput>>& attributes) {
  std::vector<std::string> out;
  if (attributes) {
    for (const auto& a : *attributes) out.push_back(a.attribute_value);
  }
  return out;
}

orders::TicketReceiptLine in_store_print_line(const PricedTicketLine& line) {
  const auto& l = line.priced.line;
  return {l.name, attribute_texts(l.selected_attributes), l.quantity, l.price, l.line_discount_percentage,
          l.line_total_amount, l.notes, std::nullopt, l.unit};
}

// Quantities are handled as whole hundredths so that they subtract exactly: "3.00" becomes 300.
// Text that does not parse becomes a db_unavailable error.
Result<std::int64_t> hundredths(std::string_view text) {
  auto value = parse_decimal_cents(text);
  if (!value) return db_unavailable("quantity is invalid: " + std::string(text));
  return *value;
}

Result<orders::TicketReceiptLine> sale_print_line(const rows::order_items_Row& row,
                                                  std::optional<std::int64_t> picked) {
  orders::TicketReceiptLine line{row.name, {}, row.quantity, row.price,
                                 row.line_discount_percentage, row.line_total_amount, row.notes, std::nullopt, ItemUnit::Piece};
  VELMORA_ASSIGN_OR_RETURN(line.unit, catalog::decode_item_unit_column(row.unit));
  if (row.selected_attributes) {
    VELMORA_ASSIGN_OR_RETURN(const auto attributes, parse_selected_attributes_json(*row.selected_attributes));
    line.attributes = attribute_texts(attributes);
  }
  // An absent, zero or negative count prints no delivered quantity; 200 prints as "2.00".
  if (picked && *picked > 0) line.delivered_quantity = format_money_cents(*picked);
  return line;
}

// Of a ticket paid at drop-off: what left the store of each sale line.
Result<std::optional<std::int64_t>> picked_of_drop_off_line(const rows::order_items_Row& row,
                                                            const std::vector<PricedTicketLine>& in_store) {
  // A sale line that came from no ticket line has no picked count at all, which differs from zero.
  if (!row.source_open_order_item_id) return std::optional<std::int64_t>{};
  VELMORA_ASSIGN_OR_RETURN(auto picked, hundredths(row.quantity));
  // What was sold less what is still kept: 300 sold and 100 kept gives 200. Without a matching
  // in-store line nothing is subtracted, so the whole quantity counts as picked up.
  for (const auto& line : in_store) {
    if (line.open_order_item_id != *row.source_open_order_item_id) continue;
    VELMORA_ASSIGN_OR_RETURN(const auto kept, hundredths(line.priced.line.quantity));
    picked -= kept;
    break;
  }
  return std::optional<std::int64_t>{picked};
}

Result<std::vector<orders::TicketReceiptLine>> print_lines(const ProjectedTicket& ticket) {
  std::vector<orders::TicketReceiptLine> lines;
  const auto* sales = ticket.sales ? &*ticket.sales : nullptr;
  // The sale lines already cover the garments still in the store, so adding ticket.lines here
  // would list them twice. Without sale data the list stays empty.
  if (ticket.payload.order_id) {
    if (!sales) return lines;
    for (const auto& row : sales->sale_lines) {
      VELMORA_ASSIGN_OR_RETURN(const auto picked, picked_of_drop_off_line(row, ticket.lines));
      VELMORA_ASSIGN_OR_RETURN(auto line, sale_print_line(row, picked));
      lines.push_back(std::move(line));
    }
    return lines;
  }
  for (const auto& line : ticket.lines) lines.push_back(in_store_print_line(line));
  if (sales) {
    for (const auto& row : sales->sale_lines) {
      // Sold at pickup, so the full quantity has left the store and is passed as picked.
      VELMORA_ASSIGN_OR_RETURN(const auto whole, hundredths(row.quantity));
      VELMORA_ASSIGN_OR_RETURN(auto line, sale_print_line(row, whole));
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace

Result<orders::TicketReceiptData> ticket_receipt_data(const ProjectedTicket& ticket, const std::string& terms) {
  const auto& p = ticket.payload;
  orders::TicketReceiptData data;
  data.created_at = p.created_at;
  VELMORA_ASSIGN_OR_RETURN(data.lines, print_lines(ticket));
  data.piece_count = p.piece_count;
  data.total_amount = p.money.total_amount;
  data.paid_amount = p.money.paid_amount;
  data.due_amount = p.money.due_amount;
  if (ticket.sales && ticket.sales->drop_off_amounts) {
    // Taken by position: discount, gift card, client balance. Amounts 150, 200 and 0 become 1.50,
    // 2.00 and 0.00.
    const auto& [discount, gift_card, balance] = *ticket.sales->drop_off_amounts;
    data.deductions = orders::TicketReceiptDeductions{Cents{discount}, Cents{gift_card}, Cents{balance}};
  }
  // With garments waiting and no drop-off sale, part of the total is a price not yet charged.
  data.total_is_estimate = !p.order_id && !ticket.lines.empty();
  data.show_payment_rows = ticket.sales.has_value();
  data.includes_returns = ticket.sales && ticket.sales->has_refunds;
  data.client_name = p.client_name;
  data.client_phone = p.client_phone;
  data.delivery_date = p.delivery_date;
  data.notes = p.notes;
  if (!terms.empty()) data.terms = terms;
  if (p.is_home_delivery) data.home_delivery = orders::TicketHomeDelivery{p.delivery_address};
  data.ticket_number = p.ticket_number;
  return data;
}

orders::GarmentLabelData garment_label_data(const ProjectedTicket& ticket, bool one_label) {
  const auto& p = ticket.payload;
  orders::GarmentLabelData data;
  data.created_at = p.created_at;
  for (const auto& line : ticket.lines) {
    orders::GarmentLabelLine label{line.priced.line.name, attribute_texts(line.priced.line.selected_attributes), {}};
    // A single label can be asked for by a number whose piece has already left, so the full range
    // given to the line is listed. With numbers 1 to 3 and one piece left, this branch gives 1, 2,
    // 3 and the other gives 3.
    if (one_label) {
      for (auto n = line.first_label_number; n <= line.last_label_number; ++n) label.label_numbers.push_back(n);
    } else {
      label.label_numbers = in_store_label_numbers(line);
    }
    data.lines.push_back(std::move(label));
  }
  data.client_name = p.client_name;
  data.delivery_date = p.delivery_date;
  data.ticket_number = p.ticket_number;
  data.label_total = p.label_total;
  data.is_home_delivery = p.is_home_delivery;
  return data;
}

Result<OpenOrdersPrintOutput> print_ticket(TicketPrintContext& ctx, const SignedInSession& session,
                                           const OpenOrdersPrintInput& input) {
  auto& crud = ctx.tickets.crud;
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(const auto ticket, load_ticket(ctx.tickets, input.open_order_id));

  std::vector<printing::PendingPrint> commands;  // in answer order, with their executing terminals
  const auto print_copies = [&]() -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(const auto terms, require_store_setting(crud, ctx.tickets.store(), "ticket_terms"));
    VELMORA_ASSIGN_OR_RETURN(const auto data, ticket_receipt_data(ticket, terms));
    VELMORA_ASSIGN_OR_RETURN(auto jobs, orders::print_ticket_receipt(crud, request, request.terminal_id, data));
    for (auto& job : jobs) commands.push_back({std::move(job.execution_terminal_id), std::move(job.command)});
    return {};
  };
  // The presence of a number selects the full label ranges; `required` is handed on, and an empty
  // job adds no command.
  const auto print_labels = [&](std::optional<std::uint32_t> number, bool required) -> Result<void> {
    const auto data = garment_label_data(ticket, number.has_value());
    VELMORA_ASSIGN_OR_RETURN(auto job,
                             orders::print_garment_labels(crud, request, request.terminal_id, data, number, required));
    if (job) commands.push_back({std::move(job->execution_terminal_id), std::move(job->command)});
    return {};
  };

  const auto& content = input.content.value;
  if (std::holds_alternative<TicketPrintTicket>(content)) {
    VELMORA_TRY(print_copies());
  } else if (std::holds_alternative<TicketPrintLabels>(content)) {
    VELMORA_TRY(print_labels(std::nullopt, true));
  } else if (const auto* label = std::get_if<TicketPrintLabel>(&content)) {
    VELMORA_TRY(print_labels(label->number, true));
  } else {
    // At drop-off the copies depend on should_print, while labels are tried either way and, not
    // being required, may yield no job. A new kind added to the variant needs its own branch
    // above, since std::get here would throw for it.
    if (std::get<TicketPrintDropOff>(content).should_print) VELMORA_TRY(print_copies());
    VELMORA_TRY(print_labels(std::nullopt, false));
  }

  OpenOrdersPrintOutput output;
  // Answers keep the order of the commands, so at drop-off the copies come before the labels.
  for (auto& command : commands) {
    VELMORA_ASSIGN_OR_RETURN(auto answer, printing::deliver_print_command(ctx.delivery, request.terminal_id,
                                                                          command.terminal_id,
                                                                          std::move(command.command)));
    output.prints.push_back(std::move(answer));
  }
  return output;
}

}  // namespace velmora::open_orders

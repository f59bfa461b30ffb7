/*
 * Stores a finished RevisionDocument as a new row of an existing order group, together with its
 * payments, lines and tax breakdown. write_revision_document takes a new order id and invoice
 * number first, because the child rows written afterwards carry that id. The helpers turn the
 * document's structures into table rows and stop at the first failure, which goes straight back to
 * the caller. The amounts arrive already computed; only the line discount total is worked out
 * here. The result is the orders row read back from the table, not the values that were sent.
 */
#include "orders/revision_writer.hpp"

#include "base/json_writer.hpp"
#include "base/money.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "orders/invoice_numbering.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_tax_breakdown.hpp"

namespace velmora::orders {
namespace {

// Text that does not parse becomes INVALID_INPUT with the parser's own message, so callers can
// pass the error up unchanged.
Result<std::int64_t> cents_of(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return new_app_error(errc::INVALID_INPUT, std::move(cents).error());
  return *cents;
}

// Adds in cents and formats once at the end: discounts of 1.20 and 0.30 are summed as 120 + 30 =
// 150. No lines gives a sum of 0.
Result<std::string> sum_line_discounts(const std::vector<RevisionLine>& lines) {
  WideAmount sum = 0;
  for (const auto& line : lines) {
    VELMORA_ASSIGN_OR_RETURN(std::int64_t cents, cents_of(line.line.line_discount_amount));
    sum += cents;
  }
  // The sum is kept in the wide type, so many large lines cannot wrap around; a total too big for
  // the narrow type is refused here.
  auto narrow = narrow_wide_money(sum);
  if (!narrow) return new_app_error(errc::INVALID_INPUT, std::string(kIntegerOverflow));
  return format_money_cents(*narrow);
}

Result<void> write_lines(crud::CrudContext& ctx, std::int64_t order_id, const std::vector<RevisionLine>& lines) {
  for (const auto& revision_line : lines) {
    const auto& line = revision_line.line;
    rows::order_items_Changes row{};
    row.location_name = ctx.scope.location_name;
    row.terminal_id = ctx.scope.terminal_id;
    row.order_id = order_id;
    row.item_id = line.item_id;
    row.source_order_item_id = line.source_order_item_id;
    row.source_ticket_number = line.source_ticket_number;
    // This one source id sits on the RevisionLine wrapper; the other source fields come from the
    // OrderLine inside it.
    row.source_open_order_item_id = revision_line.source_open_order_item_id;
    row.source_open_order_id = line.source_open_order_id;
    row.name = line.name;
    row.price = line.price;
    row.quantity = line.quantity;
    row.tax_rate = line.tax_rate;
    row.line_discount_percentage = line.line_discount_percentage;
    row.line_discount_amount = line.line_discount_amount;
    row.line_subtotal = line.line_subtotal;
    row.line_tax_amount = line.line_tax_amount;
    row.line_total_amount = line.line_total_amount;
    row.notes = line.notes;
    row.gift_card_number = line.gift_card_number;
    // An absent value leaves the column unset instead of storing an encoded empty value;
    // adjustment_kind below follows the same rule.
    if (line.selected_attributes)
      row.selected_attributes = std::optional<std::string>(json::write_ordered(json::encode(*line.selected_attributes)));
    row.unit = item_unit_text(line.unit);
    if (line.adjustment_kind)
      row.adjustment_kind = std::optional<std::string>(std::string(enum_text(*line.adjustment_kind)));
    VELMORA_TRY(rows::insert_order_items_row(ctx, std::move(row)));
  }
  return {};
}

Result<void> write_tax_lines(crud::CrudContext& ctx, std::int64_t order_id,
                             const std::vector<CheckoutTaxBreakdownRecord>& lines) {
  for (const auto& line : lines) {
    rows::order_tax_breakdown_Changes row{};
    row.location_name = ctx.scope.location_name;
    row.order_id = order_id;
    row.tax_rate = line.tax_rate;
    // The breakdown holds decimal text while these two columns take integer cents, unlike the
    // order line amounts, which are passed on as they are.
    VELMORA_ASSIGN_OR_RETURN(row.taxable_base, cents_of(line.taxable_base));
    VELMORA_ASSIGN_OR_RETURN(row.tax_amount, cents_of(line.tax_amount));
    VELMORA_TRY(rows::insert_order_tax_breakdown_row(ctx, std::move(row)));
  }
  return {};
}

}  // namespace

Result<rows::orders_Row> write_revision_document(crud::CrudContext& ctx, std::int64_t worker_id,
                                                 const rows::orders_Row& current, const RevisionDocument& document,
                                                 const UtcClock& clock) {
  const std::string& location = ctx.scope.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto issued,
                           issue_invoice_number(ctx, location, document.kind, current.order_id, false, clock));
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx));
  (void)issuer;  // none: a provider on fails above until documents can be recorded
  // Summed before the first insert, so an unreadable line discount stops the work before an orders
  // row exists.
  VELMORA_ASSIGN_OR_RETURN(std::string line_discounts, sum_line_discounts(document.lines));

  const auto& a = document.amounts;
  rows::orders_Changes order{};
  order.location_name = location;
  order.terminal_id = ctx.scope.terminal_id;
  order.order_id = issued.order_id;
  order.invoice_number = issued.invoice_number;
  copy_client_snapshot(document.client, order);
  // The document keeps the cashier of the one it follows; worker_id goes only to the payment rows.
  order.cashier_worker_id = current.cashier_worker_id;
  order.subtotal = a.subtotal;
  order.tax_amount = a.tax_amount;
  order.discount_percentage = a.discount_percentage;
  order.percent_discount_amount = a.percent_discount_amount;
  order.fixed_discount_amount = a.fixed_discount_amount;
  order.gift_card_amount_used = a.gift_card_amount_used;
  order.client_amount_used = a.client_amount_used;
  order.discount_amount = a.discount_amount;
  order.total_amount = a.total_amount;
  order.line_discount_amount = line_discounts;
  order.tax_type = current.tax_type;
  order.invoice_type = std::string(enum_text(document.kind));
  order.order_status = std::string(enum_text(OrderStatus::Completed));
  order.notes = document.notes;
  // The group id is carried over unchanged while source_order_id names the document just replaced,
  // so a second revision points at the first one and both stay in the same group.
  order.order_group_id = current.order_group_id;
  order.source_order_id = current.order_id;
  order.created_at = document.issued_at;
  VELMORA_TRY(rows::insert_orders_row(ctx, std::move(order)));

  VELMORA_TRY(insert_order_payments(ctx, worker_id, issued.order_id, document.issued_at, document.payments));
  VELMORA_TRY(write_lines(ctx, issued.order_id, document.lines));
  VELMORA_TRY(write_tax_lines(ctx, issued.order_id, document.tax_breakdown));

  // A missing row right after its own insert is reported as a database failure, not as bad input.
  VELMORA_ASSIGN_OR_RETURN(auto written, rows::get_orders_row(ctx, rows::orders_Key{location, issued.order_id}));
  if (!written) return db_unavailable("order snapshot was not created");
  return std::move(*written);
}

}  // namespace velmora::orders

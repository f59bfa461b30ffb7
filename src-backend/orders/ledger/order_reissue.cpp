/*
 * Turns a stored document into a new full invoice and holds the row writers used for it. A caller
 * loads a snapshot, copies it, puts the new recipient on the copy with
 * apply_invoice_client_snapshot and passes copy and source to reissue_order_document. That takes a
 * number, inserts the order, its lines and its tax rows, records the fiscal issue and reads the
 * result back. Last of all, a source that was not a full invoice is marked as converted. Each step
 * returns at the first error, and nothing here undoes rows written before it.
 */
#include "orders/ledger/order_reissue.hpp"

#include "base/error_catalogue.hpp"
#include "base/json_writer.hpp"
#include "base/money.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "orders/ledger/invoice_numbering.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

// Text made of white space alone counts as missing, so a client whose tax id is blank is refused
// like one with none.
bool has_text(const std::optional<std::string>& text) { return text && !trim_white_space(*text).empty(); }

}  // namespace

std::optional<std::string> encode_selected_attributes(
    const std::optional<std::vector<CheckoutSelectedAttributeInput>>& attributes) {
  // Absent attributes stay absent, while a list that is present but empty still goes through the
  // encoder.
  if (!attributes) return std::nullopt;
  return json::write_ordered(json::encode(*attributes));
}

Result<void> write_order_tax_breakdown(crud::CrudContext& ctx, std::int64_t order_id,
                                       const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                       crud::ReferenceChecks* checked) {
  // Without a caller's set, one local set serves the whole loop, so later rows can reuse what
  // earlier ones checked.
  crud::ReferenceChecks own;
  if (!checked) checked = &own;
  for (const auto& line : lines) {
    rows::order_tax_breakdown_Changes row{};
    row.location_name = ctx.scope.location_name;
    row.order_id = order_id;
    row.tax_rate = line.tax_rate;
    row.taxable_base = line.taxable_base.value;
    row.tax_amount = line.tax_amount.value;
    VELMORA_TRY(crud::add_record(ctx, std::move(row), checked));
  }
  return {};
}

template <class Line>
rows::order_items_Changes order_item_row(crud::CrudContext& ctx, std::int64_t order_id, const Line& line) {
  rows::order_items_Changes row{};
  row.location_name = ctx.scope.location_name;
  row.terminal_id = ctx.scope.terminal_id;
  row.order_id = order_id;
  row.item_id = line.item_id;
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
  row.selected_attributes = encode_selected_attributes(line.selected_attributes);
  row.unit = catalog::item_unit_text(line.unit);
  // Left unset for a goods line; the kind is what marks a line as an adjustment.
  if (line.adjustment_kind) row.adjustment_kind = std::optional<std::string>(std::string(enum_text(*line.adjustment_kind)));
  row.gift_card_number = line.gift_card_number;
  row.source_ticket_number = line.source_ticket_number;
  return row;
}

// The template's body is in this source file, so each line type used elsewhere needs an
// instantiation here; a new type without one fails at link time.
template rows::order_items_Changes order_item_row(crud::CrudContext&, std::int64_t, const OrderLine&);
template rows::order_items_Changes order_item_row(crud::CrudContext&, std::int64_t, const CheckoutLine&);

Result<void> write_order_lines(crud::CrudContext& ctx, std::int64_t order_id, const std::vector<OrderLine>& lines,
                              crud::ReferenceChecks* checked) {
  crud::ReferenceChecks own;
  if (!checked) checked = &own;
  for (const auto& line : lines) {
    auto row = order_item_row(ctx, order_id, line);
    // The three source columns that order_item_row leaves open are copied from the stored line, so
    // the new row keeps its links to the earlier documents.
    row.source_order_item_id = line.source_order_item_id;
    row.source_open_order_item_id = line.source_open_order_item_id;
    row.source_open_order_id = line.source_open_order_id;
    VELMORA_TRY(crud::add_record(ctx, std::move(row), checked));
  }
  return {};
}

Result<void> apply_invoice_client_snapshot(OrderSnapshot& snapshot, const rows::clients_Row& client) {
  // Checked before the first assignment, so a refusal leaves the snapshot as it was.
  if (!has_text(client.client_name) || !has_text(client.client_tax_id) || !has_text(client.client_address))
    return new_app_error(errc::INVALID_INPUT, "invoice client snapshot is incomplete");
  // Generic because the row and the document are different types with the same recipient fields.
  // Both must be set, or the two halves of the snapshot would name different recipients. Optional
  // fields are copied even when empty, so a phone or city of the previous recipient does not
  // linger beside the new name.
  auto apply = [&](auto& to) {
    to.client_id = client.client_id;
    to.client_phone = client.phone;
    to.client_tax_id = client.client_tax_id;
    to.client_name = client.client_name;
    to.client_address = client.client_address;
    to.client_postal_code = client.client_postal_code;
    to.client_city = client.client_city;
    to.client_email = client.email;
  };
  apply(snapshot.row);
  apply(snapshot.document);
  return {};
}

Result<OrderSnapshot> reissue_order_document(crud::CrudContext& ctx, OrderSnapshot copy, const OrderSnapshot& source,
                                             const UtcClock& clock) {
  const std::string issued_at = now_sql_seconds(clock);
  const std::string location = ctx.scope.location_name;
  // Gives both the new order id and the invoice number, which the rows below are written under.
  VELMORA_ASSIGN_OR_RETURN(auto issued, issue_invoice_number(ctx, location, InvoiceType::Full, source.row.order_id,
                                                             true, clock));
  // Prepared before the first insert, so a store whose issuer cannot be prepared fails before any
  // order row exists.
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx));

  // Summed in the wide type and narrowed once at the end, so an excessive sum is refused instead
  // of wrapping. Lines with discounts of 1.50 and 0.50 give 150 + 50 = 200 cents.
  WideAmount line_discounts = 0;
  for (const auto& line : copy.items) line_discounts += line.line_discount_amount.value;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t line_discount_cents, checked_cents_orders(line_discounts));

  // Recipient, amounts and notes come from the copy; group, cashier and tax type come from the
  // source.
  const auto& c = copy.row;
  rows::orders_Changes order{};
  order.location_name = location;
  order.terminal_id = ctx.scope.terminal_id;
  order.order_id = issued.order_id;
  order.invoice_number = issued.invoice_number;
  order.invoice_type = std::string(enum_text(InvoiceType::Full));
  order.order_status = std::string(enum_text(OrderStatus::Completed));
  order.order_group_id = source.row.order_group_id;
  order.source_order_id = source.row.order_id;
  // Points at the first document of the chain, while source_order_id points at the direct
  // predecessor. Ticket 1 reissued as 2 gives related 1, source 1; reissuing 2 as 3 gives related
  // 1, source 2.
  order.invoice_related_order_id = c.invoice_related_order_id.value_or(c.order_id);
  order.client_id = c.client_id;
  order.client_phone = c.client_phone;
  order.client_tax_id = c.client_tax_id;
  order.client_name = c.client_name;
  order.client_address = c.client_address;
  order.client_postal_code = c.client_postal_code;
  order.client_city = c.client_city;
  order.client_email = c.client_email;
  order.cashier_worker_id = source.row.cashier_worker_id;
  order.tax_type = source.row.tax_type;
  order.subtotal = c.subtotal;
  order.tax_amount = c.tax_amount;
  order.total_amount = c.total_amount;
  order.discount_percentage = c.discount_percentage;
  order.percent_discount_amount = c.percent_discount_amount;
  order.fixed_discount_amount = c.fixed_discount_amount;
  order.gift_card_amount_used = c.gift_card_amount_used;
  order.client_amount_used = c.client_amount_used;
  order.discount_amount = c.discount_amount;
  order.notes = c.notes;
  // Taken from the lines being written, not from the copy's own header figure, so header and lines
  // agree.
  order.line_discount_amount = Cents{line_discount_cents};
  order.created_at = issued_at;
  VELMORA_TRY(rows::insert_orders_row(ctx, std::move(order)));

  // Lines and tax rows carry the new order id, so they follow the order row, and the fiscal issue
  // is recorded once they stand. No payment row is written: the money stays recorded on the
  // earlier document.
  VELMORA_TRY(write_order_lines(ctx, issued.order_id, copy.items));
  VELMORA_TRY(write_order_tax_breakdown(ctx, issued.order_id, copy.document.tax_breakdown));
  VELMORA_TRY(record_document_fiscal_issue(ctx, issuer, issued.order_id, clock));

  VELMORA_ASSIGN_OR_RETURN(auto written, load_full_order(ctx, location, issued.order_id));
  if (!written) return db_unavailable("order snapshot was not created");

  // Judged by the type and number still held in the copy, which describe the source. A source that
  // is already a full invoice keeps its status.
  auto full = is_issued_as_full_invoice(c.invoice_type, c.invoice_number);
  if (!full) return db_unavailable(std::move(full).error());
  if (!*full) {
    // The copy's location and order id serve as the source's key, so a caller may change the
    // recipient in the copy but not these two.
    VELMORA_ASSIGN_OR_RETURN(auto stored, rows::get_orders_row(ctx, rows::orders_Key{c.location_name, c.order_id}));
    if (stored) {
      rows::orders_Patch patch;
      patch.order_status = std::string(enum_text(OrderStatus::ConvertedToInvoice));
      // A client already on the ticket stays, so a ticket of client 7 invoiced to client 8 still
      // belongs to 7; the new recipient fills in when there was none.
      patch.client_id = stored->client_id ? stored->client_id : c.client_id;
      VELMORA_TRY(rows::update_orders_row(ctx, rows::orders_Key{c.location_name, c.order_id}, std::move(patch)));
    }
  }
  return std::move(*written);
}

}  // namespace velmora::orders

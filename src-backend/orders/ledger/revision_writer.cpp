/*
 * Writes a follow-up document for an existing order. It takes a new number, stores an order row
 * built from the prepared amounts, then hangs payments, lines, tax lines and the fiscal record on
 * the new order id. One set of reference checks runs through the numbering and the inserts, so a
 * parent row has to be vouched before the rows that name it. The first failing step returns its
 * error with earlier writes still in place, so undoing them falls to the caller's transaction.
 */
#include "orders/ledger/revision_writer.hpp"

#include "base/money.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "orders/ledger/invoice_numbering.hpp"
#include "orders/ledger/order_reissue.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/rows/order_items.hpp"

namespace velmora::orders {
namespace {

// Adds up in the wide type and narrows once at the end, so a total too large for Cents becomes
// INVALID_INPUT instead of wrapping. No lines give 0.
Result<Cents> sum_line_discounts(const std::vector<OrderLine>& lines) {
  WideAmount sum = 0;
  for (const auto& line : lines) sum += line.line_discount_amount.value;
  auto narrow = narrow_wide_money(sum);
  if (!narrow) return new_app_error(errc::INVALID_INPUT, std::string(kIntegerOverflow));
  return Cents{*narrow};
}

}  // namespace

Result<rows::orders_Row> write_revision_document(crud::CrudContext& ctx, std::int64_t worker_id,
                                                    const rows::orders_Row& current, const RevisionDocument& document,
                                                    const UtcClock& clock) {
  const std::string& location = ctx.scope.location_name;
  // The current document, its lines and the store row numbering reads were
  // read in this transaction; the new document is the parent its payments,
  // lines and tax lines name.
  crud::ReferenceChecks checked;
  VELMORA_TRY(crud::vouch_for_row(checked, current));
  for (std::int64_t id : document.source_item_ids)
    crud::vouch_for_key(checked, rows::order_items_col::order_item_id, crud::SqlValue{id});
  VELMORA_ASSIGN_OR_RETURN(auto issued, issue_invoice_number(ctx, location, document.kind, current.order_id, false,
                                                             clock, &checked));
  // Prepared before the order row goes in, so a failure here stops the document early; the last
  // write below uses the result.
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx));
  VELMORA_ASSIGN_OR_RETURN(Cents line_discounts, sum_line_discounts(document.lines));

  const auto& a = document.amounts;
  rows::orders_Changes order{};
  order.location_name = location;
  order.terminal_id = ctx.scope.terminal_id;
  order.order_id = issued.order_id;
  order.invoice_number = issued.invoice_number;
  copy_client_snapshot(document.client, order);
  // The order keeps the cashier of the current document; worker_id reaches only the payment rows.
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
  // The group is inherited while the source is the direct predecessor. If order 1 opened group 1,
  // its refund 2 has group 1 and source 1, and an adjustment 3 made from 2 has group 1 and source
  // 2.
  order.order_group_id = current.order_group_id;
  order.source_order_id = current.order_id;
  order.created_at = document.issued_at;
  VELMORA_ASSIGN_OR_RETURN(auto stored, crud::insert_record<rows::orders_Row>(ctx, std::move(order), checked));
  // Payments, lines and tax lines name this order, so it joins the checked parents before they are
  // written.
  VELMORA_TRY(crud::vouch_for_row(checked, stored));

  VELMORA_TRY(insert_order_payments(ctx, worker_id, issued.order_id, document.issued_at, document.payments, &checked));
  VELMORA_TRY(write_order_lines(ctx, issued.order_id, document.lines, &checked));
  VELMORA_TRY(write_order_tax_breakdown(ctx, issued.order_id, document.tax_breakdown, &checked));
  VELMORA_TRY(record_document_fiscal_issue(ctx, issuer, issued.order_id, clock));
  return stored;
}

}  // namespace velmora::orders

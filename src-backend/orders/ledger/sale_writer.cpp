/*
 * Turns a priced request into a stored sale and the response shown for it. Checks on lines,
 * payments, client and gift card numbers come first; then the client account is updated, a number
 * is issued, and the order row is inserted before the rows that name it. The totals are taken as
 * given and never recomputed from the request. Nothing here opens or rolls back a transaction, so
 * after an error the caller must discard what was already written.
 */
#include "orders/ledger/sale_writer.hpp"

#include <algorithm>

#include "base/error_catalogue.hpp"
#include "base/json_writer.hpp"
#include "clients/client_balance.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "gift_cards/gift_card_sales.hpp"
#include "orders/ledger/invoice_numbering.hpp"
#include "orders/ledger/order_reissue.hpp"
#include "orders/model/payments.hpp"
#include "shop/settings_kv.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

// Sums in the wide type and narrows once, so an oversized total is returned as an error and never
// stored wrapped.
Result<Cents> sum_line_discounts(const std::vector<PricedLine>& lines) {
  WideAmount sum = 0;
  for (const auto& line : lines) sum += line.line.line_discount_amount.value;
  auto narrow = narrow_wide_money(sum);
  if (!narrow) return db_unavailable(std::move(narrow).error());
  return Cents{*narrow};
}

// Each row starts as an ordinary order line and then gets its links to the open order and open
// line it came from. It stops at the first failed insert.
Result<void> write_sale_lines(crud::CrudContext& ctx, std::int64_t order_id, const std::vector<PricedLine>& lines,
                             crud::ReferenceChecks& checked) {
  for (const auto& priced : lines) {
    auto row = order_item_row(ctx, order_id, priced.line);
    row.source_open_order_item_id = priced.open_order_item_id;
    row.source_open_order_id = priced.source_open_order_id;
    VELMORA_TRY(crud::add_record(ctx, std::move(row), &checked));
  }
  return {};
}

}  // namespace

TextResult<InvoiceType> require_simplified_invoice_type(InvoiceType type) {
  if (type != InvoiceType::Simplified) return Failure{std::string("invoice_type is invalid")};
  return type;
}

Result<std::vector<std::string>> collect_gift_card_numbers(const std::vector<CheckoutItemInput>& items) {
  std::vector<std::string> numbers;
  for (const auto& item : items) {
    if (item.adjustment_kind != AdjustmentKind::GiftCard) continue;
    // A missing number is read as blank, so both end in the same refusal. Normalizing comes before
    // the duplicate check, which makes " abcde12345 " and "ABCDE12345" one card.
    std::string number = gift_cards::normalize_gift_card_number(item.gift_card_number.value_or(""));
    if (number.empty()) return invalid_input("gift_card_number is required when using gift card");
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(std::move(number));
  }
  return numbers;
}

Result<GeneratedOrderResponse> write_sale_document(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                   const SaleDocumentRequest& request,
                                                   const CheckoutTotals& computation, const OrderHooks& hooks,
                                                   const UtcClock& clock) {
  if (computation.lines.empty()) return invalid_input("order items are required");
  // Read once and reused for the client account, the order and its payments, so all three carry
  // the same second.
  const std::string issued_at = now_sql_seconds(clock);
  const std::string& location = ctx.scope.location_name;

  // Checked against the total before anything is written. The result also holds the cash, card and
  // change sums that fill the response at the end.
  auto payments = validate_sale_payments(computation.total_amount, request.payments);
  if (!payments) return invalid_input(std::move(payments).error());
  if (!request.payments.empty()) VELMORA_TRY(hooks.cash_shift_gate(ctx, clock));

  std::optional<rows::clients_Row> client;
  if (request.client_id) {
    VELMORA_ASSIGN_OR_RETURN(client, rows::get_clients_row(ctx, rows::clients_Key{*request.client_id}));
    if (!client) return invalid_input("client does not exist");
  }
  // Collected ahead of the account update, so a card line without a number is refused before the
  // client's figures change.
  VELMORA_ASSIGN_OR_RETURN(auto card_numbers, collect_gift_card_numbers(request.items));
  // The amount passed is the total plus what the client's balance covered, added in the wide type:
  // a total of 750 with 500 used is passed as 1250. The call is made for sales without a client
  // too.
  VELMORA_TRY(clients::record_client_sale(
      ctx, request.client_id, WideAmount{computation.total_amount.value} + computation.client_amount_used.value,
      computation.client_amount_used, issued_at));

  // The store row numbering reads and the new order are the parents its rows name.
  crud::ReferenceChecks checked;
  // No earlier order is passed, since this sale starts its own group; a revision passes the
  // current order's id here.
  VELMORA_ASSIGN_OR_RETURN(auto issued, issue_invoice_number(ctx, location, InvoiceType::Simplified, std::nullopt,
                                                             false, clock, &checked));
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx));

  std::optional<std::string> fixed_label;
  // A label is stored only when the discount is at least one cent. With several fixed discount
  // lines the first one gives the name.
  if (computation.fixed_discount_amount.value >= 1) {
    for (const auto& item : request.items) {
      if (item.adjustment_kind == AdjustmentKind::FixedDiscount) {
        fixed_label = *item.name;
        break;
      }
    }
  }
  // Read from the store's settings at the time of sale and kept on the order; later revisions copy
  // it from there, so a changed setting does not alter them.
  VELMORA_ASSIGN_OR_RETURN(std::string tax_type, require_store_setting(ctx, location, "tax_type"));
  VELMORA_ASSIGN_OR_RETURN(Cents line_discounts, sum_line_discounts(computation.lines));

  rows::orders_Changes order{};
  order.location_name = location;
  order.terminal_id = ctx.scope.terminal_id;
  order.order_id = issued.order_id;
  order.invoice_number = issued.invoice_number;
  // The order's own id becomes the group id, so order 2 opens group 2.
  order.order_group_id = issued.order_id;
  order.client_id = request.client_id;
  // Phone, name and email are copied onto the order, so it keeps them as they were at the sale.
  // Without a client they stay unset.
  if (client) {
    order.client_phone = client->phone;
    order.client_name = client->client_name;
    order.client_email = client->email;
  }
  order.cashier_worker_id = cashier_worker_id;
  order.subtotal = computation.subtotal;
  order.tax_amount = computation.tax_amount;
  order.percent_discount_amount = computation.percent_discount_amount;
  order.fixed_discount_amount = computation.fixed_discount_amount;
  order.gift_card_amount_used = computation.gift_card_amount_used;
  order.client_amount_used = computation.client_amount_used;
  order.discount_amount = computation.discount_amount;
  order.total_amount = computation.total_amount;
  order.discount_percentage = request.discount_percentage.value_or("0.00");
  order.line_discount_amount = line_discounts;
  order.fixed_discount_label = fixed_label;
  order.tax_type = tax_type;
  order.invoice_type = std::string(enum_text(InvoiceType::Simplified));
  order.order_status = std::string(enum_text(OrderStatus::Completed));
  order.notes = request.notes;
  order.created_at = issued_at;
  VELMORA_ASSIGN_OR_RETURN(auto stored, crud::insert_record<rows::orders_Row>(ctx, std::move(order), checked));
  // The rows written next name this order as their parent, so it must be vouched first.
  VELMORA_TRY(crud::vouch_for_row(checked, stored));

  // Needs the issued order id, which the cards record as the order that used them.
  VELMORA_TRY(gift_cards::mark_gift_cards_used_by_order(ctx, issued.order_id, card_numbers, clock));
  VELMORA_TRY(insert_order_payments(ctx, cashier_worker_id, issued.order_id, issued_at, payments->rows, &checked));
  VELMORA_TRY(write_sale_lines(ctx, issued.order_id, computation.lines, checked));
  VELMORA_TRY(write_order_tax_breakdown(ctx, issued.order_id, computation.tax_breakdown, &checked));
  VELMORA_TRY(record_document_fiscal_issue(ctx, issuer, issued.order_id, clock));

  // Whatever the deductions exceed the goods by goes onto a new card: a 20.00 card against 15.00
  // of goods leaves 500 cents.
  VELMORA_ASSIGN_OR_RETURN(auto remainder_card,
                           gift_cards::issue_returned_deduction_gift_card(
                               ctx, computation.negative_adjustment_remainder_amount.value, location, issued.order_id));

  VELMORA_ASSIGN_OR_RETURN(Cents amount_due, amount_due_from_sums(computation.total_amount, *payments));
  GeneratedOrderResponse out;
  out.location_name = location;
  out.order_id = issued.order_id;
  // Must run before the next line, which moves the invoice number out of `issued`.
  out.visible_order_number = short_document_number(issued.invoice_number);
  out.invoice_number = std::move(issued.invoice_number);
  out.total_amount = computation.total_amount;
  out.paid_cash_amount = payments->cash_received;
  out.paid_card_amount = payments->card_received;
  // Counts cash as handed over, before change: 20.00 in cash for a 12.50 sale gives 20.00 received
  // and 7.50 change.
  out.received_amount = Cents{payments->cash_received.value + payments->card_received.value};
  out.change_amount = payments->change;
  out.amount_due = amount_due;
  out.remainder_gift_card_number = std::move(remainder_card);
  return out;
}

}  // namespace velmora::orders

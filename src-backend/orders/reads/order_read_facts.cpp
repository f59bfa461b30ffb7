/*
 * Works out the present state of an order group from documents, money sums and group positions
 * that are already in an OrderFactsContext; nothing is read from the database here.
 * compute_order_read_facts is the centre: it nets the current document with its refunds and
 * derives the statuses and the money due from that. The summary row is built on its result, and
 * the lookup by row only finds the group first. Documents are passed around as positions in
 * ctx.documents, and ctx.money is indexed by the same positions. Refund amounts are stored
 * negative, so netting is plain addition.
 */
#include "orders/reads/order_read_facts.hpp"

namespace velmora::orders {
namespace {

// The refunds of the current document, in the group's order.
std::vector<std::size_t> refunds_of_current(const OrderFactsContext& ctx, const OrderGroupFacts& group) {
  std::vector<std::size_t> out;
  // A group can hold refunds of other documents than the current one; only those whose source is
  // the current document count towards its net amounts.
  const auto& current = ctx.documents[group.current_document];
  for (auto r : group.refunds) {
    if (ctx.documents[r].source_order_id == current.order_id) out.push_back(r);
  }
  return out;
}

using MoneyColumn = Cents rows::orders_Row::*;

// C's column plus the same column over its refunds (0 when cancelled).
Result<Cents> net_amount(const OrderFactsContext& ctx, std::size_t current, const std::vector<std::size_t>& refunds,
                             MoneyColumn column, bool cancelled) {
  // The sum runs in the wide type and is narrowed once at the end, so a passing excess in the
  // middle does no harm. A column of 5000 with refunds of -2000 and -500 nets to 2500.
  WideAmount sum = 0;
  if (!cancelled) {
    sum = (ctx.documents[current].*column).value;
    for (auto r : refunds) sum += (ctx.documents[r].*column).value;
  }
  VELMORA_ASSIGN_OR_RETURN(std::int64_t narrow, checked_cents_orders(sum));
  return Cents{narrow};
}

}  // namespace

Result<bool> document_is_full_invoice(const rows::orders_Row& row) {
  auto full = is_issued_as_full_invoice(row.invoice_type, row.invoice_number);
  // The kind is read from stored text, so a value that cannot be read is reported as a database
  // failure and not as bad input from the caller.
  if (!full) return db_unavailable(std::move(full).error());
  return *full;
}

// The four readings run in turn and the first one that fails decides the error, so a result has
// all of its kinds set from the row.
Result<StoredDocumentKinds> stored_document_kinds(const rows::orders_Row& row) {
  auto invoice_type = parse_invoice_type(row.invoice_type);
  if (!invoice_type) return db_unavailable(std::move(invoice_type).error());
  auto document_type = document_type_of(row.invoice_type, row.invoice_number);
  if (!document_type) return db_unavailable(std::move(document_type).error());
  auto is_invoice = is_issued_as_full_invoice(row.invoice_type, row.invoice_number);
  if (!is_invoice) return db_unavailable(std::move(is_invoice).error());
  auto status = parse_order_status(row.order_status);
  if (!status) return db_unavailable(std::move(status).error());
  return StoredDocumentKinds{*invoice_type, *document_type, *is_invoice, *status};
}

namespace {

// The full invoice in force for one document: the latest made from it, else itself when full.
Result<std::optional<std::size_t>> invoice_in_force_of(const OrderFactsContext& ctx, std::size_t position) {
  // A related invoice wins over the document itself, even when the document is a full invoice. The
  // emptiness test spares building a key when there is nothing to look up.
  if (!ctx.related_invoices.empty()) {
    auto invoice = ctx.related_invoices.find(order_key_of_row(ctx.documents[position]));
    if (invoice != ctx.related_invoices.end()) return std::optional<std::size_t>(invoice->second);
  }
  VELMORA_ASSIGN_OR_RETURN(bool full, document_is_full_invoice(ctx.documents[position]));
  return full ? std::optional<std::size_t>(position) : std::nullopt;
}

Result<std::size_t> count_invoices_in_force(const OrderFactsContext& ctx, std::size_t current,
                                            const std::vector<std::size_t>& refunds) {
  // Counts over the same documents as list_invoices_in_force, the current one and then its
  // refunds; the two must keep the same rule or the count and the list would disagree.
  std::size_t count = 0;
  VELMORA_ASSIGN_OR_RETURN(auto own, invoice_in_force_of(ctx, current));
  count += own ? 1 : 0;
  for (auto r : refunds) {
    VELMORA_ASSIGN_OR_RETURN(auto invoice, invoice_in_force_of(ctx, r));
    count += invoice ? 1 : 0;
  }
  return count;
}

}  // namespace

Result<std::vector<std::size_t>> list_invoices_in_force(const OrderFactsContext& ctx, const OrderGroupFacts& group) {
  // The current document goes first, so its invoice, when there is one, leads the list.
  std::vector<std::size_t> candidates{group.current_document};
  for (auto r : refunds_of_current(ctx, group)) candidates.push_back(r);
  std::vector<std::size_t> out;
  for (auto p : candidates) {
    VELMORA_ASSIGN_OR_RETURN(auto invoice, invoice_in_force_of(ctx, p));
    // A document without a full invoice adds nothing, so the result can be shorter than the
    // candidates and positions in the two lists do not correspond.
    if (invoice) out.push_back(*invoice);
  }
  return out;
}

Result<OrderReadFacts> compute_order_read_facts(const OrderFactsContext& ctx, const OrderGroupFacts& group) {
  const auto& c = ctx.documents[group.current_document];
  const auto& cm = ctx.money[group.current_document];
  auto refunds = refunds_of_current(ctx, group);
  bool cancelled = c.order_status == "cancelled";

  // A cancelled document owes nothing, so its total and its refunds are both left out and payable
  // stays 0.
  WideAmount payable = 0;
  if (!cancelled) {
    payable = c.total_amount.value;
    for (auto r : refunds) {
      const std::int64_t cents = ctx.documents[r].total_amount.value;
      payable += cents;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(WideAmount goods, document_goods(c));
  WideAmount refunded_goods = 0;
  for (auto r : refunds) {
    VELMORA_ASSIGN_OR_RETURN(WideAmount g, document_goods(ctx.documents[r]));
    refunded_goods += g;
  }
  // Goods must be above zero, or a document with no goods and no refunds would pass as fully
  // refunded through 0 + 0. Goods of 5000 with refunds of -2000 and -3000 add up to 0 and do
  // count.
  bool fully_refunded = goods > 0 && goods + refunded_goods == 0;
  bool nothing_left = cancelled || fully_refunded;

  // Change handed back is taken off the cash, while the paid-back sums are added as they stand.
  // With cash 5000, paid back -500 and change 1000, 3500 is left. This runs for cancelled
  // documents too.
  WideAmount cash = WideAmount{cm.cash} + cm.paid_back_cash - cm.change;
  WideAmount card = WideAmount{cm.card} + cm.paid_back_card;
  for (auto r : refunds) {
    cash += ctx.money[r].cash;
    card += ctx.money[r].card;
  }
  WideAmount settled = cash + card;
  // Due never goes below zero: payable 3000 with 1000 settled leaves 2000, and with 3500 settled
  // leaves 0.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t due, checked_cents_orders(std::max<WideAmount>(0, payable - settled)));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t payable_cents, checked_cents_orders(payable));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t cash_cents, checked_cents_orders(cash));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t card_cents, checked_cents_orders(card));
  VELMORA_ASSIGN_OR_RETURN(bool current_is_invoice, document_is_full_invoice(c));
  // All values that can fail up to here are settled before the result is filled in; the net
  // discount and balance columns below are the exceptions.
  VELMORA_ASSIGN_OR_RETURN(std::size_t in_force, count_invoices_in_force(ctx, group.current_document, refunds));

  OrderReadFacts f;
  f.order_group_id = c.order_group_id;
  f.revision_order_id = group.revision_order_id;
  f.group_revision = group.group_revision;
  f.current_order_id = c.order_id;
  // An invoice document of the group takes precedence over a current document that is itself a
  // full invoice. With neither, invoice_order_id stays unset.
  if (group.invoice_document) {
    f.invoice_order_id = ctx.documents[*group.invoice_document].order_id;
  } else if (current_is_invoice) {
    f.invoice_order_id = c.order_id;
  }
  f.invoices_in_force = in_force;
  // Cancelled is tested first, so a cancelled document that became an invoice still reads as
  // cancelled.
  f.order_status = cancelled ? OrderStatus::Cancelled
                   : (current_is_invoice || group.invoice_document) ? OrderStatus::ConvertedToInvoice
                                                                    : OrderStatus::Completed;
  f.cancelled_at = c.cancelled_at;
  // The order of the tests matters. Nothing left outranks everything; then any refund in the
  // group, not just one of the current document, gives PartiallyRefunded even while money is still
  // due. Due of 0 comes before the settled test, so an order with nothing to pay reads as Paid.
  if (nothing_left) {
    f.payment_status = PaymentStatus::Refunded;
  } else if (!group.refunds.empty()) {
    f.payment_status = PaymentStatus::PartiallyRefunded;
  } else if (due == 0) {
    f.payment_status = PaymentStatus::Paid;
  } else if (settled > 0) {
    f.payment_status = PaymentStatus::PartiallyPaid;
  } else {
    f.payment_status = PaymentStatus::Unpaid;
  }
  // The client comes from the group's client document, which can be another one than the current
  // document.
  const auto& client = ctx.documents[group.client_document];
  copy_client_snapshot(client, f);
  using R = rows::orders_Row;
  VELMORA_ASSIGN_OR_RETURN(f.percent_discount_amount,
                           net_amount(ctx, group.current_document, refunds, &R::percent_discount_amount, cancelled));
  f.total_amount = Cents{payable_cents};
  f.refunded_amount = Cents{group.refunded_amount};
  f.paid_cash_amount = Cents{cash_cents};
  f.paid_card_amount = Cents{card_cents};
  f.discount_percentage = c.discount_percentage;
  VELMORA_ASSIGN_OR_RETURN(f.fixed_discount_amount,
                           net_amount(ctx, group.current_document, refunds, &R::fixed_discount_amount, cancelled));
  VELMORA_ASSIGN_OR_RETURN(f.gift_card_amount_used,
                           net_amount(ctx, group.current_document, refunds, &R::gift_card_amount_used, cancelled));
  VELMORA_ASSIGN_OR_RETURN(f.client_amount_used,
                           net_amount(ctx, group.current_document, refunds, &R::client_amount_used, cancelled));
  f.client_amount_returned = Cents{group.client_amount_returned};
  f.amount_due = Cents{due};
  // Derived from due and not from the settled sum, so an overpayment does not show: payable 3000
  // with 3500 settled gives 3000 here.
  f.paid_amount = Cents{payable_cents - due};
  f.has_refundable_value = !nothing_left;
  return f;
}

// The row may be any document of the group. It only serves to find the group, and the facts
// returned are those of the group's current document.
Result<OrderReadFacts> read_facts_of_order_row(const OrderFactsContext& ctx, const rows::orders_Row& row) {
  auto group = ctx.groups.find(group_key_of_record(row));
  if (group == ctx.groups.end()) return db_unavailable("order group is missing from the facts");
  return compute_order_read_facts(ctx, group->second);
}

Result<OrderGroupSummaryRow> build_order_group_summary_row(const OrderFactsContext& ctx, const OrderGroupFacts& group) {
  VELMORA_ASSIGN_OR_RETURN(auto facts, compute_order_read_facts(ctx, group));
  OrderGroupSummaryRow out;
  // A full copy of the current document is the base; what is not overwritten below, such as the
  // location, stays the current document's.
  out.row = ctx.documents[group.current_document];
  const auto& root = ctx.documents[group.root_document];
  // Without an invoice document this refers to out.row itself, so the two assignments of number
  // and type below leave the values as they are.
  const auto& typed = group.invoice_document ? ctx.documents[*group.invoice_document] : out.row;
  // From here on the row carries the invoice's id, so out.row.order_id no longer has to be the
  // current document's; facts.current_order_id keeps that one.
  if (facts.invoice_order_id) out.row.order_id = *facts.invoice_order_id;
  out.row.invoice_number = typed.invoice_number;
  out.row.invoice_type = typed.invoice_type;
  // The list shows when the group began, so the date is the root's and not that of a later
  // document.
  out.row.created_at = root.created_at;
  out.row.client_id = facts.client_id;
  out.row.client_name = facts.client_name;
  out.row.total_amount = facts.total_amount;
  out.row.gift_card_amount_used = facts.gift_card_amount_used;
  out.row.order_status = std::string(enum_text(facts.order_status));
  out.root_invoice_number = root.invoice_number;
  out.paid_cash_amount = facts.paid_cash_amount.value;
  out.paid_card_amount = facts.paid_card_amount.value;
  // Moved last, because the lines above still read from facts.
  out.facts = std::move(facts);
  return out;
}

}  // namespace velmora::orders

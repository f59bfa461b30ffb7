/*
 * Works out what each document contributes to a report: its own money, its order counts and, for a
 * cancelled document, a negated second record. An adjustment is reduced to its difference from
 * what it replaces by subtracting its source and that source's refunds. Selection runs in stages:
 * groups are chosen by the filter, their documents are narrowed by period, facts are computed, and
 * the records are then checked against the period again. Documents are referred to by their
 * position in the context's list, so positions are meaningful only together with that same
 * context. Missing sources and failed amount checks end the whole call with an error.
 */
#include "orders/reads/order_document_facts.hpp"

#include <set>

#include "orders/reads/order_read_facts.hpp"

namespace velmora::orders {
namespace {

using MoneyColumn = Cents rows::orders_Row::*;
// Subtraction and negation both loop over this list. A money column left out would keep its full
// stored value on adjustments and stay positive on cancellation mirrors.
constexpr MoneyColumn kOwnMoneyColumns[] = {
    &rows::orders_Row::subtotal,           &rows::orders_Row::tax_amount,
    &rows::orders_Row::percent_discount_amount, &rows::orders_Row::fixed_discount_amount,
    &rows::orders_Row::line_discount_amount, &rows::orders_Row::gift_card_amount_used,
    &rows::orders_Row::client_amount_used,  &rows::orders_Row::discount_amount,
    &rows::orders_Row::total_amount};

// Returns the source's position, looking it up in the document's own store. Having no source id
// and naming a source outside the context give the same error, with the caller's text.
Result<std::size_t> source_of(const OrderFactsContext& ctx, const rows::orders_Row& doc, const char* missing) {
  if (!doc.source_order_id) return db_unavailable(missing);
  auto it = ctx.index.find(OrderKey{doc.tax_id, doc.store_type, doc.location_name, *doc.source_order_id});
  if (it == ctx.index.end()) return db_unavailable(missing);
  return it->second;
}

// The refunds that make the refunds of their source add up to minus its goods.
Result<std::set<std::size_t>> fully_refunding_refunds(const OrderFactsContext& ctx) {
  std::set<std::size_t> out;
  std::map<std::size_t, WideAmount> running;
  // The walk covers each group in the context, not just the requested positions, so a refund
  // without its source fails the call even when nobody asked for that refund.
  for (const auto& [key, group] : ctx.groups) {
    for (auto r : group.refunds) {
      VELMORA_ASSIGN_OR_RETURN(std::size_t source, source_of(ctx, ctx.documents[r], "refund source is missing"));
      VELMORA_ASSIGN_OR_RETURN(WideAmount refund_goods, document_goods(ctx.documents[r]));
      VELMORA_ASSIGN_OR_RETURN(WideAmount source_goods, document_goods(ctx.documents[source]));
      running[source] += refund_goods;
      // For goods of 3000 refunded by -1000 and then -2000, the running sum is -1000, then -3000,
      // so the second refund is marked. The result depends on the order of the group's refunds. A
      // source with goods of zero or less never matches.
      if (source_goods > 0 && running[source] == -source_goods) out.insert(r);
    }
  }
  return out;
}

Result<Cents> negated(Cents cents) {
  // The sign is changed in the wide type before the amount is checked and narrowed, so a value
  // that does not fit becomes an error.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t neg, checked_cents_orders(-WideAmount{cents.value}));
  return Cents{neg};
}

}  // namespace

Result<std::vector<OrderDocumentFacts>> compute_order_document_facts(const OrderFactsContext& ctx,
                                                                     const std::vector<std::size_t>& positions) {
  VELMORA_ASSIGN_OR_RETURN(auto fully_refunding, fully_refunding_refunds(ctx));
  std::vector<OrderDocumentFacts> out;
  for (auto j : positions) {
    const auto& doc = ctx.documents[j];
    const auto& group = ctx.groups.at(group_key_of_record(doc));
    bool is_refund = doc.invoice_type == "refund";
    bool is_adjustment = doc.invoice_type == "adjustment";
    OrderDocumentFacts f;
    f.position = j;
    if (is_adjustment) {
      VELMORA_ASSIGN_OR_RETURN(std::size_t source, source_of(ctx, doc, "adjustment source is missing"));
      f.subtracted_documents.push_back(source);
      // Refunds of the same source are subtracted whatever their date, including those made after
      // the adjustment. Being negative, they raise the result: 3500 - 3000 + 1000 = 1500. Refunds
      // of other documents in the group are left alone.
      for (auto r : group.refunds) {
        if (ctx.documents[r].source_order_id == doc.source_order_id) f.subtracted_documents.push_back(r);
      }
    }
    WideAmount cash = ctx.money[j].cash, card = ctx.money[j].card, change = ctx.money[j].change;
    for (auto s : f.subtracted_documents) {
      cash -= ctx.money[s].cash;
      card -= ctx.money[s].card;
      change -= ctx.money[s].change;
    }
    VELMORA_ASSIGN_OR_RETURN(f.cash, checked_cents_orders(cash));
    VELMORA_ASSIGN_OR_RETURN(f.card, checked_cents_orders(card));
    VELMORA_ASSIGN_OR_RETURN(f.change, checked_cents_orders(change));

    f.document = doc;
    for (auto column : kOwnMoneyColumns) {
      WideAmount value = (doc.*column).value;
      for (auto s : f.subtracted_documents) value -= (ctx.documents[s].*column).value;
      VELMORA_ASSIGN_OR_RETURN(std::int64_t narrow, checked_cents_orders(value));
      f.document.*column = Cents{narrow};
    }
    const auto& client = ctx.documents[group.client_document];
    copy_client_snapshot(client, f.document);
    // The ticket takes over the number, status and update time of the invoice that replaced it but
    // keeps its own amounts. A refund also keeps its type. The counts below use flags taken from
    // the original row, so the new type cannot change them.
    auto invoice = ctx.related_invoices.find(order_key_of_row(doc));
    if (invoice != ctx.related_invoices.end()) {
      const auto& inv = ctx.documents[invoice->second];
      f.document.invoice_number = inv.invoice_number;
      if (!is_refund) f.document.invoice_type = inv.invoice_type;
      f.document.order_status = inv.order_status;
      f.document.updated_at = inv.updated_at;
    }
    bool is_sale = !is_refund && !is_adjustment;
    f.sales_orders = is_sale ? 1 : 0;
    f.refund_orders = is_refund ? 1 : 0;
    if (is_sale) {
      f.net_orders = 1;
    } else if (is_refund && doc.source_order_id == ctx.documents[group.current_document].order_id &&
               fully_refunding.contains(j)) {
      f.net_orders = -1;
    }
    if (doc.cancelled_at) {
      // The copy is taken after amounts and counts are final and before the record is moved into
      // the result. A sale of 30.00 gets a mirror of -30.00 with net orders of -1, dated at its
      // cancellation.
      OrderDocumentFacts mirror = f;
      mirror.document.created_at = *doc.cancelled_at;
      for (auto column : kOwnMoneyColumns) {
        VELMORA_ASSIGN_OR_RETURN(mirror.document.*column, negated(f.document.*column));
      }
      // The mirror's amounts are already net, so nothing is left for it to subtract.
      mirror.subtracted_documents.clear();
      mirror.cash = -f.cash;
      mirror.card = -f.card;
      mirror.change = -f.change;
      mirror.sales_orders = -f.sales_orders;
      mirror.refund_orders = -f.refund_orders;
      mirror.net_orders = -f.net_orders;
      mirror.is_cancellation_mirror = true;
      out.push_back(std::move(mirror));
    }
    out.push_back(std::move(f));
  }
  return out;
}

Result<std::vector<OrderDocumentFacts>> select_report_order_facts(const OrderFactsContext& ctx,
                                                                  const OrdersListFilter& filter) {
  Period period = filter.period();
  std::set<GroupKey> candidates;
  for (const auto& doc : ctx.documents) {
    if (row_matches_list_filter(period, filter, doc)) candidates.insert(group_key_of_record(doc));
  }
  auto group_passes = [&](const OrderGroupFacts& group) -> Result<bool> {
    VELMORA_ASSIGN_OR_RETURN(auto facts, compute_order_read_facts(ctx, group));
    if (filter.client_id && facts.client_id != filter.client_id) return false;
    // Amounts are whole cents, so less than 1 means nothing is due.
    if (filter.has_amount_due && facts.amount_due.value < 1) return false;
    if (filter.payment_status &&
        (facts.payment_status != *filter.payment_status || facts.order_status == OrderStatus::Cancelled))
      return false;
    if (filter.order_status && facts.order_status != *filter.order_status) return false;
    return true;
  };
  std::set<GroupKey> selected;
  if (filter.is_orders_view) {
    for (const auto& key : candidates) {
      const auto& group = ctx.groups.at(key);
      VELMORA_TRY(build_order_group_summary_row(ctx, group));
      VELMORA_ASSIGN_OR_RETURN(bool passes, group_passes(group));
      if (passes) selected.insert(key);
    }
  } else if (!filter.needs_row_filtering) {
    selected = candidates;
  } else {
    // One document has to meet all the row filters by itself; two documents that each meet some of
    // them do not select the group. Once one does, the group's key is selected, so its other
    // documents can count too.
    for (const auto& doc : ctx.documents) {
      auto key = group_key_of_record(doc);
      if (!candidates.contains(key)) continue;
      if (filter.order_id && *filter.order_id != doc.order_id) continue;
      if (filter.invoice_type && enum_text(*filter.invoice_type) != doc.invoice_type) continue;
      if (filter.cashier_worker_id && doc.cashier_worker_id != filter.cashier_worker_id) continue;
      if (filter.terminal_id && *filter.terminal_id != doc.terminal_id) continue;
      if (filter.client_id && doc.client_id != filter.client_id) continue;
      // Group facts are computed last and just when a filter needs them, after the plain column
      // checks have ruled out what they can.
      if (filter.has_amount_due || filter.payment_status) {
        const auto& group = ctx.groups.at(key);
        VELMORA_ASSIGN_OR_RETURN(auto facts, compute_order_read_facts(ctx, group));
        if (filter.has_amount_due && facts.amount_due.value < 1) continue;
        if (filter.payment_status &&
            (facts.payment_status != *filter.payment_status || facts.order_status == OrderStatus::Cancelled))
          continue;
      }
      if (filter.order_status && enum_text(*filter.order_status) != doc.order_status) continue;
      if (!created_within(period, doc.created_at)) continue;
      selected.insert(key);
    }
  }
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < ctx.documents.size(); ++i) {
    if (row_counts_for_group_facts(&selected, period, ctx.documents[i])) positions.push_back(i);
  }
  VELMORA_ASSIGN_OR_RETURN(auto facts, compute_order_document_facts(ctx, positions));
  std::vector<OrderDocumentFacts> out;
  for (auto& f : facts) {
    // One position can yield two records on different days. For a sale of 1 May cancelled on 3
    // May, a report for 3 May keeps the mirror and drops the sale's own record.
    if (created_within(period, f.document.created_at)) out.push_back(std::move(f));
  }
  return out;
}

Result<std::map<std::size_t, std::int64_t>> own_gift_card_amounts(const std::vector<OrderDocumentFacts>& facts,
                                                                  const OrderFactsContext& ctx) {
  std::map<std::size_t, std::int64_t> out;
  for (const auto& f : facts) {
    // A mirror shares its document's position and has an empty subtraction list, so it would
    // overwrite the entry with an amount that is not net.
    if (f.is_cancellation_mirror) continue;
    const std::int64_t own = ctx.documents[f.position].gift_card_amount_used.value;
    WideAmount value = own;
    for (auto s : f.subtracted_documents) {
      const std::int64_t sub = ctx.documents[s].gift_card_amount_used.value;
      value -= sub;
    }
    VELMORA_ASSIGN_OR_RETURN(out[f.position], checked_cents_orders(value));
  }
  return out;
}

}  // namespace velmora::orders

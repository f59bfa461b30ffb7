/*
 * Works out how the documents of each order group relate and what money each one shows.
 * build_order_facts_context indexes the documents, computes the amounts of each, finds the latest
 * full invoice per order and then derives the group facts. The passes depend on each other in that
 * order. Documents are named by their position in the context's own list, so reordering that list
 * would break the facts. Sums run in WideAmount and are narrowed with a check, and a missing
 * document or unreadable amount ends the whole build with an error.
 */
#include "orders/order_facts.hpp"

#include <algorithm>

namespace velmora::orders {
namespace {

AppError broken(std::string detail) { return db_unavailable(std::move(detail)); }

// Order keys and group keys have the same shape: the store fields come from the row and only the
// id varies. Rows of different stores therefore never match, even when their ids are equal.
OrderKey key_with(const rows::orders_Row& row, std::int64_t id) {
  return OrderKey{row.tax_id, row.store_type, row.location_name, id};
}

// The later of two candidates by order_id; on equal ids the later position.
bool is_later(const std::vector<rows::orders_Row>& docs, std::size_t candidate, std::optional<std::size_t> best) {
  return !best || docs[candidate].order_id >= docs[*best].order_id;
}

}  // namespace

std::size_t OrderKeyHash::operator()(const OrderKey& k) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}(k.id);
  // Each step mixes in the hash so far, so the position of a text counts and equal texts in two
  // fields do not simply cancel out, as they would with a bare XOR.
  for (const auto* text : {&k.tax_id, &k.store_type, &k.location_name})
    h ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

OrderKey order_key_of_row(const rows::orders_Row& row) { return key_with(row, row.order_id); }
GroupKey group_key_of_record(const rows::orders_Row& row) { return key_with(row, row.order_group_id); }

Result<std::int64_t> stored_cents(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return broken("stored amount is not a canonical decimal: " + std::string(text));
  return *cents;
}

Result<std::int64_t> checked_cents_orders(WideAmount value) {
  auto narrow = narrow_wide_money(value);
  if (!narrow) return broken(std::string(kIntegerOverflow));
  return *narrow;
}

Result<WideAmount> document_goods(const rows::orders_Row& document) {
  VELMORA_ASSIGN_OR_RETURN(std::int64_t total, stored_cents(document.total_amount));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t discount, stored_cents(document.discount_amount));
  // Adding the discount back gives the goods value: a total of 45.00 with a discount of 5.00 gives
  // 50.00. The sum is wide because two 64-bit values can exceed 64 bits.
  return WideAmount{total} + discount;
}

Result<void> accumulate_payment_by_method(PaymentSums& sums, const rows::order_payments_Row& row) {
  auto method = parse_payment_method(row.payment_method);
  if (!method) return broken(std::move(method).error());
  VELMORA_ASSIGN_OR_RETURN(std::int64_t amount, stored_cents(row.amount));
  // The slots are 0 cash in, 1 card in, 2 cash paid back and 3 card paid back, so a card pay-back
  // goes to 2 * 1 + 1 = 3. order_money_amounts reads them by the same numbers.
  sums.sums[2 * (row.is_pay_back ? 1 : 0) + (*method == PaymentMethod::Card ? 1 : 0)] += amount;
  ++sums.rows;
  return {};
}

Result<DocumentMoneyAmounts> order_money_amounts(const PaymentSums& sums, std::string_view total_amount) {
  VELMORA_ASSIGN_OR_RETURN(std::int64_t total, stored_cents(total_amount));
  // Cash of 50.00 against a total of 42.00 gives 8.00 change. A negative total counts as 0;
  // otherwise a document of -10.00 without payments would show 10.00 change. A shortfall comes out
  // negative and is raised to 0 below.
  WideAmount change = sums.sums[0] + sums.sums[1] - std::max<WideAmount>(0, total);
  DocumentMoneyAmounts out;
  VELMORA_ASSIGN_OR_RETURN(out.cash, checked_cents_orders(sums.sums[0]));
  VELMORA_ASSIGN_OR_RETURN(out.card, checked_cents_orders(sums.sums[1]));
  VELMORA_ASSIGN_OR_RETURN(out.change, checked_cents_orders(std::max<WideAmount>(0, change)));
  VELMORA_ASSIGN_OR_RETURN(out.paid_back_cash, checked_cents_orders(sums.sums[2]));
  VELMORA_ASSIGN_OR_RETURN(out.paid_back_card, checked_cents_orders(sums.sums[3]));
  return out;
}

Result<OrderFactsContext> build_order_facts_context(std::vector<rows::orders_Row> documents,
                                                    const PaymentSumsByOrder& payments) {
  OrderFactsContext ctx;
  ctx.documents = std::move(documents);
  // Bound after the move, because the parameter no longer holds the rows. Every position stored
  // from here on refers to this list.
  const auto& docs = ctx.documents;
  ctx.index.reserve(docs.size());
  // The index must be complete before the next loop, since a document may refer to one further
  // down the list. If a key occurs twice, the first position stays.
  for (std::size_t i = 0; i < docs.size(); ++i) ctx.index.emplace(order_key_of_row(docs[i]), i);

  OrderKeyMap<std::vector<std::size_t>> members;
  static const PaymentSums kNoPayments;
  ctx.money.reserve(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    members[group_key_of_record(docs[i])].push_back(i);
    // A document with a related order shows that order's payments, measured against that order's
    // total; any other document uses its own. An invoice 12 for order 10 thus shows the money of
    // 10.
    auto source_key = key_with(docs[i], docs[i].invoice_related_order_id.value_or(docs[i].order_id));
    auto source = ctx.index.find(source_key);
    if (source == ctx.index.end()) return broken("invoice payment source is missing");
    auto sums = payments.find(source_key);
    VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(sums == payments.end() ? kNoPayments : sums->second,
                                                             docs[source->second].total_amount));
    ctx.money.push_back(money);
  }

  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (docs[i].invoice_type != "full" || !docs[i].invoice_related_order_id) continue;
    auto [it, inserted] = ctx.related_invoices.emplace(key_with(docs[i], *docs[i].invoice_related_order_id), i);
    // Of several full invoices for one order, the one with the highest order_id wins, whatever the
    // order of the input.
    if (!inserted && docs[it->second].order_id < docs[i].order_id) it->second = i;
  }

  std::vector<const GroupKey*> group_keys;
  group_keys.reserve(members.size());
  for (const auto& entry : members) group_keys.push_back(&entry.first);
  // The members map has no useful order of its own. Sorting makes the groups, and the first error
  // among them, independent of it, and lets each result be added at the end.
  std::sort(group_keys.begin(), group_keys.end(), [](const GroupKey* a, const GroupKey* b) { return *a < *b; });
  for (const GroupKey* key : group_keys) {
    const GroupKey& group_key = *key;
    const auto& positions = members.at(group_key);
    OrderGroupFacts facts;
    auto root = ctx.index.find(group_key);
    if (root == ctx.index.end()) return broken("order group root is missing");
    facts.root_document = root->second;

    std::optional<std::size_t> current;
    for (auto p : positions) {
      // Only the group's root and its adjustments can be the current order. With root 10,
      // adjustment 14 and refund 15, the current order is 14.
      bool candidate = docs[p].order_id == docs[p].order_group_id || docs[p].invoice_type == "adjustment";
      if (candidate && is_later(docs, p, current)) current = p;
    }
    if (!current) return broken("current order is missing");
    facts.current_document = *current;
    const auto& current_row = docs[*current];

    for (auto p : positions) {
      // The invoice must belong to the current order, so an invoice of the root no longer counts
      // once an adjustment has replaced it.
      if (docs[p].invoice_type == "full" && docs[p].invoice_related_order_id == current_row.order_id &&
          is_later(docs, p, facts.invoice_document))
        facts.invoice_document = p;
    }

    // The client comes from the invoice if it has one, then from the current order, then from the
    // latest document with a client that is not a refund. If none has a client, the current order
    // is still named, so client_document does not imply a client_id.
    if (facts.invoice_document && docs[*facts.invoice_document].client_id) {
      facts.client_document = *facts.invoice_document;
    } else if (current_row.client_id) {
      facts.client_document = *current;
    } else {
      std::optional<std::size_t> with_client;
      for (auto p : positions) {
        if (docs[p].client_id && docs[p].invoice_type != "refund" && is_later(docs, p, with_client)) with_client = p;
      }
      facts.client_document = with_client.value_or(*current);
    }

    WideAmount returned = 0;
    for (auto p : positions) {
      facts.revision_order_id = std::max(facts.revision_order_id, docs[p].order_id);
      // A cancelled document counts 2, so a cancellation raises the number even without a new
      // document. Two documents, one of them cancelled, with three payment rows give 1 + 2 + 3 =
      // 6.
      facts.group_revision += docs[p].order_status == "cancelled" ? 2 : 1;
      // Looks up the document's own key, not its related order as in the money pass, so an invoice
      // does not count the order's payment rows again.
      auto own = payments.find(order_key_of_row(docs[p]));
      if (own != payments.end()) facts.group_revision += own->second.rows;
      VELMORA_ASSIGN_OR_RETURN(std::int64_t cents, stored_cents(docs[p].client_amount_returned));
      returned += cents;
      if (docs[p].invoice_type == "refund") facts.refunds.push_back(p);
    }
    VELMORA_ASSIGN_OR_RETURN(facts.client_amount_returned, checked_cents_orders(returned));
    std::stable_sort(facts.refunds.begin(), facts.refunds.end(),
                     [&](std::size_t a, std::size_t b) { return docs[a].order_id < docs[b].order_id; });

    const auto& cur_money = ctx.money[*current];
    // Pay-backs are taken from the current document and the payments from the refunds. The sum is
    // negated at the end: a pay-back of -500 and a refund payment of -1000 give a refunded amount
    // of 1500.
    WideAmount given_back = WideAmount{cur_money.paid_back_cash} + cur_money.paid_back_card;
    for (auto r : facts.refunds) given_back += WideAmount{ctx.money[r].cash} + ctx.money[r].card;
    VELMORA_ASSIGN_OR_RETURN(facts.refunded_amount, checked_cents_orders(-given_back));
    ctx.groups.emplace_hint(ctx.groups.end(), group_key, std::move(facts));
  }
  return ctx;
}

}  // namespace velmora::orders

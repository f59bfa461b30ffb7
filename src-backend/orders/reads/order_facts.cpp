/*
 * Builds a read context from stored order documents and per-order payment sums: an index, money
 * per document, the latest full invoice per source document, and facts per group.
 * build_order_facts_context drives the rest in a fixed order: the index comes first because later
 * steps look documents up through it, and money comes before the groups because refund totals read
 * it. Documents are referred to by their position in one list, so that list must keep its order
 * once indexed. Sums run in WideAmount and are narrowed at the end, and a missing link or an
 * overflow fails the whole build.
 */
#include "orders/reads/order_facts.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace velmora::orders {
namespace {

AppError broken(std::string detail) { return db_unavailable(std::move(detail)); }

OrderKey key_with(const rows::orders_Row& row, std::int64_t id) {
  return OrderKey{row.tax_id, row.store_type, row.location_name, id};
}

// The later of two candidates by order_id; on equal ids the later position.
bool is_later(const std::vector<rows::orders_Row>& docs, std::size_t candidate, std::optional<std::size_t> best) {
  // The >= lets an equal id replace the best so far, which gives the later position only while
  // callers offer positions in ascending order.
  return !best || docs[candidate].order_id >= docs[*best].order_id;
}

// A document position under its scope's rank and one of its ids.
struct Slot {
  // Field order is sort order: the defaulted comparison goes by scope, then id, then position, and
  // the group walk needs equal (scope, id) pairs side by side.
  std::size_t scope = 0;
  std::int64_t id = 0;
  std::size_t position = 0;
  auto operator<=>(const Slot&) const = default;
};

using ScopeView = std::tuple<std::string_view, std::string_view, std::string_view>;
// The views borrow the strings of the key or row, so they hold only while it lives and its strings
// stay unchanged.
ScopeView scope_view(const OrderKey& k) { return {k.tax_id, k.store_type, k.location_name}; }
ScopeView scope_view(const rows::orders_Row& r) { return {r.tax_id, r.store_type, r.location_name}; }

}  // namespace

OrderIndex::OrderIndex(const std::vector<rows::orders_Row>& docs) : scope_of_(docs.size()) {
  // Distinct scopes, first by a walk that compares neighbours, then ranked.
  std::vector<std::size_t> first_of;  // provisional scope -> first document
  std::map<ScopeView, std::size_t> provisional;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0 && scope_view(docs[i]) == scope_view(docs[i - 1])) {
      scope_of_[i] = scope_of_[i - 1];
      continue;
    }
    auto [it, inserted] = provisional.emplace(scope_view(docs[i]), provisional.size());
    if (inserted) first_of.push_back(i);
    scope_of_[i] = it->second;
  }
  // Scopes first met as Norte, Centro are numbered 0, 1; the map walks Centro first, so rank
  // becomes {1, 0} and scopes_ ends up sorted, as the binary search requires.
  std::vector<std::size_t> rank(provisional.size());
  for (const auto& [view, id] : provisional) {
    rank[id] = scopes_.size();
    const auto& d = docs[first_of[id]];
    scopes_.push_back(OrderKey{d.tax_id, d.store_type, d.location_name, 0});
  }
  entries_.resize(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    scope_of_[i] = rank[scope_of_[i]];
    entries_[i] = Entry{scope_of_[i], docs[i].order_id, i};
  }
  std::sort(entries_.begin(), entries_.end());
}

std::optional<std::size_t> OrderIndex::scope_rank(const OrderKey& key) const {
  auto view = scope_view(key);
  // lower_bound gives the first scope not less than the wanted one, which may be a different scope
  // or the end, hence the equality test after it.
  auto it = std::lower_bound(scopes_.begin(), scopes_.end(), view,
                             [](const OrderKey& s, const ScopeView& v) { return scope_view(s) < v; });
  if (it == scopes_.end() || scope_view(*it) != view) return std::nullopt;
  return static_cast<std::size_t>(it - scopes_.begin());
}

OrderIndex::const_iterator OrderIndex::find(const OrderKey& key) const {
  auto scope = scope_rank(key);
  if (!scope) return end();
  // Entries with equal scope and id are sorted by position, and 0 is the smallest, so the search
  // lands on the first of them.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{*scope, key.id, 0});
  return it != end() && it->scope == *scope && it->id == key.id ? it : end();
}

std::optional<std::size_t> OrderIndex::find_position(std::size_t scope, std::int64_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{scope, id, 0});
  if (it == end() || it->scope != scope || it->id != id) return std::nullopt;
  return it->second;
}

std::size_t OrderIndex::at(const OrderKey& key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("order key");
  return it->second;
}

std::size_t OrderKeyHash::operator()(const OrderKey& k) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}(k.id);
  for (const auto* text : {&k.tax_id, &k.store_type, &k.location_name})
    h ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

OrderKey order_key_of_row(const rows::orders_Row& row) { return key_with(row, row.order_id); }
GroupKey group_key_of_record(const rows::orders_Row& row) { return key_with(row, row.order_group_id); }

Result<std::int64_t> stored_cents(std::string_view text) {
  // Stored amounts are canonical ("-12.50"): read those directly.
  std::size_t digits = text.size() - (text.starts_with('-') ? 1 : 0);
  // The count includes the point, so at most 17 digits are read and the value fits in 64 bits. The
  // length test comes first to keep size() - 3 from wrapping on short text. "-12.50" has 5 such
  // characters and gives 1250, then -1250.
  if (digits >= 4 && digits <= 18 && text[text.size() - 3] == '.') {
    std::int64_t value = 0;
    bool plain = true;
    for (std::size_t i = text.size() - digits; i < text.size() && plain; ++i) {
      if (i == text.size() - 3) continue;
      plain = text[i] >= '0' && text[i] <= '9';
      value = value * 10 + (text[i] - '0');
    }
    if (plain) return text.starts_with('-') ? -value : value;
  }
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
  const std::int64_t total = document.total_amount.value;
  const std::int64_t discount = document.discount_amount.value;
  // Widening before the addition keeps two large 64-bit amounts from overflowing.
  return WideAmount{total} + discount;
}

Result<void> accumulate_payment_by_method(PaymentSums& sums, const rows::order_payments_Row& row) {
  auto method = parse_payment_method(row.payment_method);
  if (!method) return broken(std::move(method).error());
  const std::int64_t amount = row.amount.value;
  (row.is_pay_back ? sums.paid_back : sums.received)[*method] += amount;
  // Counts received and paid-back rows alike; the count later feeds group_revision.
  ++sums.rows;
  return {};
}

Result<DocumentMoneyAmounts> order_money_amounts(const PaymentSums& sums, Cents total_amount) {
  const std::int64_t total = total_amount.value;
  // A negative total counts as zero here: 5000 received on a total of 3000 gives 2000 change,
  // while a refund of -1000 with -1000 received gives -1000, raised to 0 below.
  WideAmount change = sums.received.total() - std::max<WideAmount>(0, total);
  DocumentMoneyAmounts out;
  // Only cash and card are copied out, so a third method must stop the build here instead of going
  // missing from the result.
  static_assert(kPaymentMethodCount == 2);
  VELMORA_ASSIGN_OR_RETURN(out.cash, checked_cents_orders(sums.received[PaymentMethod::Cash]));
  VELMORA_ASSIGN_OR_RETURN(out.card, checked_cents_orders(sums.received[PaymentMethod::Card]));
  VELMORA_ASSIGN_OR_RETURN(out.change, checked_cents_orders(std::max<WideAmount>(0, change)));
  VELMORA_ASSIGN_OR_RETURN(out.paid_back_cash, checked_cents_orders(sums.paid_back[PaymentMethod::Cash]));
  VELMORA_ASSIGN_OR_RETURN(out.paid_back_card, checked_cents_orders(sums.paid_back[PaymentMethod::Card]));
  return out;
}

std::optional<std::size_t> latest_full_invoice_for(const std::vector<rows::orders_Row>& docs,
                                                   std::span<const std::size_t> positions,
                                                   std::int64_t current_order_id) {
  std::optional<std::size_t> best;
  for (auto p : positions) {
    if (docs[p].invoice_type == "full" && docs[p].invoice_related_order_id == current_order_id &&
        is_later(docs, p, best))
      best = p;
  }
  return best;
}

std::optional<std::size_t> latest_client_bearing_document(const std::vector<rows::orders_Row>& docs,
                                                          std::span<const std::size_t> positions) {
  std::optional<std::size_t> best;
  for (auto p : positions) {
    if (docs[p].client_id && docs[p].invoice_type != "refund" && is_later(docs, p, best)) best = p;
  }
  return best;
}

Result<OrderFactsContext> build_order_facts_context(std::vector<rows::orders_Row> documents,
                                                    const PaymentSumsByOrder& payments) {
  OrderFactsContext ctx;
  ctx.documents = std::move(documents);
  const auto& docs = ctx.documents;
  const std::size_t n = docs.size();
  ctx.index = OrderIndex(docs);
  const auto& index = ctx.index;
  auto find_order = [&](std::size_t scope, std::int64_t id) { return index.find_position(scope, id); };

  // Group runs: (scope rank, group id, position) sorted.
  std::vector<Slot> by_group(n);
  for (std::size_t i = 0; i < n; ++i) by_group[i] = Slot{index.scope_of(i), docs[i].order_group_id, i};
  // Position is part of the sort, so each group's positions come out ascending, as is_later needs.
  std::sort(by_group.begin(), by_group.end());

  // Each document's own payment sums.
  std::vector<const PaymentSums*> own(n, nullptr);
  std::optional<std::size_t> last_scope;
  const OrderKey* last_key = nullptr;
  for (const auto& [key, sums] : payments) {
    if (!last_key || scope_view(key) != scope_view(*last_key)) last_scope = index.scope_rank(key);
    last_key = &key;
    if (!last_scope) continue;
    for (auto it = std::lower_bound(index.begin(), index.end(), OrderIndex::Entry{*last_scope, key.id, 0});
         it != index.end() && it->scope == *last_scope && it->id == key.id; ++it)
      own[it->second] = &sums;
  }

  static const PaymentSums kNoPayments;
  ctx.money.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Order keys are unique: a document without an invoice relation is its own source.
    auto source = docs[i].invoice_related_order_id ? find_order(index.scope_of(i), *docs[i].invoice_related_order_id)
                                                   : std::optional<std::size_t>(i);
    // An invoice shows the payments and total of the document it was made from, so that document
    // must be in the list too.
    if (!source) return broken("invoice payment source is missing");
    const PaymentSums* sums = own[*source];
    VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(sums ? *sums : kNoPayments, docs[*source].total_amount));
    ctx.money.push_back(money);
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (docs[i].invoice_type != "full" || !docs[i].invoice_related_order_id) continue;
    // Keyed by the source document: with invoices 2 and 3 both made from 1, the entry for 1 ends
    // at invoice 3 in whichever order they come.
    auto [it, inserted] = ctx.related_invoices.emplace(key_with(docs[i], *docs[i].invoice_related_order_id), i);
    if (!inserted && docs[it->second].order_id < docs[i].order_id) it->second = i;
  }

  // Runs of by_group are the groups in key order, their positions in list order.
  std::vector<std::size_t> positions;
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin;
    positions.clear();
    while (end < n && by_group[end].scope == by_group[begin].scope && by_group[end].id == by_group[begin].id)
      positions.push_back(by_group[end++].position);
    const std::size_t scope = by_group[begin].scope;
    const std::int64_t group_id = by_group[begin].id;
    begin = end;

    OrderGroupFacts facts;
    auto root = find_order(scope, group_id);
    if (!root) return broken("order group root is missing");
    facts.root_document = *root;

    std::optional<std::size_t> current;
    for (auto p : positions) {
      // Refunds and full invoices are passed over unless they are the root: with root 1,
      // adjustment 4 and refund 5, the current document is 4.
      bool candidate = docs[p].order_id == docs[p].order_group_id || docs[p].invoice_type == "adjustment";
      if (candidate && is_later(docs, p, current)) current = p;
    }
    // The root was found by order id alone and may itself carry another group id, so this group
    // can still have no candidate.
    if (!current) return broken("current order is missing");
    facts.current_document = *current;
    const auto& current_row = docs[*current];

    facts.invoice_document = latest_full_invoice_for(docs, positions, current_row.order_id);
    // The client comes from the invoice first, then the current document, then the latest
    // non-refund with a client; if none has one, the current document stands.
    if (facts.invoice_document && docs[*facts.invoice_document].client_id) {
      facts.client_document = *facts.invoice_document;
    } else if (current_row.client_id) {
      facts.client_document = *current;
    } else {
      facts.client_document = latest_client_bearing_document(docs, positions).value_or(*current);
    }

    WideAmount returned = 0;
    for (auto p : positions) {
      facts.revision_order_id = std::max(facts.revision_order_id, docs[p].order_id);
      // Cancelling raises the revision without a new document: a cancelled document with two
      // payment rows counts 2 + 2 = 4.
      facts.group_revision += docs[p].order_status == "cancelled" ? 2 : 1;
      // Uses own payments and not those of an invoice's source, so a payment row is counted once.
      if (own[p]) facts.group_revision += own[p]->rows;
      const std::int64_t cents = docs[p].client_amount_returned.value;
      returned += cents;
      if (docs[p].invoice_type == "refund") facts.refunds.push_back(p);
    }
    VELMORA_ASSIGN_OR_RETURN(facts.client_amount_returned, checked_cents_orders(returned));
    std::stable_sort(facts.refunds.begin(), facts.refunds.end(),
                     [&](std::size_t a, std::size_t b) { return docs[a].order_id < docs[b].order_id; });

    const auto& cur_money = ctx.money[*current];
    WideAmount given_back = WideAmount{cur_money.paid_back_cash} + cur_money.paid_back_card;
    for (auto r : facts.refunds) given_back += WideAmount{ctx.money[r].cash} + ctx.money[r].card;
    // Money given back is stored as negative amounts, so the sum is negated: a refund document
    // with -1000 cash gives 1000.
    VELMORA_ASSIGN_OR_RETURN(facts.refunded_amount, checked_cents_orders(-given_back));
    // Groups arrive in ascending key order because scope ranks follow it, so the end is the right
    // place and insertion needs no search.
    ctx.groups.emplace_hint(ctx.groups.end(), group_key_of_record(docs[*root]), std::move(facts));
  }
  return ctx;
}

}  // namespace velmora::orders

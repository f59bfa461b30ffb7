/*
 * Works out what money a store's documents collected, when and at which terminal, and which
 * document events count in a shift. Stored moments come in several text forms, so the reads by
 * time ask the database for a range a day too wide and then test the normalised moment in memory.
 * `gather_collections` hands a sink the payments first, then walks the orders in pages for change
 * and adjustments, using `load_order_payments` and `compute_order_collections` for each page.
 * Shift events are built from document totals instead of payments. Amounts are kept wide, and a
 * missing source ends the work with an error rather than a partial sum.
 */
#include "orders/reads/order_collections.hpp"

#include <algorithm>
#include <chrono>

#include "base/store_time.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/row_codec.hpp"
#include "tables/rows/order_payments.hpp"

namespace velmora::orders {
namespace {

namespace col = rows::orders_col;
namespace pay = rows::order_payments_col;
using boost::json::value;

// Also the end test of the paging loop: a page shorter than this is the last one.
constexpr std::uint32_t kOrdersPage = 256;

DocumentKey key_of(const rows::orders_Row& row) { return {row.location_name, row.order_id}; }

// SQL bounds that keep every stored form of the moments within the bound:
// a day of margin on the date, the exact test made after `collection_moment`.
std::string lower_bound_text(std::string_view moment) {
  // "2024-05-10T12:00:00Z" becomes "2024-05-09". A bare date sorts before any text that continues
  // it, so that whole day is included whether a space or a T follows. A text that cannot be parsed
  // is used as it stands.
  auto at = parse_timestamp_text(moment);
  if (!at) return std::string(moment);
  return timestamp_to_utc_z_seconds(*at - std::chrono::days{1}).substr(0, 10);
}

std::string upper_bound_text(std::string_view moment) {
  // The "~" sorts after digits, space, colon and T in byte order, so "2024-05-11~" lies above
  // every time written for May 11. Without it the bare date would shut out that day.
  auto at = parse_timestamp_text(moment);
  if (!at) return std::string(moment);
  return timestamp_to_utc_z_seconds(*at + std::chrono::days{1}).substr(0, 10) + "~";
}

// The bounds in the written form, compared with normalised moments.
struct MomentBounds {
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Inclusive at both ends. Text comparison gives time order because the normalised form has fixed
// width with the largest unit first; `moment` must have passed through `collection_moment`.
bool within(const std::string& moment, const MomentBounds& bounds) {
  if (bounds.from && moment < *bounds.from) return false;
  if (bounds.to && moment > *bounds.to) return false;
  return true;
}

// Matches location and id as a pair: the keys (Centro, 1) and (Norte, 2) do not select (Centro,
// 2). The id column is a parameter because refunds are looked up by source_order_id. Callers make
// sure that the list is not empty.
crud::FilterNode keys_filter(std::size_t location_column, std::size_t id_column,
                             const std::vector<DocumentKey>& keys) {
  std::vector<std::vector<value>> tuples;
  tuples.reserve(keys.size());
  for (const auto& [location, id] : keys) tuples.push_back({value(location), value(id)});
  return crud::filter::in({location_column, id_column}, std::move(tuples));
}

// Sets no limit, so the filter alone bounds how many rows are held in memory.
Result<std::vector<rows::orders_Row>> read_orders(crud::CrudContext& ctx, crud::FilterNode filter,
                                                  std::vector<crud::SortKey> sort = {}) {
  crud::RowQuery query;
  query.filter = std::move(filter);
  query.sort = std::move(sort);
  return rows::query_orders_rows(ctx, query);
}


}  // namespace

// Applying it twice changes nothing, so a moment that is already normalised can be passed again.
// The first test looks at the shape alone and spares the parsing of texts in that form.
std::string collection_moment(std::string_view stored) {
  // The written form already: "YYYY-MM-DDTHH:MM:SSZ".
  if (stored.size() == 20 && stored[4] == '-' && stored[10] == 'T' && stored[13] == ':' && stored[19] == 'Z' &&
      std::all_of(stored.begin(), stored.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(stored);
  auto at = parse_timestamp_text(stored);
  if (!at) return std::string(stored);
  return timestamp_to_utc_z_seconds(*at);
}

// A document without payment rows gets no entry, and callers take a missing key to mean just that.
Result<std::map<DocumentKey, OrderPaymentTotals>> load_order_payments(crud::CrudContext& ctx,
                                                                      const std::vector<rows::orders_Row>& documents) {
  std::map<DocumentKey, OrderPaymentTotals> out;
  if (documents.empty()) return out;
  VELMORA_TRY(read_linked_rows<rows::order_payments_Row>(
      ctx, documents, link_payments_of_order(), crud::filter::all(), {},
      [&](rows::order_payments_Row&& row) -> Result<void> {
        auto& totals = out[DocumentKey{row.location_name, row.order_id}];
        // Rows may arrive in any order, so the lowest sequence seen so far wins: 3, 1, 2 ends with
        // the terminal and cashier of 1. A count of zero marks a new entry, which is why the row
        // is added to the sums after this test.
        if (totals.sums.rows == 0 || row.payment_sequence < totals.first_payment_sequence) {
          totals.first_payment_sequence = row.payment_sequence;
          totals.first_terminal_id = row.terminal_id;
          totals.first_cashier_worker_id = row.cashier_worker_id;
        }
        return accumulate_payment_by_method(totals.sums, row);
      }));
  return out;
}

// Reads the sources, their refunds and the payments of both in bulk, adds them up per source, and
// then copies each source's result to the adjustments that name it. Two adjustments of one source
// thus get the same amounts.
Result<std::map<DocumentKey, OrderCollection>> compute_order_collections(crud::CrudContext& ctx,
                                                                         const std::vector<rows::orders_Row>& documents) {
  std::map<DocumentKey, OrderCollection> out;
  if (documents.empty()) return out;
  // Runs parallel to `documents`: entry i is the source of document i, and the last loop depends
  // on that.
  std::vector<DocumentKey> source_keys;
  for (const auto& doc : documents) {
    if (!doc.source_order_id) return db_unavailable("adjustment source is missing");
    source_keys.emplace_back(doc.location_name, *doc.source_order_id);
  }
  VELMORA_ASSIGN_OR_RETURN(auto sources, read_orders(ctx, keys_filter(col::location_name, col::order_id, source_keys)));
  std::map<DocumentKey, OrderCollection> by_source;
  // With no source found there is nothing to look up, and the last loop reports the missing
  // source.
  if (!sources.empty()) {
    std::vector<DocumentKey> found;
    for (const auto& s : sources) found.push_back(key_of(s));
    VELMORA_ASSIGN_OR_RETURN(
        auto refunds, read_orders(ctx, crud::filter::all({crud::filter::eq(col::invoice_type, value("refund")),
                                                          keys_filter(col::location_name, col::source_order_id, found)})));
    VELMORA_ASSIGN_OR_RETURN(auto source_payments, load_order_payments(ctx, sources));
    VELMORA_ASSIGN_OR_RETURN(auto refund_payments, load_order_payments(ctx, refunds));
    std::map<DocumentKey, OrderCollection> refunded;
    for (const auto& refund : refunds) {
      // Filed under the source's key, so several refunds of one source add up. The filter matched
      // on source_order_id, so the fallback 0 is not expected to be used.
      auto& filed = refunded[DocumentKey{refund.location_name, refund.source_order_id.value_or(0)}];
      auto it = refund_payments.find(key_of(refund));
      if (it == refund_payments.end()) continue;
      // The lines below name each method by hand. A third method would be dropped from the sums
      // unnoticed, so the build stops here instead.
      static_assert(kPaymentMethodCount == 2);
      filed.collected_cash += it->second.sums.received[PaymentMethod::Cash];
      filed.collected_card += it->second.sums.received[PaymentMethod::Card];
    }
    for (const auto& source : sources) {
      PaymentSums sums;
      if (auto it = source_payments.find(key_of(source)); it != source_payments.end()) sums = it->second.sums;
      VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(sums, source.total_amount));
      // A sale of 15.00 paid with 20.00 cash has 5.00 change and collected 15.00. A refund with a
      // cash payment of -5.00 then brings it to 10.00, since refund amounts are negative and are
      // added.
      OrderCollection c{sums.received[PaymentMethod::Cash] - money.change, sums.received[PaymentMethod::Card]};
      if (auto it = refunded.find(key_of(source)); it != refunded.end()) {
        c.collected_cash += it->second.collected_cash;
        c.collected_card += it->second.collected_card;
      }
      by_source[key_of(source)] = c;
    }
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto it = by_source.find(source_keys[i]);
    // Checked per document, because the read of the sources simply returns fewer rows when one
    // does not exist.
    if (it == by_source.end()) return db_unavailable("adjustment source is missing");
    out[key_of(documents[i])] = it->second;
  }
  return out;
}

// The key copies the moment and terminal into its own strings, because the views in the amount are
// good only during the call. Change and payments with the same key end in one entry.
Result<void> gather_collections(crud::CrudContext& ctx, const CollectionsFilter& filter, CollectionsMap& map) {
  return gather_collections(ctx, filter, [&](const CollectedAmount& a) -> Result<void> {
    auto& entry = map[CollectionKey{std::string(a.moment), std::string(a.terminal_id), a.order_id}];
    add_by_method(entry, a.method, a.amount);
    return {};
  });
}

Result<void> gather_collections(crud::CrudContext& ctx, const CollectionsFilter& filter, const CollectionSink& sink) {
  // Normalised once here for the exact test; the SQL terms below are built from the filter's own
  // texts with a day of margin.
  MomentBounds bounds;
  if (filter.from) bounds.from = collection_moment(*filter.from);
  if (filter.to) bounds.to = collection_moment(*filter.to);
  // Payments: every cash and card row within the bounds, pay-backs included.
  {
    std::vector<std::vector<boost::json::value>> methods;
    for (auto method : kPaymentMethods) methods.push_back({value(payment_method_text(method))});
    std::vector<crud::FilterNode> terms{crud::filter::in({pay::payment_method}, std::move(methods))};
    if (filter.location_name) terms.push_back(crud::filter::eq(pay::location_name, value(*filter.location_name)));
    if (filter.from)
      terms.push_back(crud::filter::compare(pay::paid_at, crud::CompareOp::Ge, value(lower_bound_text(*filter.from))));
    if (filter.to)
      terms.push_back(crud::filter::compare(pay::paid_at, crud::CompareOp::Le, value(upper_bound_text(*filter.to))));
    if (filter.terminal_id) terms.push_back(crud::filter::eq(pay::terminal_id, value(*filter.terminal_id)));
    if (filter.cashier_worker_id) terms.push_back(crud::filter::eq(pay::cashier_worker_id, value(*filter.cashier_worker_id)));
    crud::RowQuery query;
    query.filter = crud::filter::all(std::move(terms));
    // In time order, so the planner walks the payments of the period by their
    // time rather than the store's every payment by key (the sinks only sum).
    query.sort = {crud::SortKey{pay::paid_at}};
    VELMORA_TRY(crud::query_rows(ctx, crud::record_table<rows::order_payments_Row>(), query,
                                 [&](const crud::SqlRow& raw) -> Result<void> {
                                   VELMORA_ASSIGN_OR_RETURN(auto row, rows::decode_order_payments_row(raw));
                                   auto method = parse_payment_method(row.payment_method);
                                   if (!method) return db_unavailable(std::move(method).error());
                                   const std::int64_t cents = row.amount.value;
                                   std::string moment = collection_moment(row.paid_at);
                                   // Drops the rows that only the day of margin let in.
                                   if (!within(moment, bounds)) return {};
                                   return sink({row.location_name, moment, row.terminal_id, row.order_id, cents,
                                                *method});
                                 }));
  }
  // Orders: change and adjustments, in pages on (created_at, order_id, location_name).
  std::vector<crud::FilterNode> base{crud::filter::is_null(col::invoice_related_order_id)};
  // `base` holds the conditions repeated for each page. The cashier is not among them, since it is
  // compared with the cashier of the order's first payment, known only after the payments are
  // loaded.
  if (filter.location_name) base.push_back(crud::filter::eq(col::location_name, value(*filter.location_name)));
  if (filter.to)
    base.push_back(crud::filter::compare(col::created_at, crud::CompareOp::Le, value(upper_bound_text(*filter.to))));
  if (filter.terminal_id) base.push_back(crud::filter::eq(col::terminal_id, value(*filter.terminal_id)));
  // A copy of the last row, because the page it comes from is gone by the next turn.
  std::optional<rows::orders_Row> cursor;
  while (true) {
    auto terms = base;
    // The lower bound is needed for the first page alone; later pages start at the cursor, which
    // already lies above it.
    if (!cursor) {
      if (filter.from)
        terms.push_back(
            crud::filter::compare(col::created_at, crud::CompareOp::Ge, value(lower_bound_text(*filter.from))));
    } else {
      using crud::CompareOp;
      namespace f = crud::filter;
      // Resumes right after the cursor in the sort order, on the stored texts. After (t, 7,
      // Centro) come (t, 7, Norte), (t, 8, Centro) and any later created_at, while (t, 6, Norte)
      // is excluded. The first term keeps earlier times out, so the id branches decide only among
      // orders created at t.
      terms.push_back(f::compare(col::created_at, CompareOp::Ge, value(cursor->created_at)));
      terms.push_back(f::any({f::compare(col::created_at, CompareOp::Gt, value(cursor->created_at)),
                              f::compare(col::order_id, CompareOp::Gt, value(cursor->order_id)),
                              f::all({f::eq(col::order_id, value(cursor->order_id)),
                                      f::compare(col::location_name, CompareOp::Gt, value(cursor->location_name))})}));
    }
    crud::RowQuery query;
    query.filter = crud::filter::all(std::move(terms));
    // The location is the last key because an order_id can repeat between stores. Without it,
    // orders tied at a page's edge could be skipped or read twice.
    query.sort = {crud::SortKey{col::created_at}, crud::SortKey{col::order_id}, crud::SortKey{col::location_name}};
    query.limit = kOrdersPage;
    VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_orders_rows(ctx, query));
    // Reached when the orders fill their pages exactly: 512 orders give two full pages and then an
    // empty one.
    if (page.empty()) break;
    // Taken from the page as read, before any order is filtered out, so the walk moves on even
    // when none of the page's orders qualifies.
    cursor = page.back();
    VELMORA_ASSIGN_OR_RETURN(auto payments, load_order_payments(ctx, page));
    std::vector<const rows::orders_Row*> items;
    for (const auto& order : page) {
      auto it = payments.find(key_of(order));
      // An order without payments gave no change, and an adjustment without payments took nothing
      // over from its source, so both are passed over.
      if (it == payments.end()) continue;
      if (filter.cashier_worker_id && it->second.first_cashier_worker_id != *filter.cashier_worker_id) continue;
      if (!within(collection_moment(order.created_at), bounds)) continue;
      // Points into `page`, which must stay unchanged until the adjustments are copied out.
      items.push_back(&order);
    }
    std::vector<rows::orders_Row> adjustments;
    for (const auto* order : items) {
      const auto& totals = payments.at(key_of(*order));
      VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(totals.sums, order->total_amount));
      // Change is handed over as negative cash at the order's creation, under the terminal of its
      // first payment. The amount is widened before it is negated.
      if (money.change > 0)
        VELMORA_TRY(sink({order->location_name, collection_moment(order->created_at), totals.first_terminal_id,
                          order->order_id, -WideAmount{money.change}, PaymentMethod::Cash}));
      if (order->invoice_type == "adjustment") adjustments.push_back(*order);
    }
    if (!adjustments.empty()) {
      VELMORA_ASSIGN_OR_RETURN(auto collected, compute_order_collections(ctx, adjustments));
      for (const auto& order : adjustments) {
        auto found = collected.find(key_of(order));
        if (found == collected.end()) return db_unavailable("adjustment collections are missing");
        const auto& c = found->second;
        const auto& totals = payments.at(key_of(order));
        const std::string moment = collection_moment(order.created_at);
        const auto collected_by = cash_and_card(c.collected_cash, c.collected_card);
        for (auto method : kPaymentMethods) {
          // The adjustment's own payments were handed over in the first part, so taking off what
          // the source kept leaves the difference. With 25.00 cash and 10.00 card paid against
          // 25.00 cash kept, the -25.00 here leaves 10.00 by card.
          if (collected_by[method] != 0)
            VELMORA_TRY(sink({order.location_name, moment, totals.first_terminal_id, order.order_id,
                              -collected_by[method], method}));
        }
      }
    }
    // Saves a last empty read: 300 orders end after pages of 256 and 44.
    if (page.size() < kOrdersPage) break;
  }
  return {};
}

// The period's documents are read in time order for the planner's sake, as
// the payments above; the totals only sum them.
Result<std::vector<ShiftDocumentEvent>> collect_shift_document_events(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      std::string_view since) {
  // `lower` is the wide bound for SQL, `start` the exact one for the tests in memory.
  const std::string lower = lower_bound_text(since);
  const std::string start = collection_moment(since);
  std::vector<ShiftDocumentEvent> out;
  VELMORA_ASSIGN_OR_RETURN(
      auto issued,
      read_orders(ctx, crud::filter::all({crud::filter::eq(col::location_name, value(location_name)),
                                          crud::filter::compare(col::created_at, crud::CompareOp::Ge, value(lower)),
                                          crud::filter::in({col::invoice_type}, {{value("adjustment")}, {value("refund")}})}),
                 {crud::SortKey{col::created_at}}));
  // Done before the sources are gathered, so a document from the day of margin is not looked up
  // and cannot cause a missing source error.
  std::erase_if(issued, [&](const rows::orders_Row& r) { return collection_moment(r.created_at) < start; });
  std::vector<DocumentKey> source_keys;
  for (const auto& doc : issued) {
    if (doc.invoice_type != "adjustment") continue;
    if (!doc.source_order_id) return db_unavailable("adjustment source is missing");
    source_keys.emplace_back(doc.location_name, *doc.source_order_id);
  }
  // The order_id alone is enough as key here, since the documents are all read for one location.
  std::map<std::int64_t, WideAmount> source_totals;
  if (!source_keys.empty()) {
    VELMORA_ASSIGN_OR_RETURN(auto sources,
                             read_orders(ctx, keys_filter(col::location_name, col::order_id, source_keys)));
    for (const auto& s : sources) {
      const std::int64_t total = s.total_amount.value;
      source_totals[s.order_id] += total;
    }
    // Adds the refunds' totals to the same entries: a source of 30.00 with a refund of -5.00
    // stands at 25.00, so an adjustment of 35.00 gives an event of 10.00.
    if (!sources.empty()) VELMORA_TRY(sum_refund_totals_by_source_order(ctx, sources, source_totals));
  }
  for (const auto& doc : issued) {
    const std::int64_t total = doc.total_amount.value;
    // Starts as a refund with its own total, which is negative for money given back; adjustments
    // overwrite amount and kind below. The query admits no other type.
    ShiftDocumentEvent event{doc.terminal_id, collection_moment(doc.created_at), total, ShiftDocumentEventKind::Refund};
    if (doc.invoice_type == "adjustment") {
      // The dereference relies on the loop above, which has already rejected adjustments without a
      // source.
      auto it = source_totals.find(*doc.source_order_id);
      if (it == source_totals.end()) return db_unavailable("adjusted document is missing");
      event.amount = WideAmount{total} - it->second;
      event.kind = ShiftDocumentEventKind::Adjustment;
    }
    out.push_back(std::move(event));
  }
  // Not limited by type or by creation date. A refund of -5.00 both issued and cancelled since
  // then yields two events, -5.00 and 5.00, that cancel out.
  VELMORA_ASSIGN_OR_RETURN(
      auto cancelled,
      read_orders(ctx, crud::filter::all({crud::filter::eq(col::location_name, value(location_name)),
                                          crud::filter::is_null(col::cancelled_at, false),
                                          crud::filter::compare(col::cancelled_at, crud::CompareOp::Ge, value(lower))}),
                 {crud::SortKey{col::cancelled_at}}));
  for (const auto& doc : cancelled) {
    if (!doc.cancelled_terminal_id) return db_unavailable("a cancellation has its terminal");
    if (!doc.cancelled_at) return db_unavailable("a cancellation has its moment");
    std::string moment = collection_moment(*doc.cancelled_at);
    // The exact test for cancellations, as the SQL bound again reaches up to a day too far back.
    if (moment < start) continue;
    const std::int64_t total = doc.total_amount.value;
    out.push_back({*doc.cancelled_terminal_id, std::move(moment), -WideAmount{total}, ShiftDocumentEventKind::Cancellation});
  }
  return out;
}

}  // namespace velmora::orders

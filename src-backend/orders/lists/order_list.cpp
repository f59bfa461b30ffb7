/*
 * Builds one page of a store's order list, either as order groups or as single documents, with
 * totals for the whole selection. query_order_list turns the checked filter into a day filter and
 * two row filters, lets a search narrow them, reads a page, sums the documents behind it and then
 * fills in names, fiscal state and tickets. Rows are tied together by (location, id) pairs, since
 * ids are looked up per location. A page's items and its RowKeys run in parallel by index, so they
 * must keep the same order until enrichment is done. Reordering by search rank therefore comes
 * last.
 */
#include "orders/lists/order_list.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/money.hpp"
#include "base/paging.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/lists/order_search.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/ordering.hpp"
#include "tables/row_codec.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/fiscal_records.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/query_order_documents.hpp"
#include "tables/rows/query_order_groups.hpp"
#include "tables/rows/workers.hpp"

namespace velmora::orders {
namespace {

namespace gcol = rows::query_order_groups_col;
namespace dcol = rows::query_order_documents_col;
namespace ocol = rows::orders_col;
namespace f = crud::filter;
using crud::CompareOp;
using crud::FilterNode;
using crud::RelatedMode;
using GroupPair = std::pair<std::string, std::int64_t>;
using Tuples = std::vector<std::vector<boost::json::value>>;

// EXISTS over `to` joining (tax_id, store_type, location_name, from) to (..., to_column).
template <class From, class To>
FilterNode linked(crud::TableColumn<From> tax_id, crud::TableColumn<From> store_type,
                  crud::TableColumn<From> location_name, crud::TableColumn<From> from, crud::TableColumn<To> to_tax_id,
                  crud::TableColumn<To> to_store_type, crud::TableColumn<To> to_location_name, crud::TableColumn<To> to,
                  FilterNode nested, RelatedMode mode) {
  // All four column pairs must match, so an id that also exists at another location or under
  // another tax id does not join.
  return f::related(crud::record_table<To>(),
                    {{tax_id, to_tax_id}, {store_type, to_store_type}, {location_name, to_location_name}, {from, to}},
                    std::move(nested), mode);
}

// Lets a document row be tested on columns read from the orders table, such as the cashier or the
// client. The mode picks how the link is written, not which rows match.
FilterNode document_to_order(FilterNode nested, RelatedMode mode = RelatedMode::Exists) {
  return linked(dcol::tax_id, dcol::store_type, dcol::location_name, dcol::order_id, ocol::tax_id, ocol::store_type,
                ocol::location_name, ocol::order_id, std::move(nested), mode);
}
// Lets a document be tested on what its group holds, such as the payment status and the amount
// due.
FilterNode document_to_group(FilterNode nested, RelatedMode mode = RelatedMode::Exists) {
  return linked(dcol::tax_id, dcol::store_type, dcol::location_name, dcol::order_group_id, gcol::tax_id,
                gcol::store_type, gcol::location_name, gcol::order_group_id, std::move(nested), mode);
}
// The reverse of document_to_group: a group passes when at least one of its documents meets
// `nested`. Chained after document_to_group it reaches the sibling documents of a document.
FilterNode group_to_documents(FilterNode nested, RelatedMode mode = RelatedMode::Exists) {
  return linked(gcol::tax_id, gcol::store_type, gcol::location_name, gcol::order_group_id, dcol::tax_id,
                dcol::store_type, dcol::location_name, dcol::order_group_id, std::move(nested), mode);
}

FilterNode text_leaf(std::size_t column, std::string_view value) { return f::eq(column, boost::json::value(value)); }

// A cancelled group matches no payment status here, whatever status its row still holds. Both the
// group list and the document list go through this leaf, so they agree on that.
FilterNode paid_status_leaf(PaymentStatus status) {
  return f::all({text_leaf(gcol::payment_status, enum_text(status)),
                 f::compare(gcol::order_status, CompareOp::IsNot, boost::json::value("cancelled"))});
}

// Strictly greater, so a settled group with 0.00 due is left out, as is one with a negative amount
// due.
FilterNode amount_due_leaf() { return f::compare(gcol::amount_due, CompareOp::Gt, boost::json::value("0.00")); }

// True for the filters that can drop a group which does have a document in the period and
// location. Location and dates are left out because the summary applies them itself, and callers
// test the terminal separately.
bool narrows(const OrdersListFilter& filter) {
  return filter.order_id || filter.client_id || filter.cashier_worker_id || filter.invoice_type ||
         filter.payment_status || filter.order_status || filter.has_amount_due;
}

// With a terminal or a date bound, the links from groups to documents are written as a tuple IN
// instead of EXISTS. The choice affects the form of the query, not its result.
bool uses_in_form(const OrdersListFilter& filter) {
  return filter.terminal_id || filter.start_date || filter.end_date;
}

// Sorts by the plain column, with no collation and no rule for nulls.
crud::SortKey key(std::size_t column, bool descending) {
  return crud::SortKey{column, crud::Collation::None, crud::NullsOrder::None,
                       descending ? crud::Direction::Desc : crud::Direction::Asc};
}

// Sort keys for either view; `groups` selects whose column numbers are used, so it must match the
// table being queried. The keys after the first settle ties. Pages are cut by offset, and without
// a fixed order among equal rows an order could show on two pages or on none.
std::vector<crud::SortKey> sort_keys(const OrdersListFilter& filter, bool groups) {
  // Sorting groups by order number uses the group id, while ties in the other sorts use the
  // display order id that the list shows. For documents both are the order id.
  const std::size_t id = groups ? std::size_t(gcol::order_group_id) : std::size_t(dcol::order_id);
  const std::size_t shown = groups ? std::size_t(gcol::display_order_id) : std::size_t(dcol::order_id);
  const std::size_t created = groups ? std::size_t(gcol::created_at) : std::size_t(dcol::created_at);
  const std::size_t location = groups ? std::size_t(gcol::location_name) : std::size_t(dcol::location_name);
  const std::size_t status = groups ? std::size_t(gcol::order_status) : std::size_t(dcol::order_status);
  const std::size_t total = groups ? std::size_t(gcol::total_amount) : std::size_t(dcol::total_amount);
  const bool d = filter.descending;
  switch (filter.sort_by) {
    case OrdersSortBy::OrderNumber:
      return {key(id, d), key(location, false)};
    case OrdersSortBy::CreatedAt:
      return {key(created, d), key(location, false), key(shown, true)};
    case OrdersSortBy::OrderStatus:
      return {key(status, d), key(created, true), key(location, false), key(shown, true)};
    case OrdersSortBy::TotalAmount:
      return {key(total, d), key(created, true), key(location, false), key(shown, true)};
  }
  // Reached only by a value outside the enum, which then gives no sort keys.
  return {};
}

// Both ends are inclusive and a missing bound is open, so with no bounds at all every non-null
// time is inside. A null time is never inside. The comparison is on text, so it follows time order
// only while the bounds and the stored times share one format.
bool within(const ListPeriod& period, const std::optional<std::string>& text) {
  if (!text) return false;
  return (!period.start || *text >= *period.start) && (!period.end || *text <= *period.end);
}

// The columns of a document row that the summary adds up, read in place.
struct DocumentSummaryFacts {
  // Points this narrower struct at the documents table, so the summary reads just these columns of
  // it instead of whole rows.
  static constexpr std::string_view table_name = rows::query_order_documents_Row::table_name;
  std::string created_at;
  std::optional<std::string> cancelled_at;
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  Cents cash_total;
  Cents card_total;
  Cents grand_total;
};
// Boost.Describe sees only the members named here, so a field added to the struct must be added to
// this list too.
BOOST_DESCRIBE_STRUCT(DocumentSummaryFacts, (),
                      (created_at, cancelled_at, sales_orders, refund_orders, net_orders, cash_total, card_total,
                       grand_total))

// `whole_store`: the filter keeps most of the table, so a plain scan in
// storage order reads it for less than an index walk with a look-up per row.
Result<OrdersSummaryPayload> sum_order_document_facts(crud::CrudContext& ctx, const FilterNode& filter,
                                                      const ListPeriod& period, bool whole_store) {
  // The slots are sales, refund and net orders, then cash, card and grand total. The `values`
  // array and the reads after the scan rely on this same order.
  WideAmount sums[6] = {0, 0, 0, 0, 0, 0};
  crud::RowQuery query;
  query.filter = filter;
  query.storage_order = whole_store;
  DocumentSummaryFacts row;
  VELMORA_TRY(crud::query_rows_in_place(ctx, crud::record_table<DocumentSummaryFacts>(), query,
                               [&](const crud::StatementRow& raw) -> Result<void> {
                                 // The row object is reused for the whole scan. Resetting it keeps
                                 // a value such as the cancelled_at of one document from reaching
                                 // the next.
                                 row = DocumentSummaryFacts{};
                                 VELMORA_TRY(crud::decode_row_into(raw, row));
                                 // A document counts +1 on its creation and -1 on its
                                 // cancellation, each only if inside the period. For a May period,
                                 // one created in May and cancelled in June gives 1 - 0 = 1, one
                                 // created in April and cancelled in May gives 0 - 1 = -1, and one
                                 // created and cancelled in May gives 0.
                                 const int weight = (within(period, row.created_at) ? 1 : 0) -
                                                    (within(period, row.cancelled_at) ? 1 : 0);
                                 if (weight == 0) return {};
                                 const std::int64_t cash = row.cash_total.value;
                                 const std::int64_t card = row.card_total.value;
                                 const std::int64_t grand = row.grand_total.value;
                                 const std::int64_t values[6] = {row.sales_orders, row.refund_orders, row.net_orders,
                                                                 cash, card, grand};
                                 // The weight is widened before multiplying, so neither the
                                 // product nor the running sum is held in 64 bits.
                                 for (int i = 0; i < 6; ++i) sums[i] += WideAmount{weight} * values[i];
                                 return {};
                               }));
  OrdersSummaryPayload out;
  std::int64_t counts[3];
  // The three order counts go back to 64 bits through a check, and a count that fails it fails the
  // whole summary. The money sums skip this step.
  for (int i = 0; i < 3; ++i) {
    VELMORA_ASSIGN_OR_RETURN(counts[i], checked_cents_orders(sums[i]));
  }
  out.sales_orders = counts[0];
  out.refund_orders = counts[1];
  out.net_orders = counts[2];
  // Money sums are written whole: stored amounts beyond the limits of money
  // taken in (an old shop) may add up past 64 bits.
  out.cash_total = format_money_wide(sums[3]);
  out.card_total = format_money_wide(sums[4]);
  out.grand_total = format_money_wide(sums[5]);
  return out;
}

// Each tuple is location first, then id. The column list given to f::in beside it must name its
// columns in the same order.
Tuples pair_tuples(const std::set<GroupPair>& pairs) {
  Tuples out;
  for (const auto& [location, id] : pairs) out.push_back({boost::json::value(location), boost::json::value(id)});
  return out;
}

// For enum text that comes from a stored row. Text that is no known value is reported as a
// database error, not as bad input, and through the callers it fails the whole list rather than
// one row.
template <class E>
Result<E> stored_enum(std::string_view text) {
  auto parsed = parse_enum_text<E>(text);
  if (!parsed) return db_unavailable(std::move(parsed).error());
  return *parsed;
}

// Builds a list item from the group row alone, with no read of orders or payments. A client name
// or cashier name the row lacks is filled in later by enrich_item.
Result<OrderListItemPayload> project_group_item(const rows::query_order_groups_Row& row) {
  OrderListItemPayload item;
  item.invoice_number = row.invoice_number;
  item.location_name = row.location_name;
  // The item shows the group's display order id, not its group id. read_group_page uses the same
  // id as the document key, so the fiscal fields belong to the order shown.
  item.order_id = row.display_order_id;
  item.visible_order_number = short_document_number(row.invoice_number);
  item.created_at = row.created_at;
  item.client_id = row.client_id;
  item.client_name = row.client_name;
  item.cashier_worker_id = row.cashier_worker_id;
  item.cash_amount = row.cash_amount;
  item.card_amount = row.card_amount;
  item.gift_card_amount_used = row.gift_card_amount_used;
  item.total_amount = row.total_amount;
  item.amount_due = row.amount_due;
  const std::int64_t total = row.total_amount.value;
  const std::int64_t due = row.amount_due.value;
  // Paid is what is no longer due: a total of 100.00 with 30.00 due gives 10000 - 3000 = 7000
  // cents, or 70.00. The subtraction is done wide and then checked, so extreme stored amounts give
  // an error instead of wrapping round.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t paid, checked_cents_orders(WideAmount{total} - due));
  item.paid_amount = Cents{paid};
  VELMORA_ASSIGN_OR_RETURN(item.payment_status, stored_enum<PaymentStatus>(row.payment_status));
  VELMORA_ASSIGN_OR_RETURN(item.invoice_type, stored_enum<InvoiceType>(row.invoice_type));
  auto type = document_type_of(row.invoice_type, row.invoice_number);
  if (!type) return db_unavailable(std::move(type).error());
  item.document_type = *type;
  VELMORA_ASSIGN_OR_RETURN(item.order_status, stored_enum<OrderStatus>(row.order_status));
  return item;
}

// The documents' rows and the money of each one's payment source.
Result<std::vector<OrderListItemPayload>> document_items(crud::CrudContext& ctx,
                                                         const std::vector<rows::query_order_documents_Row>& page) {
  // Returns one item per page row, in page order, because read_document_page pairs the items with
  // its keys by index.
  std::set<GroupPair> keys;
  for (const auto& r : page) keys.insert({r.location_name, r.order_id});
  // An empty page ends here, before a filter with an empty list of tuples would be built.
  if (keys.empty()) return std::vector<OrderListItemPayload>{};
  crud::RowQuery query;
  query.filter = f::in({ocol::location_name, ocol::order_id}, pair_tuples(keys));
  VELMORA_ASSIGN_OR_RETURN(auto documents, rows::query_orders_rows(ctx, query));
  // Orders that the documents name as their invoice source. Such an order may lie outside the
  // page, yet its payments are needed for the document's amounts.
  VELMORA_ASSIGN_OR_RETURN(auto sources, query_linked_orders_rows(ctx, documents, link_invoice_target_of()));
  std::map<GroupPair, rows::orders_Row> by_key;
  // emplace keeps the first row for a key, so a source that is also listed on the page is stored
  // once and its payments are summed once.
  for (auto& d : documents) by_key.emplace(GroupPair{d.location_name, d.order_id}, std::move(d));
  for (auto& s : sources) by_key.emplace(GroupPair{s.location_name, s.order_id}, std::move(s));
  std::vector<rows::orders_Row> held;
  for (const auto& [k, row] : by_key) held.push_back(row);
  VELMORA_ASSIGN_OR_RETURN(auto payments, sum_and_count_payments_by_order(ctx, held));
  // An order without payments has no entry in the map, and these default sums stand for it.
  static const PaymentSums kNoPayments;
  std::vector<OrderListItemPayload> items;
  for (const auto& r : page) {
    auto doc = by_key.find({r.location_name, r.order_id});
    // A row that cannot be found again fails the list. Skipping it would shift the later items
    // away from their keys.
    if (doc == by_key.end()) return db_unavailable("listed document is missing");
    // An invoice made from another order takes its payments from that order. If document 12 names
    // order 7 as related, the payments of 7 are used; a document that names none uses its own.
    const std::int64_t source_id = doc->second.invoice_related_order_id.value_or(doc->second.order_id);
    auto source = by_key.find({r.location_name, source_id});
    if (source == by_key.end()) return db_unavailable("invoice payment source is missing");
    auto sums = payments.find(order_key_of_row(source->second));
    // The payments are weighed against the source's total, as they were taken for that order. The
    // item itself still shows the document's own total.
    VELMORA_ASSIGN_OR_RETURN(auto money, order_money_amounts(sums == payments.end() ? kNoPayments : sums->second,
                                                             source->second.total_amount));
    VELMORA_ASSIGN_OR_RETURN(auto item, project_document_list_item(doc->second, money));
    items.push_back(std::move(item));
  }
  return items;
}

// Both pairs have the same type, so the compiler will not notice if they are swapped. The first
// holds an order id, the second an order group id.
struct RowKeys {
  GroupPair document;
  GroupPair group;
};

// client_id -> client_name of the clients with those ids.
Result<std::map<std::int64_t, std::optional<std::string>>> read_client_names(crud::CrudContext& ctx,
                                                                             const std::set<std::int64_t>& client_ids) {
  // A client that was found but has no name is kept with an empty value; a client that was not
  // found has no entry. Either way the item's name stays empty.
  std::map<std::int64_t, std::optional<std::string>> client_names;
  if (client_ids.empty()) return client_names;
  crud::RowQuery query;
  Tuples ids;
  for (auto id : client_ids) ids.push_back({boost::json::value(id)});
  query.filter = f::in({rows::clients_col::client_id}, std::move(ids));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(ctx, query));
  for (auto& c : found) client_names[c.client_id] = std::move(c.client_name);
  return client_names;
}

// worker_id -> trimmed full name of the workers with those ids (blank names left out).
Result<std::map<std::int64_t, std::string>> read_worker_names(crud::CrudContext& ctx,
                                                              const std::set<std::int64_t>& worker_ids) {
  std::map<std::int64_t, std::string> worker_names;
  if (worker_ids.empty()) return worker_names;
  crud::RowQuery query;
  Tuples ids;
  for (auto id : worker_ids) ids.push_back({boost::json::value(id)});
  query.filter = f::in({rows::workers_col::worker_id}, std::move(ids));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_workers_rows(ctx, query));
  for (auto& w : found) {
    auto name = trim_white_space(w.full_name);
    // A worker without an entry leaves the item's cashier name unset, so a blank name looks the
    // same as an unknown worker.
    if (!name.empty()) worker_names[w.worker_id] = std::string(name);
  }
  return worker_names;
}

// The latest fiscal record of each document.
Result<std::map<GroupPair, rows::fiscal_records_Row>> read_latest_fiscal_records(crud::CrudContext& ctx,
                                                                                 const std::set<GroupPair>& documents) {
  namespace fcol = rows::fiscal_records_col;
  // Unlike the name readers, this one has no guard for an empty set. It relies on enrich_items,
  // which returns before any read when the page has no items.
  std::map<GroupPair, rows::fiscal_records_Row> fiscal;
  crud::RowQuery query;
  query.filter = f::in({fcol::location_name, fcol::order_id}, pair_tuples(documents));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_fiscal_records_rows(ctx, query));
  // The rows come in no set order, so the highest record id is picked by comparing: ids 4, 9 and 7
  // of one document leave 9.
  for (auto& r : found) {
    GroupPair document{r.location_name, r.order_id};
    auto slot = fiscal.find(document);
    if (slot == fiscal.end()) {
      fiscal.emplace(std::move(document), std::move(r));
    } else if (slot->second.fiscal_record_id < r.fiscal_record_id) {
      slot->second = std::move(r);
    }
  }
  return fiscal;
}

// The ticket numbers the lines of each group's documents came from.
Result<std::map<GroupPair, std::set<std::int64_t>>> read_group_tickets(crud::CrudContext& ctx,
                                                                       const std::set<GroupPair>& groups) {
  std::map<GroupPair, std::set<std::int64_t>> tickets;
  // The groups' documents by the group index, then their lines by the order
  // index: the page never walks the store's ticket lines.
  crud::RowQuery docs;
  docs.filter = f::in({ocol::location_name, ocol::order_group_id}, pair_tuples(groups));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_orders_rows(ctx, docs));
  // Leads from a line's order back to its group, since the lines are read by order id and carry no
  // group here.
  std::map<GroupPair, std::int64_t> group_of;
  std::set<GroupPair> group_documents;
  for (const auto& d : found) {
    group_of[{d.location_name, d.order_id}] = d.order_group_id;
    group_documents.insert({d.location_name, d.order_id});
  }
  if (group_documents.empty()) return tickets;
  namespace icol = rows::order_items_col;
  crud::RowQuery query;
  // Lines that came from no ticket are left out in the query, which is what allows
  // source_ticket_number to be dereferenced below without a test.
  query.filter = f::all({f::in({icol::location_name, icol::order_id}, pair_tuples(group_documents)),
                         f::is_null(icol::source_ticket_number, false)});
  VELMORA_ASSIGN_OR_RETURN(auto lines, rows::query_order_items_rows(ctx, query));
  for (const auto& l : lines) {
    auto g = group_of.find({l.location_name, l.order_id});
    // The set drops repeats and sorts: lines from tickets 5, 5 and 3 give 3, 5.
    if (g != group_of.end()) tickets[{l.location_name, g->second}].insert(*l.source_ticket_number);
  }
  return tickets;
}

// The groups whose ticket is still in the store, as the tickets answer.
Result<std::set<GroupPair>> read_groups_in_store(crud::CrudContext& ctx, const OrderHooks& hooks,
                                                 const std::set<GroupPair>& groups) {
  // The hook is optional; without it no group is marked as being in the store.
  if (!hooks.groups_with_ticket_in_store) return std::set<GroupPair>{};
  return hooks.groups_with_ticket_in_store(ctx, groups);
}

// What the page's rows are enriched with, read once for the whole page.
struct ListEnrichment {
  std::map<std::int64_t, std::optional<std::string>> client_names;
  std::map<std::int64_t, std::string> worker_names;
  std::map<GroupPair, rows::fiscal_records_Row> fiscal;
  fiscal::FiscalSendFailures send_failures;
  std::map<GroupPair, std::set<std::int64_t>> tickets;
  std::set<GroupPair> in_store;
  // Points into the caller's vector of matches, which must outlive this struct and must not grow
  // or be reordered while it is in use.
  std::map<GroupPair, const OrderSearchMatch*> match_of;
};

// Collects the ids of the whole page first and then reads each kind of data together, so the
// number of reads does not grow with the number of rows. `keys` must have an entry for each item.
Result<ListEnrichment> read_list_enrichment(crud::CrudContext& ctx, const OrderHooks& hooks,
                                            const std::vector<OrderListItemPayload>& items,
                                            const std::vector<RowKeys>& keys,
                                            const std::vector<OrderSearchMatch>& matches) {
  std::set<std::int64_t> client_ids, worker_ids;
  std::set<GroupPair> documents, groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A name already stored on the order wins over the client's present name, so only items
    // without one are looked up.
    if (items[i].client_id && !items[i].client_name) client_ids.insert(*items[i].client_id);
    if (items[i].cashier_worker_id) worker_ids.insert(*items[i].cashier_worker_id);
    documents.insert(keys[i].document);
    groups.insert(keys[i].group);
  }
  ListEnrichment out;
  VELMORA_ASSIGN_OR_RETURN(out.client_names, read_client_names(ctx, client_ids));
  VELMORA_ASSIGN_OR_RETURN(out.worker_names, read_worker_names(ctx, worker_ids));
  VELMORA_ASSIGN_OR_RETURN(out.fiscal, read_latest_fiscal_records(ctx, documents));
  // Send failures are asked for only at locations where a listed document has a fiscal record.
  std::set<std::string> fiscal_locations;
  for (const auto& [document, record] : out.fiscal) fiscal_locations.insert(document.first);
  VELMORA_ASSIGN_OR_RETURN(out.send_failures, fiscal::fiscal_send_failures(ctx, fiscal_locations));
  VELMORA_ASSIGN_OR_RETURN(out.tickets, read_group_tickets(ctx, groups));
  VELMORA_ASSIGN_OR_RETURN(out.in_store, read_groups_in_store(ctx, hooks, groups));
  // If a group matched more than once, its first match is kept. order_by_search_rank picks the
  // same one, so the reason shown is that of the match that gave the rank.
  for (const auto& m : matches) out.match_of.emplace(GroupPair{m.location_name, m.order_group_id}, &m);
  return out;
}

// Uses only what was read before and touches no table. Fields with nothing found keep the value
// they had.
Result<void> enrich_item(OrderListItemPayload& item, const RowKeys& keys, const ListEnrichment& with) {
  if (auto t = with.tickets.find(keys.group); t != with.tickets.end()) item.ticket_numbers.assign(t->second.begin(), t->second.end());
  item.is_in_store = with.in_store.contains(keys.group);
  if (auto m = with.match_of.find(keys.group); m != with.match_of.end()) {
    item.match_reason = m->second->match_reason;
    item.matched_invoice_number = m->second->matched_invoice_number;
  }
  if (!item.client_name && item.client_id) {
    if (auto c = with.client_names.find(*item.client_id); c != with.client_names.end()) item.client_name = c->second;
  }
  if (item.cashier_worker_id) {
    if (auto w = with.worker_names.find(*item.cashier_worker_id); w != with.worker_names.end()) item.cashier_worker_name = w->second;
  }
  // Looked up by document, while tickets, the in-store flag and the match go by group. Two
  // documents of one group can thus show different fiscal states but share their tickets.
  if (auto r = with.fiscal.find(keys.document); r != with.fiscal.end()) {
    VELMORA_ASSIGN_OR_RETURN(item.fiscal_provider, stored_enum<fiscal::FiscalProvider>(r->second.provider));
    VELMORA_ASSIGN_OR_RETURN(item.fiscal_status, stored_enum<fiscal::FiscalStatus>(r->second.status));
    item.fiscal_error_message = r->second.error_message;
    item.fiscal_send_failed = fiscal::is_fiscal_send_failed(with.send_failures, r->second);
  }
  return {};
}

// Names, fiscal fields, tickets, in-store flags and search matches.
Result<void> enrich_items(crud::CrudContext& ctx, const OrderHooks& hooks, std::vector<OrderListItemPayload>& items,
                          const std::vector<RowKeys>& keys, const std::vector<OrderSearchMatch>& matches) {
  if (items.empty()) return {};
  VELMORA_ASSIGN_OR_RETURN(auto with, read_list_enrichment(ctx, hooks, items, keys, matches));
  for (std::size_t i = 0; i < items.size(); ++i) VELMORA_TRY(enrich_item(items[i], keys[i], with));
  return {};
}

}  // namespace

// A document belongs to the period if it was created or cancelled in it, which are the two events
// that sum_order_document_facts weighs. A sale from April cancelled in May must pass for May, or
// its -1 would be missing from the totals.
FilterNode document_day_filter(const ListPeriod& period) {
  // f::all with no children sets no condition. It serves as the neutral filter throughout this
  // code.
  if (!period.start && !period.end) return f::all();
  auto side = [&](std::size_t column) {
    std::vector<FilterNode> bounds;
    if (period.start) bounds.push_back(f::compare(column, CompareOp::Ge, boost::json::value(*period.start)));
    if (period.end) bounds.push_back(f::compare(column, CompareOp::Le, boost::json::value(*period.end)));
    return f::all(std::move(bounds));
  };
  return f::any({side(dcol::created_at), side(dcol::cancelled_at)});
}

// Conditions on the orders row itself. With none set the result has no children, and callers test
// for that to avoid a pointless join to orders.
FilterNode order_row_filter(const OrdersListFilter& filter, bool with_client) {
  std::vector<FilterNode> leaves;
  if (filter.order_id) leaves.push_back(f::eq(ocol::order_id, boost::json::value(*filter.order_id)));
  if (filter.cashier_worker_id)
    leaves.push_back(f::eq(ocol::cashier_worker_id, boost::json::value(*filter.cashier_worker_id)));
  if (with_client && filter.client_id) leaves.push_back(f::eq(ocol::client_id, boost::json::value(*filter.client_id)));
  if (filter.invoice_type) leaves.push_back(text_leaf(ocol::invoice_type, enum_text(*filter.invoice_type)));
  return f::all(std::move(leaves));
}

// Gives the two views their filters. The group filter already holds the period and the terminal,
// while the document filter holds neither; read_document_page adds them.
OrderListFilters build_order_list_filters(const OrdersListFilter& filter, const FilterNode& day_filter) {
  std::vector<FilterNode> documents;
  if (auto rows_filter = order_row_filter(filter, true); !rows_filter.children.empty())
    documents.push_back(document_to_order(std::move(rows_filter)));
  if (filter.location_name) documents.push_back(text_leaf(dcol::location_name, *filter.location_name));
  if (filter.order_status) documents.push_back(text_leaf(dcol::order_status, enum_text(*filter.order_status)));
  // Payment status and amount due are read from the group, so in the document view all documents
  // of a group pass or fail these two together.
  if (filter.payment_status) documents.push_back(document_to_group(paid_status_leaf(*filter.payment_status)));
  if (filter.has_amount_due) documents.push_back(document_to_group(amount_due_leaf()));

  std::vector<FilterNode> listed_documents{day_filter};
  // The client is left out here because the group row has its own client, tested further down.
  if (auto rows_filter = order_row_filter(filter, false); !rows_filter.children.empty())
    listed_documents.push_back(document_to_order(std::move(rows_filter)));
  if (filter.terminal_id) listed_documents.push_back(text_leaf(dcol::terminal_id, *filter.terminal_id));
  if (filter.location_name) listed_documents.push_back(text_leaf(dcol::location_name, *filter.location_name));
  // One and the same document must meet all these conditions. A group with a May sale by worker 3
  // and a June refund by worker 8 is not listed when asked for May and worker 8.
  std::vector<FilterNode> groups{group_to_documents(f::all(std::move(listed_documents)),
                                                    uses_in_form(filter) ? RelatedMode::TupleIn : RelatedMode::Exists)};
  if (filter.location_name) groups.push_back(text_leaf(gcol::location_name, *filter.location_name));
  if (filter.order_status) groups.push_back(text_leaf(gcol::order_status, enum_text(*filter.order_status)));
  if (filter.payment_status) groups.push_back(paid_status_leaf(*filter.payment_status));
  if (filter.client_id) groups.push_back(f::eq(gcol::client_id, boost::json::value(*filter.client_id)));
  if (filter.has_amount_due) groups.push_back(amount_due_leaf());
  return {f::all(std::move(groups)), f::all(std::move(documents))};
}

// Takes the row by value so that its texts can be moved into the item. Payment status, paid amount
// and amount due are not set here.
Result<OrderListItemPayload> project_document_list_item(rows::orders_Row row, const DocumentMoneyAmounts& money) {
  OrderListItemPayload item;
  VELMORA_ASSIGN_OR_RETURN(item.invoice_type, stored_enum<InvoiceType>(row.invoice_type));
  auto type = document_type_of(row.invoice_type, row.invoice_number);
  if (!type) return db_unavailable(std::move(type).error());
  item.document_type = *type;
  VELMORA_ASSIGN_OR_RETURN(item.order_status, stored_enum<OrderStatus>(row.order_status));
  // Cash is what stayed in the till: 50.00 handed over with 12.00 change gives 5000 - 1200 = 3800
  // cents.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t cash, checked_cents_orders(WideAmount{money.cash} - money.change));
  // Must come before the next line, which moves the invoice number out of the row.
  item.visible_order_number = short_document_number(row.invoice_number);
  item.invoice_number = std::move(row.invoice_number);
  item.location_name = std::move(row.location_name);
  item.order_id = row.order_id;
  item.created_at = std::move(row.created_at);
  item.client_id = row.client_id;
  item.client_name = std::move(row.client_name);
  item.cashier_worker_id = row.cashier_worker_id;
  item.cash_amount = Cents{cash};
  item.card_amount = Cents{money.card};
  item.gift_card_amount_used = row.gift_card_amount_used;
  item.total_amount = row.total_amount;
  return item;
}

namespace {

// The search's matches narrow the groups and documents listed.
struct ListSearch {
  std::vector<OrderSearchMatch> matches;
  FilterNode documents = f::all();
};

// Narrows `filters.groups` in place and returns the matching condition for documents apart, so the
// caller has to pass that on to read_document_page itself.
Result<ListSearch> search_list(crud::CrudContext& ctx, const OrdersListFilter& filter, OrderListFilters& filters) {
  ListSearch out;
  VELMORA_ASSIGN_OR_RETURN(out.matches, search_order_groups(ctx, filter));
  // With no matches the filters are left as they were, not narrowed to nothing. The caller must
  // check for empty matches and stop.
  if (out.matches.empty()) return out;
  std::set<GroupPair> keys;
  for (const auto& m : out.matches) keys.insert({m.location_name, m.order_group_id});
  filters.groups = f::all({std::move(filters.groups), f::in({gcol::location_name, gcol::order_group_id}, pair_tuples(keys))});
  out.documents = f::in({dcol::location_name, dcol::order_group_id}, pair_tuples(keys));
  return out;
}

// One page of the list: its rows' keys, the total it is a page of, and
// what restricts the summary to the listed groups.
struct ListPage {
  std::vector<OrderListItemPayload> items;
  std::vector<RowKeys> keys;
  std::int64_t total = 0;
  std::set<GroupPair> groups;
  FilterNode restriction = f::all();
};

// Reads a page of groups and, outside a search, counts them all with the same filter, so the total
// and the pages agree.
Result<ListPage> read_group_page(crud::CrudContext& ctx, const OrdersListFilter& filter,
                                 const OrderListFilters& filters, std::uint64_t offset, bool searching) {
  ListPage out;
  crud::RowQuery query;
  query.filter = filters.groups;
  query.sort = sort_keys(filter, true);
  query.offset = offset;
  query.limit = static_cast<std::uint32_t>(filter.page_size);
  VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_query_order_groups_rows(ctx, query));
  if (searching) {
    out.total = static_cast<std::int64_t>(page.size());
  } else {
    VELMORA_ASSIGN_OR_RETURN(out.total, crud::count_rows(ctx, crud::record_table<rows::query_order_groups_Row>(),
                                                         filters.groups));
    // Unless narrowed (or by terminal), the groups are those holding a
    // document of the period and location, as every summed document is:
    // its own group is listed, so there is no restriction to check.
    if (filter.terminal_id || narrows(filter))
      out.restriction = document_to_group(filters.groups, uses_in_form(filter) ? RelatedMode::TupleIn : RelatedMode::Exists);
  }
  for (const auto& row : page) {
    VELMORA_ASSIGN_OR_RETURN(auto item, project_group_item(row));
    out.items.push_back(std::move(item));
    // The document key is the order the group is shown by, the group key its group id. They are
    // pushed together with the item to keep the two vectors in step.
    out.keys.push_back({{row.location_name, row.display_order_id}, {row.location_name, row.order_group_id}});
    out.groups.insert({row.location_name, row.order_group_id});
  }
  return out;
}

// Reads a page of documents. Keys and groups are taken from the page rows, and the items from
// document_items in the same order.
Result<ListPage> read_document_page(crud::CrudContext& ctx, const OrdersListFilter& filter,
                                    const OrderListFilters& filters, const FilterNode& search_documents,
                                    const FilterNode& day, std::uint64_t offset, bool searching) {
  ListPage out;
  std::vector<FilterNode> listed{search_documents, filters.documents, day};
  // The terminal is tested on the listed document itself, as is the day.
  if (filter.terminal_id) listed.push_back(text_leaf(dcol::terminal_id, *filter.terminal_id));
  const FilterNode documents_filter = f::all(std::move(listed));
  crud::RowQuery query;
  query.filter = documents_filter;
  query.sort = sort_keys(filter, false);
  query.offset = offset;
  query.limit = static_cast<std::uint32_t>(filter.page_size);
  VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_query_order_documents_rows(ctx, query));
  if (searching) {
    out.total = static_cast<std::int64_t>(page.size());
  } else {
    VELMORA_ASSIGN_OR_RETURN(out.total, crud::count_rows(ctx, crud::record_table<rows::query_order_documents_Row>(),
                                                         documents_filter));
    if (filter.terminal_id) {
      // The summary takes in a document when some document of its group is from this terminal and
      // passes the filters. A refund made on another terminal can so be counted along with its
      // sale. The day is not part of this, as summarise_list adds it.
      out.restriction = document_to_group(
          group_to_documents(f::all({text_leaf(dcol::terminal_id, *filter.terminal_id), filters.documents}),
                             RelatedMode::TupleIn),
          RelatedMode::TupleIn);
    } else if (narrows(filter)) {
      out.restriction = document_to_group(group_to_documents(filters.documents));
    }
  }
  VELMORA_ASSIGN_OR_RETURN(out.items, document_items(ctx, page));
  for (const auto& row : page) {
    out.keys.push_back({{row.location_name, row.order_id}, {row.location_name, row.order_group_id}});
    out.groups.insert({row.location_name, row.order_group_id});
  }
  return out;
}

// The totals of the selection: over the listed groups when searching.
Result<OrdersSummaryPayload> summarise_list(crud::CrudContext& ctx, const OrdersListFilter& filter,
                                            const ListPeriod& period, const FilterNode& day, ListPage& page,
                                            bool searching) {
  // In a search the totals cover the groups on this page, and this replaces any restriction made
  // before.
  if (searching) page.restriction = f::in({dcol::location_name, dcol::order_group_id}, pair_tuples(page.groups));
  // No groups means zero totals, without building a filter from an empty list.
  if (searching && page.groups.empty()) return OrdersSummaryPayload{};
  const FilterNode location_leaf =
      filter.location_name ? text_leaf(dcol::location_name, *filter.location_name) : f::all();
  // Only documents marked as a summary source are added up, whichever view is shown. The
  // restriction is moved out, so the page must not be summarised a second time.
  auto summary_filter =
      f::all({f::eq(dcol::is_summary_source, boost::json::value(true)), day, location_leaf, std::move(page.restriction)});
  const bool whole_store = !searching && !period.start && !period.end && !filter.location_name;
  return sum_order_document_facts(ctx, summary_filter, period, whole_store);
}

// The searched groups in the order of their matches.
void order_by_search_rank(std::vector<OrderListItemPayload>& items, const std::vector<RowKeys>& keys,
                          const std::vector<OrderSearchMatch>& matches) {
  std::map<GroupPair, std::size_t> rank;
  for (std::size_t i = 0; i < matches.size(); ++i) rank.emplace(GroupPair{matches[i].location_name, matches[i].order_group_id}, i);
  // Sorts positions rather than items, because the comparison needs keys[i] for the item at i. The
  // keys are not reordered, so they no longer line up with the items afterwards.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // search_list has narrowed the page to matched groups, so each is expected in `rank`. A group
    // that was not there would be added with rank 0 and tie with the best match.
    return rank[keys[a].group] < rank[keys[b].group];
  });
  // With matches B, A and a page A, B the ranks are 1 and 0, the positions become 1, 0 and the
  // result is B, A.
  std::vector<OrderListItemPayload> sorted;
  for (auto i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

// The order of steps matters: the search must narrow the filters before a page is read, and the
// summary needs the groups and the restriction that the page leaves behind.
Result<OrdersListPayload> query_order_list(crud::CrudContext& ctx, const OrderHooks& hooks, const OrdersListFilter& filter) {
  const ListPeriod period = list_period(filter);
  const FilterNode day = document_day_filter(period);
  auto filters = build_order_list_filters(filter, day);
  // Asking for the orders of a source open order runs as a search too, even with no keyword.
  const bool searching = filter.keyword.has_value() || filter.source_open_order_id.has_value();
  OrdersListPayload out;
  if (filter.keyword) out.keyword_kind = keyword_kind(*filter.keyword);

  ListSearch search;
  if (searching) {
    VELMORA_ASSIGN_OR_RETURN(search, search_list(ctx, filter, filters));
    // A search that finds nothing answers here with an empty page, a total of 0 and default
    // totals. The keyword kind is already set by then.
    if (search.matches.empty()) {
      out.pagination = make_pagination_payload(filter.page, filter.page_size, 0);
      return out;
    }
  }

  VELMORA_ASSIGN_OR_RETURN(std::uint64_t offset, page_offset(filter.page, filter.page_size));
  ListPage page;
  if (filter.is_orders_view) {
    VELMORA_ASSIGN_OR_RETURN(page, read_group_page(ctx, filter, filters, offset, searching));
  } else {
    VELMORA_ASSIGN_OR_RETURN(page, read_document_page(ctx, filter, filters, search.documents, day, offset, searching));
  }
  // Only the items leave the page here; its groups, keys and restriction are still needed below.
  out.items = std::move(page.items);
  VELMORA_ASSIGN_OR_RETURN(out.summary, summarise_list(ctx, filter, period, day, page, searching));

  VELMORA_TRY(enrich_items(ctx, hooks, out.items, page.keys, search.matches));
  // Has to follow enrich_items, which pairs items and keys by index. The document view keeps the
  // order of its sort keys even in a search.
  if (filter.is_orders_view && searching) order_by_search_rank(out.items, page.keys, search.matches);
  out.pagination = make_pagination_payload(filter.page, filter.page_size, page.total);
  return out;
}

// The query is checked against the terminal's location before anything is read, and a refused
// query returns its error at once.
Result<OrdersListPayload> list_orders(OrdersContext& ctx, const TerminalContext& terminal, const OrdersQuery& query) {
  VELMORA_ASSIGN_OR_RETURN(auto filter, check_orders_list_query(terminal.location_name, query));
  return query_order_list(ctx.crud, ctx.hooks, filter);
}

}  // namespace velmora::orders

/*
 * Reads what hangs off a set of stored order documents: refunds, group members, payments and tax
 * lines. A link names, pair by pair, a column of the source documents and the column it must equal
 * in the table being read; collect_link_keys turns documents into the key tuples of such a link.
 * load_order_facts_context builds on these reads: it first widens the given documents to their
 * whole groups, then sums payments over the widened set, then hands both to
 * build_order_facts_context. Stored text that does not parse is reported as a database failure,
 * not as a caller's mistake.
 */
#include "orders/orders_reads.hpp"

#include <set>

#include "orders/card_records.hpp"

namespace velmora::orders {
namespace {

// The three fixed pairs keep a link inside one tax_id, store_type and location_name, so an equal
// order id in another location does not match. The `from` column belongs to the source document,
// the `to` column to the table being read.
LinkMap scoped(std::string_view from, std::string_view to) {
  return {{"tax_id", "tax_id"}, {"store_type", "store_type"}, {"location_name", "location_name"}, {from, to}};
}

const crud::SchemaTable& orders_table() { return crud::record_table<rows::orders_Row>(); }

crud::FilterNode invoice_type_is(std::string_view type) {
  return crud::filter::eq(crud::column_index(orders_table(), "invoice_type"), boost::json::value(type));
}

// The order keys of the rows as an IN tuple list.
crud::FilterNode key_not_in(const std::vector<rows::orders_Row>& docs) {
  const auto& t = orders_table();
  std::vector<std::vector<boost::json::value>> tuples;
  tuples.reserve(docs.size());
  for (const auto& d : docs) tuples.push_back({boost::json::value(d.location_name), boost::json::value(d.order_id)});
  // Rows whose location_name and order_id pair appears in docs are excluded, so a caller can
  // append the result to docs without listing a document twice.
  return crud::filter::not_in({crud::column_index(t, "location_name"), crud::column_index(t, "order_id")},
                              std::move(tuples));
}

}  // namespace

// From document 1 this reaches the rows whose source_order_id is 1.
LinkMap link_refunds_of() { return scoped("order_id", "source_order_id"); }
LinkMap link_group_of() { return scoped("order_id", "order_group_id"); }
// The reverse direction of link_group_of: it goes from a member to the row whose order_id is the
// member's group id.
LinkMap link_root_of() { return scoped("order_group_id", "order_id"); }
LinkMap link_invoice_target_of() { return scoped("invoice_related_order_id", "order_id"); }
LinkMap link_rows_of_order() { return scoped("order_id", "order_id"); }

// The returned columns are positions in read_table, while the tuple values come from the source
// documents. A link column missing from either table fails before a source is encoded. Repeated
// sources give repeated tuples, as nothing is deduplicated here.
Result<LinkKeys> collect_link_keys(const crud::SchemaTable& read_table, const std::vector<rows::orders_Row>& sources,
                                   const LinkMap& link) {
  const auto& source_table = orders_table();
  LinkKeys out;
  std::vector<std::size_t> source_columns;
  for (const auto& [from, to] : link) {
    VELMORA_ASSIGN_OR_RETURN(auto read_column, crud::column_position_by_name(read_table, to));
    VELMORA_ASSIGN_OR_RETURN(auto source_column, crud::column_position_by_name(source_table, from));
    // Both lists grow together, so index i in out.columns and index i in a tuple belong to the
    // same link pair.
    out.columns.push_back(read_column);
    source_columns.push_back(source_column);
  }
  for (const auto& source : sources) {
    VELMORA_ASSIGN_OR_RETURN(auto row, crud::encode_row(source));
    std::vector<boost::json::value> tuple;
    bool has_null = false;
    for (auto c : source_columns) {
      VELMORA_ASSIGN_OR_RETURN(auto value, crud::column_value_to_json(source_table.columns[c], row, c));
      has_null = has_null || value.is_null();
      tuple.push_back(std::move(value));
    }
    // SQL equality does not match null, so a source with a null link value is dropped whole
    // instead of failing the read. A ticket without invoice_related_order_id, for instance, yields
    // no tuple for link_invoice_target_of.
    if (!has_null) out.tuples.push_back(std::move(tuple));
  }
  return out;
}

Result<std::vector<rows::orders_Row>> query_linked_orders_rows(crud::CrudContext& ctx,
                                                               const std::vector<rows::orders_Row>& sources,
                                                               const LinkMap& link, crud::FilterNode filter,
                                                               std::vector<crud::SortKey> sort) {
  std::vector<rows::orders_Row> out;
  VELMORA_TRY(read_linked_rows<rows::orders_Row>(ctx, sources, link, std::move(filter), std::move(sort),
                                                 [&](rows::orders_Row&& row) -> Result<void> {
                                                   out.push_back(std::move(row));
                                                   return {};
                                                 }));
  return out;
}

// Adds to the caller's map without clearing it. Refund totals are stored negative, so refunds of
// -1000 and -250 on order 1 add -1250 to its entry. A source without refunds gets no new entry,
// and a failure midway leaves the sums added so far. The key is the order id alone.
Result<void> sum_refund_totals_by_source_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& sources,
                                               std::map<std::int64_t, WideAmount>& totals) {
  return read_linked_rows<rows::orders_Row>(ctx, sources, link_refunds_of(), invoice_type_is("refund"), {},
                                            [&](rows::orders_Row&& row) -> Result<void> {
                                              // The link matches on source_order_id, yet the field
                                              // is optional in the row type, so this check guards
                                              // the dereference below.
                                              if (!row.source_order_id) return db_unavailable("refund source is missing");
                                              VELMORA_ASSIGN_OR_RETURN(std::int64_t cents,
                                                                       stored_cents(row.total_amount));
                                              totals[*row.source_order_id] += cents;
                                              return {};
                                            });
}

Result<PaymentSumsByOrder> sum_and_count_payments_by_order(crud::CrudContext& ctx,
                                                           const std::vector<rows::orders_Row>& documents) {
  PaymentSumsByOrder out;
  VELMORA_TRY(read_linked_rows<rows::order_payments_Row>(
      ctx, documents, link_rows_of_order(), crud::filter::all(), {},
      [&](rows::order_payments_Row&& row) -> Result<void> {
        // The key comes from the payment row itself and includes the location, so equal order ids
        // of two locations keep separate sums. An entry is created by its first payment; a
        // document without payments has none.
        return accumulate_payment_by_method(out[OrderKey{row.tax_id, row.store_type, row.location_name, row.order_id}],
                                            row);
      }));
  return out;
}

// The sort uses payment_sequence alone, so entries of several documents come back interleaved, not
// grouped by document. One unknown method or provider fails the whole read.
Result<std::vector<OrderPaymentEntry>> collect_order_payment_entries(crud::CrudContext& ctx,
                                                                     const std::vector<rows::orders_Row>& documents) {
  std::vector<OrderPaymentEntry> out;
  const auto& table = crud::record_table<rows::order_payments_Row>();
  VELMORA_TRY(read_linked_rows<rows::order_payments_Row>(
      ctx, documents, link_rows_of_order(), crud::filter::all(),
      {crud::SortKey{crud::column_index(table, "payment_sequence")}},
      [&](rows::order_payments_Row&& row) -> Result<void> {
        auto method = parse_payment_method(row.payment_method);
        if (!method) return db_unavailable(std::move(method).error());
        // Amount and paid_at are moved out of the row here; the code below reads only fields that
        // were left in place.
        OrderPaymentEntry entry{row.payment_sequence, *method, std::move(row.amount), std::move(row.paid_at), {},
                                row.is_pay_back};
        // A row without a provider leaves the transaction unset.
        if (row.provider) {
          auto provider = parse_payment_provider(*row.provider);
          if (!provider) return db_unavailable(std::move(provider).error());
          entry.transaction = PaymentTransaction{*provider, row.reference.value_or("")};
        }
        out.push_back(std::move(entry));
        return {};
      }));
  return out;
}

Result<std::vector<OrderPaymentEntry>> load_order_payment_entries(crud::CrudContext& ctx, std::string_view location_name,
                                                                  std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto order, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!order) return db_unavailable("order does not exist");
  std::vector<rows::orders_Row> source{std::move(*order)};
  // A document that points at another one shows that document's payments: invoice 2 related to
  // ticket 1 returns the payments of 1. Source is replaced, so payments stored under the invoice
  // itself are not read, and only one step of the relation is followed.
  if (source[0].invoice_related_order_id) {
    VELMORA_ASSIGN_OR_RETURN(source, query_linked_orders_rows(ctx, source, link_invoice_target_of()));
  }
  return collect_order_payment_entries(ctx, source);
}

Result<std::vector<CheckoutTaxBreakdownRecord>> collect_tax_breakdown_records(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  std::vector<CheckoutTaxBreakdownRecord> out;
  const auto& table = crud::record_table<rows::order_tax_breakdown_Row>();
  VELMORA_TRY(read_linked_rows<rows::order_tax_breakdown_Row>(
      ctx, documents, link_rows_of_order(), crud::filter::all(),
      {crud::SortKey{crud::column_index(table, "order_id")},
       crud::SortKey{crud::column_index(table, "tax_rate"), crud::Collation::None, crud::NullsOrder::None,
                     crud::Direction::Desc}},
      [&](rows::order_tax_breakdown_Row&& row) -> Result<void> {
        out.push_back({row.tax_rate, format_money_cents(row.taxable_base), format_money_cents(row.tax_amount)});
        return {};
      }));
  return out;
}

// Returns the highest order_id that has a line from the open order. No match is an empty optional,
// not an error.
Result<std::optional<std::int64_t>> find_ticket_sale_order(crud::CrudContext& ctx, std::string_view location_name,
                                                           std::string_view open_order_id) {
  const auto& items = crud::record_table<rows::order_items_Row>();
  const auto& orders = orders_table();
  crud::RowQuery query;
  query.filter = crud::filter::all(
      {crud::filter::eq(crud::column_index(items, "location_name"), boost::json::value(location_name)),
       crud::filter::eq(crud::column_index(items, "source_open_order_id"), boost::json::value(open_order_id)),
       crud::filter::related(orders,
                             {{crud::column_index(items, "location_name"), crud::column_index(orders, "location_name")},
                              {crud::column_index(items, "order_id"), crud::column_index(orders, "order_id")}},
                             crud::filter::is_null(crud::column_index(orders, "source_order_id")))});
  query.sort = {crud::SortKey{crud::column_index(items, "order_id"), crud::Collation::None, crud::NullsOrder::None,
                              crud::Direction::Desc}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows_found, rows::query_order_items_rows(ctx, query));
  if (rows_found.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(rows_found.front().order_id);
}

// Works in two passes, because members can only be looked up from their root. Given only refund 3
// of group 1, the first pass adds root 1 and the second adds the other members, such as refund 2.
// The given documents stay first in the result.
Result<std::vector<rows::orders_Row>> complete_order_groups(crud::CrudContext& ctx,
                                                            std::vector<rows::orders_Row> documents) {
  VELMORA_ASSIGN_OR_RETURN(auto roots, query_linked_orders_rows(ctx, documents, link_root_of(), key_not_in(documents)));
  for (auto& r : roots) documents.push_back(std::move(r));
  std::vector<rows::orders_Row> group_roots;
  std::set<OrderKey> seen;
  for (const auto& d : documents) {
    // A root is the document whose order_id equals its order_group_id. The set keeps a root that
    // was passed in twice from being used as a source twice.
    if (d.order_id == d.order_group_id && seen.insert(order_key_of_row(d)).second) group_roots.push_back(d);
  }
  // The exclusion list is built again here, now that documents also holds the roots, so the roots
  // are not returned a second time as members of their own group.
  VELMORA_ASSIGN_OR_RETURN(auto others, query_linked_orders_rows(ctx, group_roots, link_group_of(), key_not_in(documents)));
  for (auto& r : others) documents.push_back(std::move(r));
  return documents;
}

Result<OrderFactsContext> load_order_facts_context(crud::CrudContext& ctx, std::vector<rows::orders_Row> documents) {
  VELMORA_ASSIGN_OR_RETURN(auto all, complete_order_groups(ctx, std::move(documents)));
  // Payments must be summed after the groups are complete, or those of the added documents would
  // be left out, and before `all` is moved into the context.
  VELMORA_ASSIGN_OR_RETURN(auto payments, sum_and_count_payments_by_order(ctx, all));
  return build_order_facts_context(std::move(all), payments);
}

}  // namespace velmora::orders

/*
 * Loads what hangs on a set of order documents: their refunds, groups, items, payments, tax lines
 * and fiscal records. Each link pairs columns of the held documents with columns of the table to
 * read, and most functions pass such a link to read_linked_rows with a callback that collects or
 * sums the rows as they arrive. A callback returns an error when a stored value cannot be used,
 * and that error is handed on to the caller. load_order_facts_context ties the parts together: it
 * completes the groups, sums their payments and builds the context from both.
 */
#include "orders/reads/orders_reads.hpp"

#include "tables/column_value.hpp"

#include <algorithm>
#include <set>

#include "orders/model/card_records.hpp"
#include "tables/rows/order_items.hpp"

namespace velmora::orders {
namespace {

namespace col = rows::orders_col;

// Each pair is a column of the held order, then the matching column of the table read. An order id
// is only unique together with its location, so the three scope columns go into every link made
// here, ahead of the one id pair that differs.
template <class R>
LinkMap<R> scoped(crud::TableColumn<R> tax_id, crud::TableColumn<R> store_type, crud::TableColumn<R> location_name,
                  crud::TableColumn<rows::orders_Row> from, crud::TableColumn<R> to) {
  return {{col::tax_id, tax_id}, {col::store_type, store_type}, {col::location_name, location_name}, {from, to}};
}

LinkMap<rows::orders_Row> orders_link(crud::TableColumn<rows::orders_Row> from, crud::TableColumn<rows::orders_Row> to) {
  return scoped<rows::orders_Row>(col::tax_id, col::store_type, col::location_name, from, to);
}

crud::FilterNode invoice_type_is(std::string_view type) {
  return crud::filter::eq(col::invoice_type, boost::json::value(type));
}

// Link values are integers or texts (a key column); integers first.
bool json_value_less(const boost::json::value& a, const boost::json::value& b) {
  // Values of different kinds are ordered by kind, which keeps the comparison consistent for
  // std::sort when a column mixes them. Kinds not handled below, null among them, compare as
  // equal.
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  if (a.is_string()) return a.get_string() < b.get_string();
  if (a.is_int64()) return a.get_int64() < b.get_int64();
  if (a.is_uint64()) return a.get_uint64() < b.get_uint64();
  if (a.is_bool()) return a.get_bool() < b.get_bool();
  if (a.is_double()) return a.get_double() < b.get_double();
  return false;
}

// The order keys of the rows as an IN tuple list.
crud::FilterNode key_not_in(const std::vector<rows::orders_Row>& docs) {
  std::vector<std::vector<boost::json::value>> tuples;
  tuples.reserve(docs.size());
  // The values must stand in the same order as the columns named in the filter, location first and
  // then order id.
  for (const auto& d : docs) tuples.push_back({boost::json::value(d.location_name), boost::json::value(d.order_id)});
  return crud::filter::not_in({col::location_name, col::order_id}, std::move(tuples));
}

// Every payment row of the held documents, folded one by one.
Result<void> read_order_payments(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents,
                                 std::vector<crud::SortKey> sort,
                                 const std::function<Result<void>(rows::order_payments_Row&&)>& fold);

}  // namespace

// Held order 10 finds the documents whose source_order_id is 10.
LinkMap<rows::orders_Row> link_refunds_of() { return orders_link(col::order_id, col::source_order_id); }
// Meant for group roots: root 10 finds every document with order_group_id 10, the root itself
// included unless a filter leaves it out.
LinkMap<rows::orders_Row> link_group_of() { return orders_link(col::order_id, col::order_group_id); }
// The reverse direction: a held document of group 10 finds order 10.
LinkMap<rows::orders_Row> link_root_of() { return orders_link(col::order_group_id, col::order_id); }
// Follows invoice_related_order_id from the held document to the document it names.
LinkMap<rows::orders_Row> link_invoice_target_of() { return orders_link(col::invoice_related_order_id, col::order_id); }

LinkMap<rows::order_payments_Row> link_payments_of_order() {
  namespace pay = rows::order_payments_col;
  return scoped<rows::order_payments_Row>(pay::tax_id, pay::store_type, pay::location_name, col::order_id,
                                          pay::order_id);
}

LinkMap<rows::order_tax_breakdown_Row> link_tax_lines_of_order() {
  namespace tax = rows::order_tax_breakdown_col;
  return scoped<rows::order_tax_breakdown_Row>(tax::tax_id, tax::store_type, tax::location_name, col::order_id,
                                               tax::order_id);
}

namespace {
// The filter adds no condition of its own, so the link alone decides which payments are read. An
// empty sort leaves the order open, and a caller that needs one must pass it.
Result<void> read_order_payments(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents,
                                 std::vector<crud::SortKey> sort,
                                 const std::function<Result<void>(rows::order_payments_Row&&)>& fold) {
  return read_linked_rows<rows::order_payments_Row>(ctx, documents, link_payments_of_order(), crud::filter::all(),
                                                    std::move(sort), fold);
}
}  // namespace

LinkMap<rows::order_items_Row> link_items_of_order() {
  namespace items = rows::order_items_col;
  return scoped<rows::order_items_Row>(items::tax_id, items::store_type, items::location_name, col::order_id,
                                       items::order_id);
}

LinkMap<rows::fiscal_records_Row> link_fiscal_records_of_order() {
  namespace fiscal = rows::fiscal_records_col;
  return scoped<rows::fiscal_records_Row>(fiscal::tax_id, fiscal::store_type, fiscal::location_name, col::order_id,
                                          fiscal::order_id);
}

// Builds the key tuples that a link query compares with. source_columns are positions in the
// orders table, and each tuple lists its values in that order, so it must match the order of the
// target columns.
Result<std::vector<std::vector<boost::json::value>>> collect_link_tuples(const std::vector<rows::orders_Row>& sources,
                                                                         const std::vector<std::size_t>& source_columns) {
  const auto& source_table = crud::record_table<rows::orders_Row>();
  std::vector<std::vector<boost::json::value>> out;
  for (const auto& source : sources) {
    VELMORA_ASSIGN_OR_RETURN(auto row, crud::encode_row(source));
    std::vector<boost::json::value> tuple;
    bool has_null = false;
    for (auto c : source_columns) {
      VELMORA_ASSIGN_OR_RETURN(auto value, crud::column_value_to_json(source_table.columns[c], row, c));
      // A null equals nothing in an SQL comparison, so a tuple holding one could match no row. A
      // document without invoice_related_order_id therefore adds no tuple to that link.
      has_null = has_null || value.is_null();
      tuple.push_back(std::move(value));
    }
    if (!has_null) out.push_back(std::move(tuple));
  }
  // In key order without repeats: the same held rows in another order give
  // the same statement, which a write's context answers again.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), json_value_less);
  });
  // std::unique drops only neighbouring repeats and so relies on the sort above. Two documents of
  // group 10 in one store give a single tuple for their root.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Collects the linked rows into a vector in the order they arrive; with an empty sort, callers
// must not rely on that order.
Result<std::vector<rows::orders_Row>> query_linked_orders_rows(crud::CrudContext& ctx,
                                                               const std::vector<rows::orders_Row>& sources,
                                                               const LinkMap<rows::orders_Row>& link,
                                                               crud::FilterNode filter,
                                                               std::vector<crud::SortKey> sort) {
  std::vector<rows::orders_Row> out;
  VELMORA_TRY(read_linked_rows<rows::orders_Row>(ctx, sources, link, std::move(filter), std::move(sort),
                                                 [&](rows::orders_Row&& row) -> Result<void> {
                                                   out.push_back(std::move(row));
                                                   return {};
                                                 }));
  return out;
}

Result<std::vector<rows::order_items_Row>> query_linked_order_items_rows(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  namespace items = rows::order_items_col;
  std::vector<rows::order_items_Row> out;
  // order_item_id breaks ties between lines created at the same moment, so the line order is the
  // same on each read.
  VELMORA_TRY(read_linked_rows<rows::order_items_Row>(ctx, documents, link_items_of_order(), crud::filter::all(),
                                                      {crud::SortKey{items::created_at},
                                                       crud::SortKey{items::order_item_id}},
                                                      [&](rows::order_items_Row&& row) -> Result<void> {
                                                        out.push_back(std::move(row));
                                                        return {};
                                                      }));
  return out;
}

Result<std::map<std::int64_t, std::int64_t>> sum_refunded_quantity_by_source_item(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& refunds) {
  std::map<std::int64_t, std::int64_t> out;
  namespace items = rows::order_items_col;
  // In the lines' usual order, so a write that has read them reads them once.
  VELMORA_TRY(read_linked_rows<rows::order_items_Row>(
      ctx, refunds, link_items_of_order(), crud::filter::all(),
      {crud::SortKey{items::created_at}, crud::SortKey{items::order_item_id}},
      [&](rows::order_items_Row&& row) -> Result<void> {
        // Without a source the quantity could be charged to no line, and leaving it out would make
        // more look refundable than is left.
        if (!row.source_order_item_id) return db_unavailable("refund item source is missing");
        VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, stored_cents(row.quantity));
        // A new entry starts at 0, so the first refund line needs no special case.
        auto& sum = out[*row.source_order_item_id];
        if (__builtin_add_overflow(sum, quantity, &sum))
          return db_unavailable("refunded quantity exceeds the integer range");
        return {};
      }));
  return out;
}

// Keyed by location and order id, with each order's records in ascending fiscal_record_id. A
// document without records has no entry, so look it up with find and not at.
Result<std::map<std::pair<std::string, std::int64_t>, std::vector<rows::fiscal_records_Row>>>
group_fiscal_records_by_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  std::map<std::pair<std::string, std::int64_t>, std::vector<rows::fiscal_records_Row>> out;
  VELMORA_TRY(read_linked_rows<rows::fiscal_records_Row>(
      ctx, documents, link_fiscal_records_of_order(), crud::filter::all(),
      {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}},
      [&](rows::fiscal_records_Row&& row) -> Result<void> {
        // The key is copied out of the row before the row is moved into the list on the next line;
        // the two steps cannot be swapped.
        auto& list = out[{row.location_name, row.order_id}];
        list.push_back(std::move(row));
        return {};
      }));
  return out;
}

// Adds to the totals passed in and does not clear them, so calling twice for the same sources
// counts their refunds twice. The key is the order id alone, so the sources must belong to one
// location.
Result<void> sum_refund_totals_by_source_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& sources,
                                               std::map<std::int64_t, WideAmount>& totals) {
  return read_linked_rows<rows::orders_Row>(ctx, sources, link_refunds_of(), invoice_type_is("refund"), {},
                                            [&](rows::orders_Row&& row) -> Result<void> {
                                              if (!row.source_order_id) return db_unavailable("refund source is missing");
                                              // The wide sum cannot overflow from adding stored
                                              // 64-bit amounts in any realistic number.
                                              totals[*row.source_order_id] += row.total_amount.value;
                                              return {};
                                            });
}

// Uses the full order key, so documents of several stores can be summed in one call. A document
// without payments gets no entry.
Result<PaymentSumsByOrder> sum_and_count_payments_by_order(crud::CrudContext& ctx,
                                                           const std::vector<rows::orders_Row>& documents) {
  PaymentSumsByOrder out;
  VELMORA_TRY(read_order_payments(ctx, documents, {}, [&](rows::order_payments_Row&& row) -> Result<void> {
    return accumulate_payment_by_method(out[OrderKey{row.tax_id, row.store_type, row.location_name, row.order_id}],
                                        row);
  }));
  return out;
}

Result<PaymentSumsByOrder> sum_payments_by_order(crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  return sum_and_count_payments_by_order(ctx, documents);
}

// Does the sums and the first payment in one pass, so the payments are read only once. Here the
// key is location and order id.
Result<std::map<LocationOrderKey, PaymentSumsWithFirst>> sum_payments_with_first_payment_by_order(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  std::map<LocationOrderKey, PaymentSumsWithFirst> out;
  VELMORA_TRY(read_order_payments(ctx, documents, {}, [&](rows::order_payments_Row&& row) -> Result<void> {
    auto& entry = out[LocationOrderKey{row.location_name, row.order_id}];
    // No sort is asked for, so the first payment is found by comparing: sequences arriving as 2,
    // 1, 3 leave 1 in place.
    if (!entry.first_payment || row.payment_sequence < entry.first_payment->payment_sequence)
      entry.first_payment = FirstPayment{row.terminal_id, row.payment_sequence, row.cashier_worker_id};
    return accumulate_payment_by_method(entry.sums, row);
  }));
  return out;
}

// Fills two views from the same rows: the amounts per moment, order and method, and the usual sums
// per order. Both use the order id without a location, so the documents must come from one
// location.
Result<PaymentMovements> sum_payment_movements_by_order(crud::CrudContext& ctx,
                                                        const std::vector<rows::orders_Row>& documents) {
  PaymentMovements out;
  VELMORA_TRY(read_order_payments(ctx, documents, {}, [&](rows::order_payments_Row&& row) -> Result<void> {
    auto method = parse_payment_method(row.payment_method);
    if (!method) return db_unavailable(std::move(method).error());
    const std::int64_t cents = row.amount.value;
    // Payments that share all three parts of the key are merged: two cash rows of 500 and 300 paid
    // at the same moment become one movement of 800.
    out.movements[PaymentMovementKey{row.paid_at, row.order_id, *method}] += cents;
    return accumulate_payment_by_method(out.sums_by_order[row.order_id], row);
  }));
  return out;
}

Result<std::vector<OrderPaymentEntry>> collect_order_payment_entries(crud::CrudContext& ctx,
                                                                     const std::vector<rows::orders_Row>& documents) {
  std::vector<OrderPaymentEntry> out;
  // Sorted by payment_sequence alone, so with several documents their entries are mixed by
  // sequence and do not say which document they belong to.
  VELMORA_TRY(read_order_payments(
      ctx, documents, {crud::SortKey{rows::order_payments_col::payment_sequence}},
      [&](rows::order_payments_Row&& row) -> Result<void> {
        auto method = parse_payment_method(row.payment_method);
        if (!method) return db_unavailable(std::move(method).error());
        // paid_at is moved out of the row here and must not be read from it afterwards. The empty
        // braces leave the transaction unset until the check below.
        OrderPaymentEntry entry{row.payment_sequence, *method, row.amount, std::move(row.paid_at), {},
                                row.is_pay_back};
        // A transaction needs both a provider and a reference; with only one of them the payment
        // is listed without a transaction.
        if (row.provider && row.reference) {
          auto provider = parse_payment_provider(*row.provider);
          if (!provider) return db_unavailable(std::move(provider).error());
          entry.transaction = PaymentTransaction{*provider, std::move(*row.reference)};
        }
        out.push_back(std::move(entry));
        return {};
      }));
  return out;
}

// Lists the payments for one order. When the order names a related document, the payments of that
// document are listed in place of its own.
Result<std::vector<OrderPaymentEntry>> load_order_payment_entries(crud::CrudContext& ctx, std::string_view location_name,
                                                                  std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto order, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!order) return db_unavailable("order does not exist");
  std::vector<rows::orders_Row> source{std::move(*order)};
  if (source[0].invoice_related_order_id) {
    // The linked query reads source before its result replaces it, so the one vector can serve as
    // both input and output.
    VELMORA_ASSIGN_OR_RETURN(source, query_linked_orders_rows(ctx, source, link_invoice_target_of()));
  }
  return collect_order_payment_entries(ctx, source);
}

// Gives one record per stored tax line; equal rates of different documents are not merged. Records
// run by order id and, within an order, from the highest rate down.
Result<std::vector<CheckoutTaxBreakdownRecord>> collect_tax_breakdown_records(
    crud::CrudContext& ctx, const std::vector<rows::orders_Row>& documents) {
  std::vector<CheckoutTaxBreakdownRecord> out;
  namespace tax = rows::order_tax_breakdown_col;
  VELMORA_TRY(read_linked_rows<rows::order_tax_breakdown_Row>(
      ctx, documents, link_tax_lines_of_order(), crud::filter::all(),
      {crud::SortKey{tax::order_id},
       crud::SortKey{tax::tax_rate, crud::Collation::None, crud::NullsOrder::None,
                     crud::Direction::Desc}},
      [&](rows::order_tax_breakdown_Row&& row) -> Result<void> {
        out.push_back({row.tax_rate, Cents{row.taxable_base}, Cents{row.tax_amount}});
        return {};
      }));
  return out;
}

// Finds the document that sold an open order by way of its item lines, since they carry
// source_open_order_id. When several documents qualify, the highest order id wins: of 12 and 15,
// 15 is returned.
Result<std::optional<std::int64_t>> find_ticket_sale_order(crud::CrudContext& ctx, std::string_view location_name,
                                                           std::string_view open_order_id) {
  namespace items = rows::order_items_col;
  crud::RowQuery query;
  query.filter = crud::filter::all(
      {crud::filter::eq(items::location_name, boost::json::value(location_name)),
       crud::filter::eq(items::source_open_order_id, boost::json::value(open_order_id)),
       crud::filter::related(crud::record_table<rows::orders_Row>(),
                             {{items::location_name, col::location_name}, {items::order_id, col::order_id}},
                             crud::filter::is_null(col::source_order_id))});
  query.sort = {crud::SortKey{items::order_id, crud::Collation::None, crud::NullsOrder::None,
                              crud::Direction::Desc}};
  // Several lines of one order can match; the first row in descending order is enough to know the
  // id.
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows_found, rows::query_order_items_rows(ctx, query));
  // No match is a normal answer here, an empty value and not an error.
  if (rows_found.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(rows_found.front().order_id);
}

// Widens a set of documents to their whole groups in two reads, first the missing roots and then
// everything under the roots. Given only document 12 of group 10, the first read adds 10 and the
// second adds the rest of the group, say 11. The given documents keep their places at the front.
Result<std::vector<rows::orders_Row>> complete_order_groups(crud::CrudContext& ctx,
                                                            std::vector<rows::orders_Row> documents) {
  // Leaving out the keys already held keeps a root that was passed in from being added twice.
  VELMORA_ASSIGN_OR_RETURN(auto roots, query_linked_orders_rows(ctx, documents, link_root_of(), key_not_in(documents)));
  for (auto& r : roots) documents.push_back(std::move(r));
  std::vector<rows::orders_Row> group_roots;
  std::set<OrderKey> seen;
  for (const auto& d : documents) {
    // A root is a document whose own id is its group id. The set takes each root once even if the
    // caller passed it twice, and other documents never reach the insert.
    if (d.order_id == d.order_group_id && seen.insert(order_key_of_row(d)).second) group_roots.push_back(d);
  }
  // documents includes the new roots by now, so this filter leaves out both them and the documents
  // given at the start.
  VELMORA_ASSIGN_OR_RETURN(auto others, query_linked_orders_rows(ctx, group_roots, link_group_of(), key_not_in(documents)));
  for (auto& r : others) documents.push_back(std::move(r));
  return documents;
}

// The groups must be complete before the payments are summed, or documents added on the way would
// enter the context without their money.
Result<OrderFactsContext> load_order_facts_context(crud::CrudContext& ctx, std::vector<rows::orders_Row> documents) {
  VELMORA_ASSIGN_OR_RETURN(auto all, complete_order_groups(ctx, std::move(documents)));
  VELMORA_ASSIGN_OR_RETURN(auto payments, sum_and_count_payments_by_order(ctx, all));
  // all is moved only here, after the payment read has used it.
  return build_order_facts_context(std::move(all), payments);
}

}  // namespace velmora::orders

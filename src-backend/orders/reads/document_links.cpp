/*
 * Works out which stored invoices a document refers to, both for a document that rectifies others
 * and for one about to be created. Both paths read the related document through
 * read_invoice_source, where a missing row counts as a database failure, and look for a full
 * invoice issued for it through find_latest_full_invoice. An order id bound keeps documents issued
 * at or after that point out of the search.
 */
#include "orders/reads/document_links.hpp"

#include <algorithm>

#include "orders/reads/order_facts.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"

namespace velmora::orders {
namespace {

namespace col = rows::orders_col;

Result<rows::orders_Row> read_invoice_source(crud::CrudContext& ctx, std::string_view location_name,
                                             std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!row) return db_unavailable("invoice source does not exist");
  return std::move(*row);
}

Result<bool> full_rectification(std::string_view number) {
  auto full = number_is_full_rectification(number);
  if (!full) return db_unavailable(std::move(full).error());
  return *full;
}

// The document itself, or its latest full invoice issued before the bound.
Result<rows::orders_Row> resolve(crud::CrudContext& ctx, rows::orders_Row row, bool rectifies_full,
                                 std::int64_t bound) {
  // A number that does not rectify a full invoice keeps the row as it is, without a query.
  if (!rectifies_full) return row;
  VELMORA_ASSIGN_OR_RETURN(auto invoice, find_latest_full_invoice(ctx, row.location_name, row.order_id, bound));
  // When no separate full invoice precedes the bound, the document stands for itself.
  if (invoice) return std::move(*invoice);
  return row;
}

}  // namespace

// The bound itself is excluded. If order 1 has full invoices 5 and 8, a bound of 8 finds 5 and a
// bound of 9 finds 8.
Result<std::optional<rows::orders_Row>> find_latest_full_invoice(crud::CrudContext& ctx, std::string_view location_name,
                                                                 std::int64_t related_order_id, std::int64_t bound_order_id) {
  crud::RowQuery query;
  query.filter = crud::filter::all(
      {crud::filter::eq(col::location_name, boost::json::value(location_name)),
       crud::filter::eq(col::invoice_related_order_id, boost::json::value(related_order_id)),
       crud::filter::eq(col::invoice_type, boost::json::value("full")),
       crud::filter::compare(col::order_id, crud::CompareOp::Lt, boost::json::value(bound_order_id))});
  query.sort = {crud::SortKey{col::order_id, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Desc}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows_found, rows::query_orders_rows(ctx, query));
  if (rows_found.empty()) return std::optional<rows::orders_Row>{};
  return std::optional<rows::orders_Row>(std::move(rows_found.front()));
}

Result<std::vector<RectifiedInvoiceRef>> load_rectified_invoices(crud::CrudContext& ctx, std::string_view location_name,
                                                                 std::int64_t order_id, InvoiceType invoice_type,
                                                                 std::string_view invoice_number,
                                                                 std::optional<std::int64_t> relation_order_id) {
  if (!relation_order_id) return db_unavailable("invoice relation is missing its source");
  VELMORA_ASSIGN_OR_RETURN(auto source, read_invoice_source(ctx, location_name, *relation_order_id));
  bool rectifies_full = false;
  // For a full invoice the number is not examined, so its source is listed as it stands.
  if (invoice_type != InvoiceType::Full) {
    VELMORA_ASSIGN_OR_RETURN(rectifies_full, full_rectification(invoice_number));
  }
  std::vector<rows::orders_Row> referenced;
  // An adjustment also refers to the refunds of the same source that have a lower order id than
  // its own; other types refer to the source alone.
  if (invoice_type == InvoiceType::Adjustment) {
    VELMORA_ASSIGN_OR_RETURN(
        auto refunds,
        query_linked_orders_rows(
            ctx, {source}, link_refunds_of(),
            crud::filter::all({crud::filter::eq(col::invoice_type, boost::json::value("refund")),
                               crud::filter::compare(col::order_id, crud::CompareOp::Lt, boost::json::value(order_id))}),
            {crud::SortKey{col::order_id}}));
    for (auto& refund : refunds) {
      VELMORA_ASSIGN_OR_RETURN(auto resolved, resolve(ctx, std::move(refund), rectifies_full, order_id));
      referenced.push_back(std::move(resolved));
    }
  }
  // This moves the source away, so it has to follow the refund query above, which still needs it.
  VELMORA_ASSIGN_OR_RETURN(auto resolved_source, resolve(ctx, std::move(source), rectifies_full, order_id));
  referenced.push_back(std::move(resolved_source));
  // Resolving can swap a refund for an invoice with a higher id: if refund 3 becomes invoice 9
  // while refund 4 stays, the list must be reordered. The source is also appended last although
  // its id may be the lowest.
  std::stable_sort(referenced.begin(), referenced.end(),
                   [](const auto& a, const auto& b) { return a.order_id < b.order_id; });
  std::vector<RectifiedInvoiceRef> out;
  for (const auto& row : referenced) {
    RectifiedInvoiceRef ref{row.invoice_number, row.created_at, 0, 0};
    ref.subtotal = row.subtotal.value;
    ref.tax_amount = row.tax_amount.value;
    out.push_back(std::move(ref));
  }
  return out;
}

// A refund or adjustment gets the latest full invoice issued for the related document before the
// bound, or else the related document itself if it is a full invoice. A new full invoice considers
// only the related document, and a simplified one gets nothing.
Result<std::optional<rows::orders_Row>> find_full_invoice_for_new_document(
    crud::CrudContext& ctx, std::string_view location_name, InvoiceType new_type, std::int64_t bound_order_id,
    std::optional<std::int64_t> related_order_id) {
  using Found = std::optional<rows::orders_Row>;
  // Having no relation is a normal empty answer here, unlike in load_rectified_invoices, where it
  // is an error.
  if (!related_order_id) return Found{};
  VELMORA_ASSIGN_OR_RETURN(auto source, read_invoice_source(ctx, location_name, *related_order_id));
  // This is decided before the switch, so a related document whose kind cannot be read fails the
  // call even for a simplified type.
  auto full_kind = is_issued_as_full_invoice(source.invoice_type, source.invoice_number);
  if (!full_kind) return db_unavailable(std::move(full_kind).error());
  switch (new_type) {
    case InvoiceType::Simplified:
      return Found{};
    case InvoiceType::Full:
      return *full_kind ? Found(std::move(source)) : Found{};
    case InvoiceType::Refund:
    case InvoiceType::Adjustment:
      break;
  }
  VELMORA_ASSIGN_OR_RETURN(auto invoice, find_latest_full_invoice(ctx, location_name, *related_order_id, bound_order_id));
  if (invoice) return invoice;
  return *full_kind ? Found(std::move(source)) : Found{};
}

}  // namespace velmora::orders

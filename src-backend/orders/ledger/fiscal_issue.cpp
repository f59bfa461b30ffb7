#include "orders/ledger/fiscal_issue.hpp"

#include "fiscal/fiscal_record_builders.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

Result<std::vector<fiscal::FiscalTaxLine>> tax_lines_of(crud::CrudContext& ctx, const rows::orders_Row& order) {
  namespace col = rows::order_tax_breakdown_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(order.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(order.order_id))});
  query.sort = {crud::SortKey{col::tax_rate}};
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_order_tax_breakdown_rows(ctx, query));
  std::vector<fiscal::FiscalTaxLine> out;
  for (const auto& row : rows) out.push_back({row.tax_rate, Cents{row.taxable_base}, Cents{row.tax_amount}});
  return out;
}

}  // namespace

Result<void> record_document_fiscal_issue(crud::CrudContext& ctx, const std::optional<fiscal::FiscalIssuer>& issuer,
                                          std::int64_t order_id, const UtcClock& clock) {
  if (!issuer) return {};
  const std::string& location = ctx.scope.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto order, rows::get_orders_row(ctx, rows::orders_Key{location, order_id}));
  if (!order) return db_unavailable("issued document is missing");
  auto type = parse_invoice_type(order->invoice_type);
  if (!type) return db_unavailable(std::move(type).error());

  fiscal::FiscalIssueInput input;
  auto& s = input.snapshot;
  s.order_id = order->order_id;
  s.invoice_number = order->invoice_number;
  s.document_kind = order->invoice_type;
  s.location_name = order->location_name;
  s.terminal_id = order->terminal_id;
  s.issued_at = order->created_at;
  s.tax_type = order->tax_type;
  VELMORA_ASSIGN_OR_RETURN(s.tax_lines, tax_lines_of(ctx, *order));
  s.total_tax = order->tax_amount;
  s.total_amount = order->total_amount;
  s.client_tax_id = order->client_tax_id;
  s.client_name = order->client_name;

  if (*type != InvoiceType::Simplified) {
    // The number's type code says what the document is: R1 to R4 rectify a
    // full invoice, F3 replaces simplified invoices.
    auto code = parse_invoice_code_of_number(order->invoice_number);
    if (!code) return db_unavailable(std::move(code).error());
    input.rectifying = *code == "R1" || *code == "R2" || *code == "R3" || *code == "R4";
    s.replaces_simplified = *code == "F3";
    if (order->source_order_id) {
      VELMORA_ASSIGN_OR_RETURN(auto refs, load_rectified_invoices(ctx, location, order->order_id, *type,
                                                                  order->invoice_number, order->source_order_id));
      for (const auto& ref : refs)
        input.references.push_back({ref.invoice_number, ref.created_at, Cents{ref.subtotal}, Cents{ref.tax_amount}});
    }
    VELMORA_ASSIGN_OR_RETURN(input.operation_at, read_order_group_root(ctx, *order));
  }
  return fiscal::record_fiscal_issue(ctx, *issuer, input, clock);
}

}  // namespace velmora::orders

/*
 * Reads an order's lines, tax rows and refunds from the database and turns them into typed
 * records. The loaders first read the order's own row, so an unknown order fails before its parts
 * are queried. load_refunded_items builds on load_order_refunds, and its map has the form that
 * remaining_order_items takes to reduce the lines to what is still held. Stored text that cannot
 * be parsed becomes a database error, and no partial list is returned.
 */
#include "orders/order_loading.hpp"

#include <algorithm>

#include "base/money.hpp"
#include "orders/checkout.hpp"
#include "orders/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/order_tax_breakdown.hpp"

namespace velmora::orders {
namespace {

// Turns a missing row into an error, so the callers can use the document without testing for it.
Result<rows::orders_Row> read_document(crud::CrudContext& ctx, std::string_view location_name, std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!row) return db_unavailable("order does not exist");
  return std::move(*row);
}

}  // namespace

// The values that need parsing are handled first and the plain fields are moved over afterwards.
// Attributes and adjustment kind may be absent and then keep their defaults, while an unknown unit
// is an error.
Result<OrderLine> decode_order_record(rows::order_items_Row row) {
  OrderLine out;
  if (row.selected_attributes) {
    auto parsed = json::decode_text<std::vector<CheckoutSelectedAttributeInput>>(*row.selected_attributes);
    if (!parsed) return db_unavailable(std::move(parsed).error());
    out.selected_attributes = std::move(*parsed);
  }
  if (row.adjustment_kind) {
    auto kind = parse_adjustment_kind(*row.adjustment_kind);
    if (!kind) return db_unavailable(std::move(kind).error());
    out.adjustment_kind = *kind;
  }
  auto unit = parse_enum_text<ItemUnit>(row.unit);
  if (!unit) return db_unavailable("unit is invalid: " + row.unit);
  out.unit = *unit;
  out.order_item_id = row.order_item_id;
  out.source_order_item_id = row.source_order_item_id;
  out.order_id = row.order_id;
  out.item_id = row.item_id;
  out.name = std::move(row.name);
  out.price = std::move(row.price);
  out.quantity = std::move(row.quantity);
  out.tax_rate = std::move(row.tax_rate);
  out.line_discount_percentage = std::move(row.line_discount_percentage);
  out.line_discount_amount = std::move(row.line_discount_amount);
  out.line_subtotal = std::move(row.line_subtotal);
  out.line_tax_amount = std::move(row.line_tax_amount);
  out.line_total_amount = std::move(row.line_total_amount);
  out.notes = std::move(row.notes);
  out.gift_card_number = std::move(row.gift_card_number);
  out.source_ticket_number = row.source_ticket_number;
  out.source_open_order_id = std::move(row.source_open_order_id);
  return out;
}

Result<std::vector<OrderLine>> load_order_items(crud::CrudContext& ctx, std::string_view location_name,
                                                std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_linked_order_items_rows(ctx, {document}));
  // An order without lines counts as broken data, so callers never receive an empty list.
  if (rows.empty()) return db_unavailable("order items are required");
  std::vector<OrderLine> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    VELMORA_ASSIGN_OR_RETURN(auto line, decode_order_record(std::move(row)));
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::vector<CheckoutTaxBreakdownRecord>> load_order_tax_breakdown(crud::CrudContext& ctx,
                                                                         std::string_view location_name,
                                                                         std::int64_t order_id) {
  namespace col = rows::order_tax_breakdown_col;
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(document.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(document.order_id))});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_order_tax_breakdown_rows(ctx, query));
  if (rows.empty()) return db_unavailable("order tax_breakdown is required");
  std::vector<std::pair<std::int64_t, CheckoutTaxBreakdownRecord>> keyed;
  for (const auto& row : rows) {
    // The rate is parsed to hundredths so that it sorts as a number: 2100 comes before 400, while
    // as text "4.00" would come before "21.00". Formatting it again gives each rate the same form.
    auto rate = parse_decimal_cents(row.tax_rate);
    if (!rate) return db_unavailable(std::move(rate).error());
    keyed.push_back({*rate, CheckoutTaxBreakdownRecord{format_money_cents(*rate), format_money_cents(row.taxable_base),
                                                       format_money_cents(row.tax_amount)}});
  }
  // Highest rate first; rows with equal rates keep the order of the query.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<CheckoutTaxBreakdownRecord> out;
  for (auto& [rate, line] : keyed) out.push_back(std::move(line));
  return out;
}

Result<std::vector<rows::orders_Row>> load_order_refunds(crud::CrudContext& ctx, std::string_view location_name,
                                                         std::int64_t order_id) {
  namespace col = rows::orders_col;
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  crud::RowQuery query;
  // A refund is found by the order it names as its source together with its type, so other
  // documents with the same source stay out. No refunds is a normal result and gives an empty
  // list.
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(document.location_name)),
                                    crud::filter::eq(col::source_order_id, boost::json::value(document.order_id)),
                                    crud::filter::eq(col::invoice_type, boost::json::value("refund"))});
  return rows::query_orders_rows(ctx, query);
}

Result<std::map<std::int64_t, std::int64_t>> load_refunded_items(crud::CrudContext& ctx,
                                                                 std::string_view location_name,
                                                                 std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto refunds, load_order_refunds(ctx, location_name, order_id));
  // The keys are the ids of the sold lines and the values are hundredths. Refunded quantities
  // count as negative, which is why remaining_order_items adds them.
  return sum_refunded_quantity_by_source_item(ctx, refunds);
}

Result<std::vector<OrderLine>> remaining_order_items(std::vector<OrderLine> lines,
                                                     const std::map<std::int64_t, std::int64_t>& refunded) {
  std::vector<OrderLine> out;
  for (auto& line : lines) {
    auto taken = refunded.find(line.order_item_id);
    // A line without refunds passes through untouched and keeps its stored amounts to the cent.
    if (taken == refunded.end()) {
      out.push_back(std::move(line));
      continue;
    }
    auto quantity = parse_decimal_cents(line.quantity);
    if (!quantity) return db_unavailable(std::move(quantity).error());
    std::int64_t left = 0;
    // A quantity of 3.00 with 1.00 refunded is 300 + (-100) = 200, written back as "2.00". The
    // checked addition turns an overflow into an error.
    if (__builtin_add_overflow(*quantity, taken->second, &left))
      return db_unavailable("refunded quantity exceeds the integer range");
    // A fully refunded line disappears, so the result can be empty even though the loaded order
    // had lines.
    if (left == 0) continue;
    line.quantity = format_money_cents(left);
    // Only ordinary lines are priced again for the quantity left. A line with an adjustment kind
    // gets the new quantity but keeps its stored amounts.
    if (!line.adjustment_kind) {
      auto discount = parse_decimal_cents(line.line_discount_percentage);
      if (!discount) return db_unavailable(std::move(discount).error());
      auto amounts = price_line_amounts(line.price, left, *discount, line.tax_rate);
      if (!amounts) return db_unavailable(std::move(amounts).error());
      line.line_total_amount = format_money_cents(amounts->total);
      line.line_subtotal = format_money_cents(amounts->tax_base);
      // Tax is the total less the base, not a separately rounded figure, so the two always add up
      // to the total: 10.00 with a base of 8.26 leaves 1.74.
      line.line_tax_amount = format_money_cents(amounts->total - amounts->tax_base);
      line.line_discount_amount = format_money_cents(amounts->discount);
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace velmora::orders

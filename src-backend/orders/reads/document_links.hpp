#pragma once

// The invoice relation between documents: the full invoice issued for a
// document, the documents a rectification refers to, and the invoice a new
// document's number refers to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/order_enums.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

struct RectifiedInvoiceRef {
  std::string invoice_number;
  std::string created_at;
  std::int64_t subtotal = 0;
  std::int64_t tax_amount = 0;
  friend bool operator==(const RectifiedInvoiceRef&, const RectifiedInvoiceRef&) = default;
};

// The full invoice with the highest order_id below the bound whose invoice
// relation names the related order.
Result<std::optional<rows::orders_Row>> find_latest_full_invoice(crud::CrudContext& ctx, std::string_view location_name,
                                                                 std::int64_t related_order_id, std::int64_t bound_order_id);

// What a stored document rectifies or replaces, ascending by order_id: its
// source (an adjustment: with the source's earlier refunds), each replaced by
// its latest earlier full invoice when the document rectifies a full invoice.
Result<std::vector<RectifiedInvoiceRef>> load_rectified_invoices(crud::CrudContext& ctx, std::string_view location_name,
                                                                 std::int64_t order_id, InvoiceType invoice_type,
                                                                 std::string_view invoice_number,
                                                                 std::optional<std::int64_t> relation_order_id);

// The full invoice a document about to be written refers to, if any.
Result<std::optional<rows::orders_Row>> find_full_invoice_for_new_document(
    crud::CrudContext& ctx, std::string_view location_name, InvoiceType new_type, std::int64_t bound_order_id,
    std::optional<std::int64_t> related_order_id);

}  // namespace velmora::orders

#pragma once

// The store-local order_id and the fiscal invoice number of a new document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "orders/model/order_enums.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct IssuedInvoiceNumber {
  std::int64_t order_id = 0;
  std::string invoice_number;
  friend bool operator==(const IssuedInvoiceNumber&, const IssuedInvoiceNumber&) = default;
};

// The two-letter class of a new document: F1 F2 F3 R1 R4 R5.
std::string_view invoice_class_code(InvoiceType type, bool source_found, bool conversion);

// Takes the store's next order_id and the next number of "{series}-{class}"
// over every store of the tenant. Runs inside the caller's write transaction.
// The store's row, read on the way, is vouched for in `store_checked` when given.
Result<IssuedInvoiceNumber> issue_invoice_number(crud::CrudContext& ctx, std::string_view location_name,
                                                 InvoiceType type, std::optional<std::int64_t> source_order_id,
                                                 bool conversion, const UtcClock& clock,
                                                 crud::ReferenceChecks* store_checked = nullptr);

}  // namespace velmora::orders

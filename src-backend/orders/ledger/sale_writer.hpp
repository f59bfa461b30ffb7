#pragma once

// A settled sale written as the first document of a new order group: the
// order, its lines, payments and tax lines, the client's account, the gift
// cards it redeems and the remainder card, all in the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "orders/model/checkout.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_hooks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct SaleDocumentRequest {
  std::optional<std::int64_t> client_id = std::nullopt;
  std::vector<CheckoutItemInput> items = {};
  std::vector<PaymentInput> payments = {};
  std::optional<std::string> discount_percentage = std::nullopt;  // canonical text
  std::optional<std::string> notes = std::nullopt;                // trimmed, none when blank
};

// "invoice_type is invalid" for anything but a simplified invoice.
TextResult<InvoiceType> require_simplified_invoice_type(InvoiceType type);

// Card numbers of the gift-card lines in normal form, each once at its first
// line; INVALID_INPUT "gift_card_number is required when using gift card".
Result<std::vector<std::string>> collect_gift_card_numbers(const std::vector<CheckoutItemInput>& items);

// Writes the sale priced by `computation` at the context's store and
// terminal for the signed-in worker; a sale with payments passes the
// hooks' cash shift gate first.
Result<GeneratedOrderResponse> write_sale_document(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                   const SaleDocumentRequest& request,
                                                   const CheckoutTotals& computation, const OrderHooks& hooks,
                                                   const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders

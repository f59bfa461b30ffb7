#pragma once

// A new document of an existing order group, a refund or an adjustment:
// numbered, written with its lines, payments and tax lines, read back whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/orders_records.hpp"
#include "orders/model/payments.hpp"
#include "orders/reads/order_loading.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// The document's client: its id and the seven frozen texts.
struct RevisionClient {
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> client_city;
  std::optional<std::string> client_email;
};

// The new document's amounts; the percentage as canonical text.
struct RevisionAmounts {
  Cents subtotal;
  Cents tax_amount;
  Cents discount_amount;
  std::string discount_percentage;
  Cents percent_discount_amount;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents total_amount;
};

struct RevisionDocument {
  InvoiceType kind = InvoiceType::Refund;  // Refund or Adjustment
  RevisionClient client;
  RevisionAmounts amounts;
  std::vector<NewOrderPayment> payments;  // received with the document
  std::optional<std::string> notes;
  std::vector<OrderLine> lines;  // order_item_id unused
  // order_item_ids of the current document's lines as read in this
  // transaction (the sources the new lines may name).
  std::vector<std::int64_t> source_item_ids;
  std::vector<CheckoutTaxBreakdownRecord> tax_breakdown;
  std::string issued_at;
};

// Writes the document at the context's store and terminal as the revision
// of `current`; the payment rows name the signed-in worker. Answers the new
// document's row as inserted (the callers read it whole once their writes end).
Result<rows::orders_Row> write_revision_document(crud::CrudContext& ctx, std::int64_t worker_id,
                                                    const rows::orders_Row& current, const RevisionDocument& document,
                                                    const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders

#pragma once

// Small per-element steps of the order projections: documents of one store,
// refund line sums as money text, the invoice-type filter value and the
// markup of one garment label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/order_enums.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// Keeps, in place and in order, the documents of the location.
void keep_documents_of_location(std::vector<rows::orders_Row>& documents, std::string_view location_name);

// One refund line with two sums in cents, and the same as money text.
struct RefundItemSums {
  std::int64_t order_item_id = 0;
  WideAmount first = 0;
  WideAmount second = 0;
};
struct RefundItemMoneyTexts {
  std::int64_t order_item_id = 0;
  std::string first;
  std::string second;
  friend bool operator==(const RefundItemMoneyTexts&, const RefundItemMoneyTexts&) = default;
};

// INVALID_INPUT with the narrowing message at the first sum beyond 64 bits.
Result<std::vector<RefundItemMoneyTexts>> refund_item_money_texts(const std::vector<RefundItemSums>& items);

// The one-value tuple of an IN filter over `invoice_type`.
std::vector<boost::json::value> invoice_type_filter_value(InvoiceType type);

struct GarmentLabel {
  std::int64_t ticket_number = 0;
  std::int64_t piece = 0;
  std::int64_t piece_count = 0;
  std::string barcode_svg;  // markup, written as given
  std::vector<std::string> text_lines;
  std::optional<std::string> client_text;
  std::string received_date;
  std::string second_date;
  std::optional<std::string> extra_text;
  bool show_second_date = false;
};

// One <section class="label"> of a label page, without whitespace between elements.
std::string garment_label_section(const GarmentLabel& label);

}  // namespace velmora::orders

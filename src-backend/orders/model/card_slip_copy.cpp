/*
 * Appends one printed copy of a card slip to a thermal document, line by line in a fixed order.
 * The operation and the copy together decide the heading, which card number is shown and whether a
 * signature space follows. push_card_slip_copy prints whichever copy it is asked for;
 * card_slip_needs_merchant_copy is the separate test for whether a merchant copy is called for.
 */
#include "orders/model/card_slip_copy.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::orders {
namespace {

using print::ThermalTextAlign;
using print::ThermalTextSize;

void line(print::ThermalDocument& doc, std::string text, ThermalTextAlign align, bool bold = false) {
  print::push_thermal_text(doc, std::move(text), align, bold ? 1 : 0, ThermalTextSize::Normal);
}

void optional_line(print::ThermalDocument& doc, const std::optional<std::string>& value, ThermalTextAlign align,
                   std::string_view label = {}) {
  // Only an absent value is skipped; a present but empty text still takes a line.
  if (!value) return;
  line(doc, label.empty() ? *value : fmt::format("{}: {}", label, *value), align);
}

bool ends_with_separator(const print::ThermalDocument& doc) {
  // The empty test must come first, because back() on an empty list of blocks is undefined.
  return !doc.blocks.empty() && std::holds_alternative<print::ThermalSeparatorBlock>(doc.blocks.back());
}

}  // namespace

// True only for a sale with none of the three flags set; one flag is enough to drop the copy, and
// a refund gives false.
bool card_slip_needs_merchant_copy(const CardSlip& slip) {
  return slip.operation == CardOperation::sale && !slip.pin_verified && !slip.customer_copy_only &&
         !slip.receipt_optional;
}

void push_card_slip_copy(print::ThermalDocument& doc, const CardSlip& slip, CardSlipCopy copy) {
  const bool sale = slip.operation == CardOperation::sale;
  const bool customer = copy == CardSlipCopy::Customer;
  constexpr auto L = ThermalTextAlign::Left;
  constexpr auto C = ThermalTextAlign::Center;
  // A copy with a signature space ends in a separator, so the next copy appended to the same
  // document doesn't draw a second one.
  if (!ends_with_separator(doc)) print::push_thermal_separator(doc);
  line(doc, customer ? "EJEMPLAR PARA EL CLIENTE" : "EJEMPLAR PARA EL COMERCIO", C, true);
  if (slip.contactless) line(doc, "CONTACTLESS", C);
  optional_line(doc, slip.card_brand, C);
  line(doc, fmt::format("COMERCIO: {}", slip.merchant_code), L);
  line(doc, fmt::format("TERMINAL: {}", slip.terminal_number), L);
  // The invoice is printed as the reference of the operation on refunds only.
  if (!sale) optional_line(doc, slip.invoice, L, "REFERENCIA OPERACION");
  // Each copy has its own card number field, so swapping them would put the merchant's form of the
  // number on the customer's paper.
  optional_line(doc, customer ? slip.customer_pan : slip.merchant_pan, C);
  optional_line(doc, slip.cardholder, L);
  optional_line(doc, slip.expiry, L, "CAD");
  line(doc, sale ? "VENTA" : "DEVOLUCION", L, true);
  std::string authorization;
  // Joins the parts with single spaces and none in front. Code 123456, no rate type and order 0042
  // give "AUT: 123456 PEDIDO: 0042"; without the code the line is just "PEDIDO: 0042".
  const auto add = [&](std::string part) {
    if (!authorization.empty()) authorization += ' ';
    authorization += part;
  };
  if (slip.authorization_code) add(fmt::format("AUT: {}", *slip.authorization_code));
  if (slip.rate_type) add(*slip.rate_type);
  add(fmt::format("PEDIDO: {}", slip.order_number));
  line(doc, std::move(authorization), L);
  optional_line(doc, slip.occurred_at, L, "FECHA");
  optional_line(doc, slip.card_label, C);
  optional_line(doc, slip.aid, L, "APLICACION");
  optional_line(doc, slip.transaction_number, L, "N. TRANS");
  optional_line(doc, slip.arc, L, "RESP");
  line(doc, fmt::format("IMPORTE: {} EUR", slip.amount), L, true);
  for (const auto& literal : slip.literals) line(doc, literal, C);
  optional_line(doc, slip.verification_text, C);
  // The party giving up the money signs the copy the other keeps: the client on the merchant's
  // copy of a sale, the merchant on the customer's copy of a refund. The other two combinations
  // end here, without a closing separator.
  const char* signature = nullptr;
  if (sale && !customer) signature = "FIRMA CLIENTE:";
  if (!sale && customer) signature = "FIRMA COMERCIO:";
  if (!signature) return;
  print::push_thermal_blank_line(doc);
  line(doc, signature, L);
  // Three blank lines leave room to sign before the closing separator.
  for (int i = 0; i < 3; ++i) print::push_thermal_blank_line(doc);
  print::push_thermal_separator(doc);
}

}  // namespace velmora::orders

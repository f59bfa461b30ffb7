#pragma once

// Closed sets of the orders feature, their stored-text parsers and the two
// derivations of a document's kind from its invoice type and number.

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "base/document_number.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "catalog/garment_icons.hpp"

namespace velmora::orders {

enum class OrdersView { Orders, Documents };
VELMORA_JSON_ENUM(OrdersView, (Orders, "orders"), (Documents, "documents"))
enum class OrdersSortBy { OrderNumber, CreatedAt, OrderStatus, TotalAmount };
VELMORA_JSON_ENUM(OrdersSortBy, (OrderNumber, "order_number"), (CreatedAt, "created_at"),
                  (OrderStatus, "order_status"), (TotalAmount, "total_amount"))
enum class LocationScope { Current, All, Location };
VELMORA_JSON_ENUM(LocationScope, (Current, "current"), (All, "all"), (Location, "location"))
enum class InvoiceType { Simplified, Full, Refund, Adjustment };
VELMORA_JSON_ENUM(InvoiceType, (Simplified, "simplified"), (Full, "full"), (Refund, "refund"),
                  (Adjustment, "adjustment"))
enum class DocumentType { Ticket, FullInvoice, RectifyingInvoice, Refund, Adjustment };
VELMORA_JSON_ENUM(DocumentType, (Ticket, "ticket"), (FullInvoice, "full_invoice"),
                  (RectifyingInvoice, "rectifying_invoice"), (Refund, "refund"), (Adjustment, "adjustment"))
enum class OrderStatus { Completed, Cancelled, ConvertedToInvoice };
VELMORA_JSON_ENUM(OrderStatus, (Completed, "completed"), (Cancelled, "cancelled"),
                  (ConvertedToInvoice, "converted_to_invoice"))
enum class PaymentStatus { Refunded, PartiallyRefunded, Unpaid, PartiallyPaid, Paid };
VELMORA_JSON_ENUM(PaymentStatus, (Refunded, "refunded"), (PartiallyRefunded, "partially_refunded"),
                  (Unpaid, "unpaid"), (PartiallyPaid, "partially_paid"), (Paid, "paid"))
enum class PaymentMethod { Cash, Card };
VELMORA_JSON_ENUM(PaymentMethod, (Cash, "cash"), (Card, "card"))

// Every payment method, in the order of the enumeration; sums by method are
// arrays indexed by it.
inline constexpr PaymentMethod kPaymentMethods[] = {PaymentMethod::Cash, PaymentMethod::Card};
inline constexpr std::size_t kPaymentMethodCount = std::size(kPaymentMethods);

// A method's place in kPaymentMethods. The switch has no default: a new
// method is named here by the compiler, then by the static_assert below and
// by each `kPaymentMethodCount == 2` where sums meet the cash and card
// members of records.
constexpr std::size_t payment_method_index(PaymentMethod method) {
  switch (method) {
    case PaymentMethod::Cash: return 0;
    case PaymentMethod::Card: return 1;
  }
  return kPaymentMethodCount;
}
static_assert(
    [] {
      for (std::size_t i = 0; i < kPaymentMethodCount; ++i) {
        if (payment_method_index(kPaymentMethods[i]) != i) return false;
      }
      return true;
    }(),
    "kPaymentMethods lists every method once, in the order of payment_method_index");

// Whether a payment of the method may carry a card terminal's transaction.
constexpr bool carries_terminal_transaction(PaymentMethod method) {
  switch (method) {
    case PaymentMethod::Cash: return false;
    case PaymentMethod::Card: return true;
  }
  return false;
}

// One value per payment method.
template <class T>
struct ByPaymentMethod {
  std::array<T, kPaymentMethodCount> values{};
  constexpr T& operator[](PaymentMethod method) { return values[payment_method_index(method)]; }
  constexpr const T& operator[](PaymentMethod method) const { return values[payment_method_index(method)]; }
  constexpr T total() const {
    T sum{};
    for (const auto& v : values) sum += v;
    return sum;
  }
};

// Adds an amount to the member of a record (with `cash` and `card` members)
// that holds the method's amounts.
template <class R, class T>
constexpr void add_by_method(R& record, PaymentMethod method, const T& amount) {
  switch (method) {
    case PaymentMethod::Cash: record.cash += amount; return;
    case PaymentMethod::Card: record.card += amount; return;
  }
}

// The amounts of a record's cash and card members, keyed by method.
template <class T>
constexpr ByPaymentMethod<T> cash_and_card(T cash, T card) {
  static_assert(kPaymentMethodCount == 2);
  ByPaymentMethod<T> out;
  out[PaymentMethod::Cash] = cash;
  out[PaymentMethod::Card] = card;
  return out;
}
enum class AdjustmentKind { FixedDiscount, GiftCard, ClientAmount };
VELMORA_JSON_ENUM(AdjustmentKind, (FixedDiscount, "fixed_discount"), (GiftCard, "gift_card"),
                  (ClientAmount, "client_amount"))
enum class OrderKeywordKind { Number, InvoiceNumber, Client };
VELMORA_JSON_ENUM(OrderKeywordKind, (Number, "number"), (InvoiceNumber, "invoice_number"), (Client, "client"))
enum class OrderMatchReason { TicketNumber, InvoiceNumber, Client };
VELMORA_JSON_ENUM(OrderMatchReason, (TicketNumber, "ticket_number"), (InvoiceNumber, "invoice_number"),
                  (Client, "client"))
using catalog::ItemUnit;

// The wire text of a value of a closed set.
template <json::JsonEnum E>
std::string_view enum_text(E value) {
  for (const auto& [v, text] : velmora_json_enum_info(static_cast<const E*>(nullptr)).entries) {
    if (v == value) return text;
  }
  return {};
}

// Whole-text, byte-for-byte match against the wire texts; else "unknown
// variant `{text}`, expected " and "`a`", "`a` or `b`" or "one of `a`, `b`, ...".
template <json::JsonEnum E>
TextResult<E> parse_enum_text(std::string_view text) {
  const auto& info = velmora_json_enum_info(static_cast<const E*>(nullptr));
  for (const auto& [v, wire] : info.entries) {
    if (wire == text) return v;
  }
  std::string expected;
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    if (i > 0) expected += info.entries.size() == 2 ? " or " : ", ";
    expected += "`" + std::string(info.entries[i].second) + "`";
  }
  if (info.entries.size() > 2) expected = "one of " + expected;
  return Failure{"unknown variant `" + std::string(text) + "`, expected " + expected};
}

inline TextResult<OrderStatus> parse_order_status(std::string_view t) { return parse_enum_text<OrderStatus>(t); }
inline TextResult<PaymentStatus> parse_payment_status(std::string_view t) { return parse_enum_text<PaymentStatus>(t); }
inline TextResult<PaymentMethod> parse_payment_method(std::string_view t) { return parse_enum_text<PaymentMethod>(t); }
inline std::string_view payment_method_text(PaymentMethod m) { return json::codec<PaymentMethod>::text(m); }
inline TextResult<InvoiceType> parse_invoice_type(std::string_view t) { return parse_enum_text<InvoiceType>(t); }
inline TextResult<AdjustmentKind> parse_adjustment_kind(std::string_view t) { return parse_enum_text<AdjustmentKind>(t); }

// The type code between the last two dashes of a full document number
// (F1 F2 F3 R1..R5); else "invoice number {} carries no AEAT type".
TextResult<std::string> parse_invoice_code_of_number(std::string_view number);
// True for R1..R4, false for R5 and the F codes.
TextResult<bool> number_is_full_rectification(std::string_view number);

TextResult<DocumentType> document_type_of(std::string_view invoice_type, std::string_view number);
TextResult<bool> is_issued_as_full_invoice(std::string_view invoice_type, std::string_view number);

}  // namespace velmora::orders

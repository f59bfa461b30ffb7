/*
 * Pairs plain structs with macros that list their members for the JSON codec and, for the print
 * bodies, with a velmora_json_record_meta overload that documents members. Those overloads take a
 * pointer only to be chosen by type and never read it. A member added to a struct has to be named
 * in its macro as well.
 */
#pragma once

// Wire records of the order print and preview requests and the invoice PDF.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/card_slip.hpp"
#include "base/json_codec.hpp"
#include "print/print_command.hpp"

namespace velmora::orders {

// Used for both print and preview. receipt_body_of fills it by position, so the order of the
// members matters.
struct OrderReceiptPrintBody {
  std::int64_t order_id = 0;
  std::string location_name;
  std::string target_terminal_id;
  // May be absent; the receipt code then treats it as an empty list.
  std::optional<std::vector<CardSlip>> card_slips;
};
VELMORA_JSON_RECORD(OrderReceiptPrintBody, (), (order_id, location_name, target_terminal_id, card_slips))

inline json::RecordMeta velmora_json_record_meta(const OrderReceiptPrintBody*) {
  // Static storage lets the array outlive the call that hands it out in the returned RecordMeta.
  static constexpr json::MemberMeta m[] = {
      {.member = "card_slips", .doc = "The card terminal's slips of this checkout or refund, printed once with the receipt."}};
  return {.members = m};
}

// Has the same members as OrderReceiptPrintBody, so an invoice on roll paper can be turned into a
// receipt request.
struct OrderInvoicePrintBody {
  std::int64_t order_id = 0;
  std::string location_name;
  std::string target_terminal_id;
  std::optional<std::vector<CardSlip>> card_slips;
};
VELMORA_JSON_RECORD(OrderInvoicePrintBody, (), (order_id, location_name, target_terminal_id, card_slips))

inline json::RecordMeta velmora_json_record_meta(const OrderInvoicePrintBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "card_slips", .doc = "The card terminal's slips of this checkout or refund, printed once with the invoice."}};
  return {.members = m};
}

struct OrderPaymentReceiptPrintBody {
  std::int64_t order_id = 0;
  std::string location_name;
  std::string target_terminal_id;
  std::int64_t first_payment_sequence = 0;
  // Carried as text, unlike the integer ids beside it.
  std::string change_amount;
  std::optional<std::vector<CardSlip>> card_slips;
};
// Both names are spelled out and the second differs from the struct's, so renaming the struct
// leaves them as they are.
VELMORA_JSON_RECORD_NAMED(OrderPaymentReceiptPrintBody, "OrderPaymentReceiptPrintBody", "OrdersPaymentReceiptPrintInput",
                          (), (order_id, location_name, target_terminal_id, first_payment_sequence, change_amount, card_slips))

inline json::RecordMeta velmora_json_record_meta(const OrderPaymentReceiptPrintBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "order_id", .doc = "The document the collection wrote its payments on."},
      {.member = "first_payment_sequence",
       .doc = "The first of the collection's payments (its `collected_from_payment_sequence`)."},
      {.member = "change_amount",
       .doc = "The change given for the cash handed. No payment holds it, so the terminal that received the cash "
              "states it."},
      {.member = "card_slips", .doc = "The card terminal's slips of this collection, printed once with its receipt."}};
  return {.members = m};
}

// The invoice PDF route's body; not part of the contract.
struct OrderInvoicePdfBody {
  std::int64_t order_id = 0;
  std::string location_name;
};
VELMORA_JSON_RECORD(OrderInvoicePdfBody, (), (order_id, location_name))

struct OrderReceiptPreviewPayload {
  // Holds either the rendered thermal lines or the complete A4 invoice page; paper_size tells
  // which.
  std::string preview_html;
  print::InvoicePaperSize paper_size = print::InvoicePaperSize::Mm80;
};
VELMORA_JSON_RECORD(OrderReceiptPreviewPayload, (), (preview_html, paper_size))

}  // namespace velmora::orders

// These stand outside the namespace, hence the qualified names. Each record declared above has its
// entry here.
VELMORA_JSON_COMPILED(velmora::orders::OrderReceiptPrintBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderInvoicePrintBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderPaymentReceiptPrintBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderInvoicePdfBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderReceiptPreviewPayload)

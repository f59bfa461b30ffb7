#pragma once

// What a printed order document needs beside the document itself: the money
// of its payment source, the group's amount due, the gift cards it used and
// issued, the issuer block, the tax rows and what it rectifies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/card_slip.hpp"
#include "base/error.hpp"
#include "base/money.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/orders_records.hpp"
#include "orders/model/print_rows.hpp"
#include "printing/printing_settings.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/gift_cards.hpp"

namespace velmora::orders {

// The order document as the order loader gives it.
using OrderDocument = OrderDocumentWithItems;
using OrderDocumentLine = CheckoutOrderItemRecord<std::optional<std::int64_t>>;

// One gift card a document issued, as its slip prints it.
struct GiftCardReceiptEntry {
  std::string card_number;
  Cents amount;
  printing::GiftCardReceiptTitle wording = printing::GiftCardReceiptTitle::ChequeRegalo;
  bool show_amount = true;
};

struct InvoiceIssuerAddress {
  std::string address;
  std::string postal_code;
  std::string city;
};

struct InvoiceIssuer {
  std::string name;
  std::optional<InvoiceIssuerAddress> address;  // only when all three are set
};

struct PaymentCancellation {
  Cents paid_back_cash;
  Cents paid_back_card;
  Cents client_amount_returned;
};

// The money of the document's payment source document.
struct PaymentSourceSummary {
  Cents cash;
  Cents card;
  Cents remainder;  // a refund's total not returned in cash or card
  std::optional<PaymentCancellation> cancellation;
  std::optional<std::string> returned_gift_card_number;
  std::int64_t returned_gift_card_amount = 0;  // with the number
  bool is_sale_money = true;
};

struct ReceiptIssuer {
  bool is_full_invoice_code = false;
  bool is_cancelled = false;
  std::optional<InvoiceIssuer> issuer;
  std::string tax_id;
};

// Everything a thermal receipt or thermal invoice of a document needs.
struct OrderReceiptFacts {
  OrderDocument document;  // its `items` are the printed lines
  std::string store_timezone;
  std::optional<Cents> client_balance;  // printed without the currency
  std::vector<std::string> rectification_lines;
  std::vector<std::string> used_gift_cards;
  PaymentSourceSummary payment_summary;
  std::optional<Cents> group_amount_due;
  ReceiptIssuer issuer;
  std::vector<GiftCardReceiptEntry> issued_gift_cards;
  std::string issued_at_text;
  std::vector<CardSlip> card_slips;
  std::string shop_name;
  std::string header_text;
  std::string footer_text;
  std::string paper_size_text;
  bool order_barcode_print_enabled = false;
  bool receipt_tax_breakdown_print_enabled = false;
};

// True exactly for F1, F3, R1, R2, R3 and R4.
bool is_full_invoice_code(std::string_view code);

// The issuer of a store: invoice_issuer_name or the fallback; the address
// block only when address, postal code and city are all set.
Result<InvoiceIssuer> load_invoice_issuer(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view fallback_name);

// DB_RUNTIME_UNAVAILABLE "payment source document is missing" and "the gift
// card a document issued is missing"; "integer overflow" for sums.
Result<PaymentSourceSummary> load_payment_source_summary(crud::CrudContext& ctx, const OrderDocument& document);

// The group's amount due when the document gave money back or is the
// group's invoice or current document.
Result<std::optional<Cents>> load_group_amount_due(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                         const OrderDocument& document, bool gave_money_back);

// The numbers of the cards the group's sale redeemed; none when the document
// returned its gift-card deduction.
Result<std::vector<std::string>> list_used_gift_cards(crud::CrudContext& ctx, const OrderDocument& document);

// The cards the document issued; a cancelled document keeps only the card of
// the returned number.
Result<std::vector<rows::gift_cards_Row>> list_issued_gift_cards(crud::CrudContext& ctx, const OrderDocument& document,
                                                                 const std::optional<std::string>& returned_number);

// Issuer block and flags; the issuer is read for full-invoice codes (with
// address) and for documents with a fiscal state (name only).
Result<ReceiptIssuer> load_receipt_issuer(crud::CrudContext& ctx, const OrderDocument& document,
                                          std::string_view shop_name);

// ("IVA 21%", "10.00 EUR", "2.10 EUR") per row with a base or a tax; error
// texts "tax_type is invalid", "order tax_breakdown is required".
TextResult<std::vector<TaxPrintRow>> receipt_tax_breakdown_rows(const OrderDocument& document);

// The texts that say what a corrective or replacing document refers to:
// "{label}: {number} ({dd-mm-YYYY})" per source, then the recipient
// correction or the adjustment line.
Result<std::vector<std::string>> load_rectification_lines(crud::CrudContext& ctx, const OrderDocument& document,
                                                          std::string_view zone_name);

// The start amount (zero when absent) less every amount, in 128 bits.
TextResult<std::int64_t> subtract_line_amounts(std::optional<std::int64_t> start,
                                               const std::vector<std::int64_t>& amounts);

// One row of the A4 invoice lines; every value escaped.
std::string invoice_html_line_row(const OrderDocumentLine& line);
// "<div><span>{label}</span><strong>{value}</strong></div>", nothing without a value.
std::optional<std::string> invoice_html_labelled_value(std::string_view label, const std::optional<std::string>& value);

// A full invoice's recipient from the client snapshot.
struct InvoiceRecipient {
  std::string name;
  std::string tax_id;
  std::string address;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
};

// "invoice client snapshot is incomplete" without name, tax id or address.
TextResult<InvoiceRecipient> invoice_recipient_from_snapshot(const OrderDocument& document);

// The printed title of a document from its invoice type and type code.
std::string_view document_title(InvoiceType invoice_type, std::string_view code);

// The caption lines, payload, text below and placement of a document's
// fiscal QR code; none without provider or payload.
struct FiscalQrSection {
  std::vector<std::string> caption_lines;
  std::string payload;
  std::optional<std::string> footer;
  bool after_tax_table = false;
};
std::optional<FiscalQrSection> document_fiscal_qr_section(const OrderDocument& document,
                                                          std::optional<std::size_t> max_columns);

// The document of (location, order_id) with its lines; none when it does not exist.
Result<std::optional<OrderDocument>> load_order_document(crud::CrudContext& ctx, std::string_view location_name,
                                                         std::int64_t order_id);

// "2.50 kg", "1.20 m²"; the quantity alone for pieces.
std::string item_quantity_text(const OrderDocumentLine& line);
// "Edredón (kg)"; the name alone for pieces.
std::string item_name_with_unit(const OrderDocumentLine& line);

}  // namespace velmora::orders

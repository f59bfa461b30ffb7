/*
 * Turns the facts of one order into a thermal document, a list of blocks in print order from shop
 * heading down to merchant card slips. build_order_receipt_document checks what it can before it
 * prints, then hands one document to the push helpers, which append to it, so the order of the
 * calls is the layout. Deductions and payments are worked out apart as summary rows and pushed on
 * either side of the TOTAL. Sums are made in a wide type and narrowed once at the end, and a sum
 * that doesn't fit travels up as a Failure. Lines and payments can still fail after the header is
 * in, so the half-filled document is local and dropped then.
 */
#include "orders/receipts/order_receipt.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/text.hpp"
#include "orders/model/card_slip_copy.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/model/receipt_rows.hpp"
#include "print/thermal_text.hpp"

namespace velmora::orders {
namespace {

using print::ThermalTextAlign;
using print::ThermalTextSize;

// Leaves out a row whose amount is zero but keeps negative ones: cash of -20.00 on a refund prints
// as EFECTIVO -20.00 EUR.
void push_money_row(std::vector<SummaryRow>& rows, std::string_view label, Cents amount) {
  if (amount.value != 0) rows.push_back(money_row(label, amount.value));
}

// The card number decides whether there is a row, not the amount. The amount is already a plain
// count of cents, so 500 prints as 5.00 EUR.
void gift_card_discount_row(std::vector<SummaryRow>& rows, const PaymentSourceSummary& summary) {
  if (!summary.returned_gift_card_number) return;
  rows.push_back(money_row(fmt::format("DTO. VALE {}", *summary.returned_gift_card_number),
                           summary.returned_gift_card_amount));
}

// Appends straight to the document, so on a failure the lines before the failing one are already
// in it and the caller has to drop the document.
TextResult<void> push_line_groups(print::ThermalDocument& doc, const std::vector<OrderDocumentLine>& lines) {
  for (const auto& line : lines) {
    // Adjustment lines are left out of the print only. The TOTAL is read from the document and
    // isn't summed from these lines.
    if (line.adjustment_kind) continue;
    std::string q = short_rate_text(line.quantity);
    // The right column shows the amount before the line's own discount, because that discount is
    // part of DESCUENTO TOTAL further down and would otherwise be taken off twice for the reader.
    // A line total of 18.00 with a discount of 2.00 prints 20.00. The sum is wide because two
    // valid amounts can add up past the range of cents.
    auto before_discount =
        narrow_wide_money(WideAmount{line.line_total_amount.value} + line.line_discount_amount.value);
    if (!before_discount) return Failure{std::move(before_discount).error()};
    std::string amount = format_money_cents(*before_discount);
    unsigned width = print::thermal_text_columns(amount);
    // On 80 mm paper, quantity and name share the row with the amount. Other paper gives the name
    // a row of its own and puts quantity and unit price beside the amount. The paper size must be
    // set on the document before this runs.
    if (doc.paper_size == print::ThermalPaperSize::Mm80) {
      print::push_thermal_key_value(doc, fmt::format("{} x {}", q, item_name_with_unit(line)), amount, width, 1, 0,
                                    ThermalTextSize::Medium);
      // A single piece gets no unit price row. Two at 10.00 print 20.00 on the first row and "2 x
      // 10.00" below it.
      if (line.quantity != "1.00" && line.quantity != "1") {
        print::push_thermal_text(doc, fmt::format("  {} x {}", q, format_money_cents(line.price)), ThermalTextAlign::Left, 0,
                                 ThermalTextSize::Normal);
      }
    } else {
      print::push_thermal_text(doc, item_name_with_unit(line), ThermalTextAlign::Left, 0, ThermalTextSize::Medium);
      print::push_thermal_key_value(doc, fmt::format("{} x {}", q, format_money_cents(line.price)), amount, width, 1, 0,
                                    ThermalTextSize::Medium);
    }
    std::vector<std::string> attributes;
    // A line without attributes is read as one with an empty list, so nothing is pushed below it.
    for (const auto& attribute : line.selected_attributes.value_or(std::vector<CheckoutSelectedAttributeInput>{})) {
      attributes.push_back(fmt::format("{}: {}", attribute.attribute_key, attribute.attribute_value));
    }
    push_indented_lines(doc, attributes);
  }
  return {};
}

// Folds the three kinds of discount into one row: 1.00 percent, 2.00 fixed and 0.00 on lines print
// as DESCUENTO TOTAL -3.00 EUR. The amounts go in positive, and deduction_rows gives them their
// minus sign.
TextResult<std::vector<SummaryRow>> deduction_rows_of(const OrderReceiptFacts& facts) {
  const auto& d = facts.document;
  WideAmount discounts = WideAmount{d.percent_discount_amount.value} + d.fixed_discount_amount.value +
                         d.line_discount_amount.value;
  auto discount = narrow_wide_money(discounts);
  if (!discount) return Failure{std::move(discount).error()};
  std::vector<SummaryRow> rows = deduction_rows({
      {"DESCUENTO TOTAL", *discount, {}},
      {"TARJETA REGALO", d.gift_card_amount_used.value, indented_text_rows(facts.used_gift_cards)},
      {"SALDO CLIENTE", d.client_amount_used.value, {}},
  });
  // The balance is a standing figure and not a deduction, so it joins after deduction_rows,
  // without a minus sign or EUR, and prints even when it is zero.
  if (facts.client_balance) rows.push_back({"SALDO ACTUAL", format_money_cents(*facts.client_balance)});
  return rows;
}

// Lists what was paid, then what a cancellation paid back, then what the group still owes. On a
// cancelled sale TARJETA and EFECTIVO can therefore appear twice, first as payment and then as
// pay-back.
TextResult<std::vector<SummaryRow>> payment_rows_of(const OrderReceiptFacts& facts) {
  const auto& d = facts.document;
  const auto& s = facts.payment_summary;
  std::vector<SummaryRow> rows;
  push_money_row(rows, "TARJETA", s.card);
  // The voucher row has two possible places: here on a live order, or among the pay-backs on a
  // cancelled one. The two conditions exclude each other, so it never prints twice.
  if (!s.cancellation) gift_card_discount_row(rows, s);
  // Change depends on cash: with no cash there is no CAMBIO row, and with cash it prints only for
  // sale money. A refund leaves it out even when its document carries a change amount.
  if (s.cash.value != 0) {
    push_money_row(rows, "EFECTIVO", s.cash);
    if (s.is_sale_money) push_money_row(rows, "CAMBIO", d.change_amount);
  }
  push_money_row(rows, "PENDIENTE DESCONTADO", s.remainder);
  if (s.cancellation) {
    push_money_row(rows, "TARJETA", s.cancellation->paid_back_card);
    gift_card_discount_row(rows, s);
    push_money_row(rows, "SALDO DEVUELTO", s.cancellation->client_amount_returned);
    push_money_row(rows, "EFECTIVO", s.cancellation->paid_back_cash);
  }
  if (facts.group_amount_due && facts.group_amount_due->value > 0) {
    // PAGADO appears only beside an amount still due and only when the remainder is zero.
    // PENDIENTE prints in both cases.
    if (s.remainder.value == 0) {
      // Paid cash is the sum handed over, so the change comes off it: 50.00 in cash, 0.00 by card
      // and 30.00 change give 20.00.
      auto paid = narrow_wide_money(WideAmount{d.paid_cash_amount.value} + d.paid_card_amount.value -
                                    d.change_amount.value);
      if (!paid) return Failure{std::move(paid).error()};
      rows.push_back(money_row("PAGADO", *paid));
    }
    rows.push_back({"PENDIENTE", fmt::format("{} EUR", format_money_cents(*facts.group_amount_due))});
  }
  return rows;
}

// The check for an empty document has to come first, since back() on an empty vector is undefined.
bool ends_with_separator(const print::ThermalDocument& doc) {
  return !doc.blocks.empty() && std::holds_alternative<print::ThermalSeparatorBlock>(doc.blocks.back());
}

}  // namespace

// Adds no separator or blank line around the block. A caller that prints several cards puts those
// in, as push_receipt_tail does.
void push_gift_card_block(print::ThermalDocument& doc, const GiftCardReceiptEntry& entry) {
  print::push_thermal_text(doc, entry.wording == printing::GiftCardReceiptTitle::Vale ? "VALE" : "CHEQUE REGALO",
                           ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  if (entry.show_amount) {
    print::push_thermal_text(doc, eur_text(format_money_cents(entry.amount)), ThermalTextAlign::Center, 1,
                             ThermalTextSize::Large);
  }
  print::push_thermal_text(doc, entry.card_number, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_barcode(doc, entry.card_number);
}

// Whether the section stands before or after the tax table isn't settled here; push_receipt_tail
// reads after_tax_table for that.
void push_fiscal_qr_section(print::ThermalDocument& doc, const std::optional<FiscalQrSection>& section) {
  if (!section) return;
  for (const auto& line : section->caption_lines) {
    print::push_thermal_text(doc, line, ThermalTextAlign::Center, 1, ThermalTextSize::Normal);
  }
  print::push_thermal_qr(doc, section->payload);
  if (section->footer) print::push_thermal_text(doc, *section->footer, ThermalTextAlign::Center, 1, ThermalTextSize::Normal);
}

namespace {

// Shop name, barcode, issuer block and the document's type, number and date.
void push_receipt_header(print::ThermalDocument& doc, const OrderReceiptFacts& facts, std::string_view code) {
  const auto& d = facts.document;
  const auto& issuer = facts.issuer;
  print::push_thermal_text(doc, facts.shop_name, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  if (facts.order_barcode_print_enabled) print::push_thermal_barcode(doc, d.invoice_number);
  // The header text stands in for a missing address: it prints when there is no issuer or the
  // issuer has no address. With an address it is dropped, and the address rows below take its
  // place.
  if (!issuer.issuer || !issuer.issuer->address) {
    print::push_thermal_text(doc, std::string(trim_white_space(facts.header_text)), ThermalTextAlign::Center, 0,
                             ThermalTextSize::Normal);
  }
  if (issuer.issuer) {
    print::push_thermal_text(doc, issuer.issuer->name, ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
    print::push_thermal_text(doc, fmt::format("NIF: {}", issuer.tax_id), ThermalTextAlign::Center, 0,
                             ThermalTextSize::Normal);
    if (issuer.issuer->address) {
      const auto& a = *issuer.issuer->address;
      print::push_thermal_text(doc, a.address, ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
      print::push_thermal_text(doc, fmt::format("{} {}", a.postal_code, a.city), ThermalTextAlign::Center, 0,
                               ThermalTextSize::Normal);
    }
  }
  if (issuer.is_cancelled) print::push_thermal_text(doc, "ANULADA", ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, fmt::format("TIPO: {}", document_title(d.invoice_type, code)), ThermalTextAlign::Left,
                           0, ThermalTextSize::Normal);
  print::push_thermal_text(doc, fmt::format("NUMERO: {}", d.invoice_number), ThermalTextAlign::Left, 0,
                           ThermalTextSize::Normal);
  print::push_thermal_text(doc, fmt::format("FECHA: {}", facts.issued_at_text), ThermalTextAlign::Left, 0,
                           ThermalTextSize::Normal);
  print::push_thermal_separator(doc);
}

// What the document rectifies, the tickets of its lines, its notes and, on a
// full invoice, the client; a separator after them when there were any.
void push_receipt_references(print::ThermalDocument& doc, const OrderReceiptFacts& facts) {
  const auto& d = facts.document;
  // The block count is kept so the end of the function can tell whether anything was pushed.
  // Without references no second separator follows the header's.
  const std::size_t before_references = doc.blocks.size();
  for (const auto& line : facts.rectification_lines) {
    print::push_thermal_text(doc, line, ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  }
  std::vector<SourceTicketView> views;
  for (const auto& line : d.items) views.push_back({line.source_ticket_number});
  const auto numbers = collect_source_ticket_numbers(views);
  // The set sorts the ticket numbers and drops repeats, so lines from tickets 12, 7 and 12 print
  // as "7, 12".
  const std::set<std::int64_t> tickets(numbers.begin(), numbers.end());
  if (!tickets.empty()) {
    print::push_thermal_text(doc, fmt::format("RESGUARDOS: {}", fmt::join(tickets, ", ")), ThermalTextAlign::Left, 1,
                             ThermalTextSize::Large);
  }
  if (d.notes) {
    print::push_thermal_text(doc, fmt::format("{}: {}", d.invoice_type == InvoiceType::Refund ? "MOTIVO" : "NOTAS", *d.notes),
                             ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  }
  // Client data prints on full invoices only. On other documents it is left out even when the
  // snapshot holds it.
  if (facts.issuer.is_full_invoice_code) {
    auto client_row = [&](std::string_view label, const std::optional<std::string>& value) {
      if (value) print::push_thermal_text(doc, fmt::format("{}: {}", label, *value), ThermalTextAlign::Left, 0,
                                          ThermalTextSize::Medium);
    };
    client_row("CLIENTE", d.client_name);
    client_row("NIF", d.client_tax_id);
    client_row("DIRECCION", d.client_address);
    // Postal code and city are joined from the parts that exist, so a city alone prints as
    // "CP/CIUDAD: Madrid" without a stray space.
    std::vector<std::string> place;
    if (d.client_postal_code) place.push_back(*d.client_postal_code);
    if (d.client_city) place.push_back(*d.client_city);
    if (!place.empty()) client_row("CP/CIUDAD", fmt::format("{}", fmt::join(place, " ")));
    client_row("EMAIL", d.client_email);
  }
  if (doc.blocks.size() != before_references) print::push_thermal_separator(doc);
}

// After the payments: customer card slips, issued gift cards, the footer,
// the fiscal QR and tax table in their order, merchant card slips.
void push_receipt_tail(print::ThermalDocument& doc, const OrderReceiptFacts& facts, print::ThermalPaperSize paper,
                       bool print_tax_table, const std::vector<TaxPrintRow>& tax_rows) {
  // Each slip gets its customer copy here. Merchant copies wait until the very end of the receipt
  // and are made only for the slips that need one.
  for (const auto& slip : facts.card_slips) push_card_slip_copy(doc, slip, CardSlipCopy::Customer);
  for (std::size_t i = 0; i < facts.issued_gift_cards.size(); ++i) {
    // The separator goes between cards and not before the first, while the blank line precedes
    // each of them.
    if (i > 0) print::push_thermal_separator(doc);
    print::push_thermal_blank_line(doc);
    push_gift_card_block(doc, facts.issued_gift_cards[i]);
  }
  auto footer = trim_white_space(facts.footer_text);
  if (!footer.empty()) {
    // This has to be read before the blank line is pushed, because the blank line would then be
    // the last block and a second separator would follow the first.
    const bool after_separator = ends_with_separator(doc);
    print::push_thermal_blank_line(doc);
    if (!after_separator) print::push_thermal_separator(doc);
    print::push_thermal_text(doc, std::string(footer), ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  }
  // The section is built once and printed in one of two places. after_tax_table chooses the place
  // even when no tax table is printed.
  auto qr = document_fiscal_qr_section(facts.document, print::thermal_normal_columns(paper));
  if (qr && !qr->after_tax_table) push_fiscal_qr_section(doc, qr);
  if (print_tax_table && !tax_rows.empty()) {
    print::push_thermal_blank_line(doc);
    std::vector<print::ThermalRow> rows;
    for (const auto& row : tax_rows) rows.push_back({row.left, row.middle, row.right});
    print::push_thermal_table_row(doc, print::ThermalTableStyle::Plain, {"Tipo", "Base", "Cuota"}, std::move(rows), {});
  }
  if (qr && qr->after_tax_table) {
    print::push_thermal_blank_line(doc);
    push_fiscal_qr_section(doc, qr);
  }
  for (const auto& slip : facts.card_slips) {
    if (card_slip_needs_merchant_copy(slip)) push_card_slip_copy(doc, slip, CardSlipCopy::Merchant);
  }
}

}  // namespace

TextResult<print::ThermalDocument> build_order_receipt_document(const OrderReceiptFacts& facts) {
  const auto& d = facts.document;
  const auto& issuer = facts.issuer;
  // Only the outcome matters here: a full invoice with an incomplete client snapshot fails before
  // anything else is looked at. The recipient itself isn't used.
  if (issuer.is_full_invoice_code) {
    auto recipient = invoice_recipient_from_snapshot(d);
    if (!recipient) return Failure{std::move(recipient).error()};
  }
  const bool print_tax_table =
      issuer.is_full_invoice_code || issuer.issuer.has_value() || facts.receipt_tax_breakdown_print_enabled;
  // The order of these checks decides which text a caller sees when several things are wrong. An
  // invoice number without a code is reported before a missing tax breakdown.
  auto paper = print::parse_thermal_paper_size(facts.paper_size_text);
  if (!paper) return Failure{std::move(paper).error()};
  auto code = parse_invoice_code_of_number(d.invoice_number);
  if (!code) return Failure{std::move(code).error()};
  std::vector<TaxPrintRow> tax_rows;
  // The tax breakdown is read only when the table will print, so a receipt without the table
  // doesn't fail for lack of one.
  if (print_tax_table) {
    auto rows = receipt_tax_breakdown_rows(d);
    if (!rows) return Failure{std::move(rows).error()};
    tax_rows = std::move(*rows);
  }
  auto deductions = deduction_rows_of(facts);
  if (!deductions) return Failure{std::move(deductions).error()};

  print::ThermalDocument doc;
  // push_line_groups picks its row layout from this field, so it is set before any lines are
  // pushed.
  doc.paper_size = *paper;
  push_receipt_header(doc, facts, *code);
  push_receipt_references(doc, facts);

  // Payments are worked out before the lines are pushed, so their failure is reported ahead of one
  // from a line.
  auto payments = payment_rows_of(facts);
  if (!payments) return Failure{std::move(payments).error()};
  auto lines = push_line_groups(doc, d.items);
  if (!lines) return Failure{std::move(lines).error()};
  print::push_thermal_separator(doc);
  push_summary_rows(doc, *deductions);
  print::push_thermal_title(doc, "TOTAL", fmt::format("{} EUR", format_money_cents(d.total_amount)));
  print::push_thermal_separator(doc);
  push_summary_rows(doc, *payments);
  push_receipt_tail(doc, facts, *paper, print_tax_table, tax_rows);
  return doc;
}

}  // namespace velmora::orders

/*
 * Loads order documents and derives the facts and texts that their printed forms show. A caller
 * gets the document from load_order_document and passes it to the other functions, which keep no
 * state between calls and read further rows through the context. One result can feed another:
 * list_issued_gift_cards takes a returned card number such as the one load_payment_source_summary
 * reports. Stored rows that are missing or do not parse end in an error instead of a partly filled
 * result. Functions without database access report plain texts through TextResult, which the
 * loaders here wrap as database errors.
 */
#include "orders/receipts/receipt_facts.hpp"

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/text.hpp"
#include "catalog/garment_icons.hpp"
#include "fiscal/fiscal_labels.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/receipts/document_text.hpp"
#include "orders/reads/order_collections.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/model/receipt_rows.hpp"
#include "orders/reads/orders_reads.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

// The loaded line and the document line are different types, so each field is carried over by
// hand. A field forgotten here still compiles and reaches the printout with its default value. The
// line is taken by value so that its members can be moved out.
OrderDocumentLine with_optional_id(OrderLine line) {
  OrderDocumentLine out;
  out.order_item_id = line.order_item_id;
  out.source_order_item_id = line.source_order_item_id;
  out.order_id = line.order_id;
  out.item_id = line.item_id;
  out.name = std::move(line.name);
  out.price = std::move(line.price);
  out.quantity = std::move(line.quantity);
  out.tax_rate = std::move(line.tax_rate);
  out.line_discount_percentage = std::move(line.line_discount_percentage);
  out.line_discount_amount = std::move(line.line_discount_amount);
  out.line_subtotal = std::move(line.line_subtotal);
  out.line_tax_amount = std::move(line.line_tax_amount);
  out.line_total_amount = std::move(line.line_total_amount);
  out.selected_attributes = std::move(line.selected_attributes);
  out.notes = std::move(line.notes);
  out.adjustment_kind = line.adjustment_kind;
  out.gift_card_number = std::move(line.gift_card_number);
  out.source_ticket_number = line.source_ticket_number;
  out.source_open_order_id = std::move(line.source_open_order_id);
  out.unit = line.unit;
  return out;
}

}  // namespace

std::string item_quantity_text(const OrderDocumentLine& line) {
  return catalog::append_unit_suffix(line.unit, line.quantity);
}

std::string item_name_with_unit(const OrderDocumentLine& line) {
  return catalog::append_unit_label(line.unit, line.name);
}

Result<std::optional<OrderDocument>> load_order_document(crud::CrudContext& ctx, std::string_view location_name,
                                                         std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto snapshot, load_full_order(ctx, location_name, order_id));
  if (!snapshot) return std::optional<OrderDocument>{};
  OrderDocument document;
  // Fills the base part of the document in one move and leaves `items` empty for the loop below.
  // The snapshot's lines are a separate member and are still intact afterwards.
  static_cast<OrderDocumentRecord&>(document) = std::move(snapshot->document);
  for (auto& line : snapshot->items) document.items.push_back(with_optional_id(std::move(line)));
  return std::optional<OrderDocument>(std::move(document));
}

TextResult<InvoiceRecipient> invoice_recipient_from_snapshot(const OrderDocument& document) {
  // Postal code and city are not required; they are passed on as they are, set or not.
  if (!document.client_name || !document.client_tax_id || !document.client_address) {
    return Failure{std::string("invoice client snapshot is incomplete")};
  }
  return InvoiceRecipient{*document.client_name, *document.client_tax_id, *document.client_address,
                          document.client_postal_code, document.client_city};
}

// The type picks the wording and the code refines it: a refund with R5 corrects a simplified
// invoice, and a refund with another code gets the general corrective title. Adjustment leaves the
// switch and takes the final return, which also gives the function a result for a value outside
// the enum.
std::string_view document_title(InvoiceType invoice_type, std::string_view code) {
  switch (invoice_type) {
    case InvoiceType::Simplified:
      return "FACTURA SIMPLIFICADA";
    case InvoiceType::Full:
      return code == "R4" ? "FACTURA RECTIFICATIVA" : "FACTURA COMPLETA";
    case InvoiceType::Refund:
      return code == "R5" ? "DEVOLUCIÓN (FACTURA SIMPLIFICADA RECTIFICATIVA)" : "DEVOLUCIÓN (FACTURA RECTIFICATIVA)";
    case InvoiceType::Adjustment:
      break;
  }
  return code == "R5" ? "CORRECCIÓN (FACTURA SIMPLIFICADA RECTIFICATIVA)" : "CORRECCIÓN (FACTURA RECTIFICATIVA)";
}

std::optional<FiscalQrSection> document_fiscal_qr_section(const OrderDocument& document,
                                                          std::optional<std::size_t> max_columns) {
  if (!document.fiscal_provider || !document.fiscal_qr_payload) return std::nullopt;
  // The column limit goes to the caption builder unchanged, including when there is none. The
  // section stores the placement the other way round: a caption that is not placed early goes
  // after the tax table.
  auto caption = fiscal::fiscal_qr_caption_lines(*document.fiscal_provider, *document.fiscal_qr_payload, max_columns);
  return FiscalQrSection{std::move(caption.lines), *document.fiscal_qr_payload, std::move(caption.footer),
                         !caption.placed_early};
}

// R5 is not in this list, so load_receipt_issuer does not keep an issuer address for it.
bool is_full_invoice_code(std::string_view code) {
  return code == "F1" || code == "F3" || code == "R1" || code == "R2" || code == "R3" || code == "R4";
}

Result<InvoiceIssuer> load_invoice_issuer(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view fallback_name) {
  VELMORA_ASSIGN_OR_RETURN(auto name, require_store_setting(ctx, location_name, "invoice_issuer_name"));
  VELMORA_ASSIGN_OR_RETURN(auto address, require_store_setting(ctx, location_name, "invoice_issuer_address"));
  VELMORA_ASSIGN_OR_RETURN(auto postal, require_store_setting(ctx, location_name, "invoice_issuer_postal_code"));
  VELMORA_ASSIGN_OR_RETURN(auto city, require_store_setting(ctx, location_name, "invoice_issuer_city"));
  InvoiceIssuer out;
  // An empty stored name counts as unset and gives way to the fallback.
  out.name = name.empty() ? std::string(fallback_name) : std::move(name);
  // The block is all or nothing: a street and a city without a postal code leave the address
  // unset, so no partial address is printed.
  if (!address.empty() && !postal.empty() && !city.empty()) {
    out.address = InvoiceIssuerAddress{std::move(address), std::move(postal), std::move(city)};
  }
  return out;
}

Result<PaymentSourceSummary> load_payment_source_summary(crud::CrudContext& ctx, const OrderDocument& document) {
  // A document that refers to another order takes that order as its source; otherwise it is its
  // own source. Document 12 related to order 9 reads row 9, and without a relation it reads row
  // 12.
  std::int64_t source_id = document.invoice_related_order_id.value_or(document.order_id);
  VELMORA_ASSIGN_OR_RETURN(auto source, gift_cards::get_orders_row_by_key(ctx, document.location_name, source_id));
  if (!source) return db_unavailable("payment source document is missing");
  // These flags describe the source row, which may differ in type from the document being printed.
  const bool is_refund = source->invoice_type == "refund";
  const bool is_adjustment = source->invoice_type == "adjustment";
  const bool is_cancelled = source->order_status == "cancelled";

  PaymentSourceSummary out;
  // The order row holds just the number of the returned card, so the amount is read from the card
  // itself. This runs before the branches below because each of them returns the same summary.
  if (source->returned_gift_card_number) {
    VELMORA_ASSIGN_OR_RETURN(auto cards, gift_cards::load_gift_cards_by_numbers(ctx, {*source->returned_gift_card_number}));
    if (cards.empty()) return db_unavailable("the gift card a document issued is missing");
    out.returned_gift_card_number = cards.front().card_number;
    out.returned_gift_card_amount = cards.front().amount;
  }

  // With a related order the money is the document's own paid amounts, and no payment entries are
  // read. The money counts as sale money unless the source is a refund or an adjustment. The
  // cancellation part stays unset here, even for a cancelled source.
  if (document.invoice_related_order_id) {
    out.cash = document.paid_cash_amount;
    out.card = document.paid_card_amount;
    out.is_sale_money = !is_refund && !is_adjustment;
    return out;
  }
  if (is_refund || is_adjustment) {
    WideAmount wide_cash = document.paid_cash_amount.value;
    WideAmount wide_card = document.paid_card_amount.value;
    // Collections recorded against the adjustment are taken out of its paid amounts: 5000 paid in
    // cash with 2000 collected leaves 3000. An adjustment without an entry in the map keeps its
    // amounts unchanged.
    if (is_adjustment) {
      VELMORA_ASSIGN_OR_RETURN(auto collections, compute_order_collections(ctx, {*source}));
      auto it = collections.find(DocumentKey{source->location_name, source->order_id});
      if (it != collections.end()) {
        wide_cash -= it->second.collected_cash;
        wide_card -= it->second.collected_card;
      }
    }
    VELMORA_ASSIGN_OR_RETURN(out.cash, wide_cents(wide_cash));
    VELMORA_ASSIGN_OR_RETURN(out.card, wide_cents(wide_card));
    if (is_refund) {
      // The part of the refund that went back by neither cash nor card. A total of -5000 with
      // -3000 in cash and 0 by card leaves -2000.
      VELMORA_ASSIGN_OR_RETURN(out.remainder,
                               wide_cents(WideAmount{document.total_amount.value} - wide_cash - wide_card));
    }
    out.is_sale_money = false;
    return out;
  }

  VELMORA_ASSIGN_OR_RETURN(auto payments, collect_order_payment_entries(ctx, {*source}));
  ByPaymentMethod<WideAmount> received, paid_back;
  // Each entry goes into one of two sums, so a pay-back never reduces what was received. An order
  // with 5000 received and 5000 paid back in cash still reports 5000 as cash.
  for (const auto& p : payments) (p.is_pay_back ? paid_back : received)[p.payment_method] += p.amount.value;
  // Both sums are read for cash and card alone; a further payment method has to be added to the
  // reads below.
  static_assert(kPaymentMethodCount == 2);
  VELMORA_ASSIGN_OR_RETURN(out.cash, wide_cents(received[PaymentMethod::Cash]));
  VELMORA_ASSIGN_OR_RETURN(out.card, wide_cents(received[PaymentMethod::Card]));
  // Paid-back sums are reported for a cancelled order only. For other orders they are left out of
  // the summary.
  if (is_cancelled) {
    PaymentCancellation c;
    VELMORA_ASSIGN_OR_RETURN(c.paid_back_cash, wide_cents(paid_back[PaymentMethod::Cash]));
    VELMORA_ASSIGN_OR_RETURN(c.paid_back_card, wide_cents(paid_back[PaymentMethod::Card]));
    c.client_amount_returned = document.client_amount_returned;
    out.cancellation = std::move(c);
  }
  return out;
}

Result<std::optional<Cents>> load_group_amount_due(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                         const OrderDocument& document, bool gave_money_back) {
  VELMORA_ASSIGN_OR_RETURN(auto facts,
                           load_order_group(ctx, terminal, document.location_name, document.order_group_id));
  // An absent invoice or current order id compares unequal to the document's id, so a group
  // without an invoice does not match by accident. An older document of the group that gave no
  // money back gets no amount. The group is loaded in each case, so a load error is returned even
  // when the amount would be left out.
  if (gave_money_back || facts.invoice_order_id == document.order_id || facts.current_order_id == document.order_id) {
    return std::optional<Cents>(facts.amount_due);
  }
  return std::optional<Cents>{};
}

Result<std::vector<std::string>> list_used_gift_cards(crud::CrudContext& ctx, const OrderDocument& document) {
  // A negative amount marks a deduction that was given back. Zero still goes to the lookup, which
  // asks for the whole group and not for this document alone.
  if (document.gift_card_amount_used.value < 0) return std::vector<std::string>{};
  return gift_cards::gift_card_numbers_used_by_order(ctx, document.location_name, document.order_group_id);
}

Result<std::vector<rows::gift_cards_Row>> list_issued_gift_cards(crud::CrudContext& ctx, const OrderDocument& document,
                                                                 const std::optional<std::string>& returned_number) {
  VELMORA_ASSIGN_OR_RETURN(auto cards,
                           gift_cards::list_gift_card_rows_issued_by_order(ctx, document.location_name, document.order_id));
  // For a cancelled document without a returned number the loop keeps nothing and the list is
  // empty.
  if (document.order_status != OrderStatus::Cancelled) return cards;
  std::vector<rows::gift_cards_Row> kept;
  for (auto& card : cards) {
    if (returned_number && card.card_number == *returned_number) kept.push_back(std::move(card));
  }
  return kept;
}

Result<ReceiptIssuer> load_receipt_issuer(crud::CrudContext& ctx, const OrderDocument& document,
                                          std::string_view shop_name) {
  // The type code is read from the stored invoice number, so a number that does not parse counts
  // as bad stored data and not as bad input.
  auto code = parse_invoice_code_of_number(document.invoice_number);
  if (!code) return db_unavailable(std::move(code).error());
  ReceiptIssuer out;
  out.is_full_invoice_code = is_full_invoice_code(*code);
  out.is_cancelled = document.order_status == OrderStatus::Cancelled;
  out.tax_id = document.tax_id;
  // Two separate reasons lead to an issuer block. An F1 gets name and address; a document with a
  // fiscal provider but no full-invoice code gets the name alone; a document with neither leaves
  // the issuer unset and costs no settings reads.
  if (out.is_full_invoice_code || document.fiscal_provider) {
    VELMORA_ASSIGN_OR_RETURN(auto issuer, load_invoice_issuer(ctx, document.location_name, shop_name));
    if (!out.is_full_invoice_code) issuer.address.reset();
    out.issuer = std::move(issuer);
  }
  return out;
}

TextResult<std::vector<TaxPrintRow>> receipt_tax_breakdown_rows(const OrderDocument& document) {
  // The tax type is checked first, so a document with both problems reports the tax type.
  auto label = fiscal::parse_tax_type_label(document.tax_type);
  if (!label) return Failure{std::move(label).error()};
  if (document.tax_breakdown.empty()) return Failure{std::string("order tax_breakdown is required")};
  return tax_rows_thermal(document.tax_breakdown, *label);
}

Result<std::vector<std::string>> load_rectification_lines(crud::CrudContext& ctx, const OrderDocument& document,
                                                          std::string_view zone_name) {
  const bool refund = document.invoice_type == InvoiceType::Refund;
  const bool adjustment = document.invoice_type == InvoiceType::Adjustment;
  // Nothing to refer to: an ordinary sale leaves before any query.
  if (!document.invoice_related_order_id && !refund && !adjustment) return std::vector<std::string>{};
  // A document's sources hang off its own source: an F3 its ticket, an R4 the invoice it corrects.
  VELMORA_ASSIGN_OR_RETURN(auto sources, load_rectified_invoices(ctx, document.location_name, document.order_id,
                                                                 document.invoice_type, document.invoice_number,
                                                                 document.source_order_id));
  // Just a full invoice needs its number examined, because the same type covers replacing a ticket
  // and correcting an earlier invoice.
  bool full_rectification = false;
  if (document.invoice_type == InvoiceType::Full) {
    auto flag = number_is_full_rectification(document.invoice_number);
    if (!flag) return db_unavailable(std::move(flag).error());
    full_rectification = *flag;
  }
  // SUSTITUYE is for a full invoice that replaces its source. Refunds, adjustments and full
  // rectifications all print RECTIFICA.
  std::string_view label = (document.invoice_type == InvoiceType::Full && !full_rectification) ? "SUSTITUYE" : "RECTIFICA";
  std::vector<ReferencedDocument> referenced;
  for (const auto& s : sources) referenced.push_back({s.invoice_number, s.created_at});
  VELMORA_ASSIGN_OR_RETURN(auto lines, format_referenced_document_lines(referenced, label, zone_name));
  if (document.invoice_type == InvoiceType::Full && full_rectification) {
    lines.push_back("Corrección de datos del cliente");
  }
  // An adjustment stores its new amounts, and the printed line shows the difference to all its
  // sources together. A subtotal of 12000 against sources of 10000 and 500 gives a base of 15.00,
  // and tax of 2520 against 2100 and 105 gives 3.15.
  if (adjustment) {
    std::vector<std::int64_t> bases;
    std::vector<std::int64_t> taxes;
    for (const auto& s : sources) {
      bases.push_back(s.subtotal);
      taxes.push_back(s.tax_amount);
    }
    auto base = subtract_line_amounts(document.subtotal.value, bases);
    if (!base) return db_unavailable(std::move(base).error());
    auto tax_diff = subtract_line_amounts(document.tax_amount.value, taxes);
    if (!tax_diff) return db_unavailable(std::move(tax_diff).error());
    auto tax_label = fiscal::parse_tax_type_label(document.tax_type);
    if (!tax_label) return db_unavailable(std::move(tax_label).error());
    lines.push_back(fmt::format("Ajuste: Base {} EUR · {} {} EUR", format_money_cents(*base), *tax_label,
                                format_money_cents(*tax_diff)));
  }
  return lines;
}

TextResult<std::int64_t> subtract_line_amounts(std::optional<std::int64_t> start,
                                               const std::vector<std::int64_t>& amounts) {
  // The running value is wide and only the final one is narrowed, so a step outside 64 bits does
  // no harm if the end result fits again. An absent start with one amount of 300 gives -300.
  WideAmount value = start.value_or(0);
  for (std::int64_t a : amounts) value -= a;
  return narrow_wide_money(value);
}

// The unit is shown with the quantity, so the name is printed without it.
std::string invoice_html_line_row(const OrderDocumentLine& line) {
  return fmt::format("<tr><td>{}</td><td>{}</td><td>{} EUR</td><td>{} EUR</td></tr>", escape_html(line.name),
                     escape_html(item_quantity_text(line)), escape_html(format_money_cents(line.price)),
                     escape_html(format_money_cents(line.line_total_amount)));
}

std::optional<std::string> invoice_html_labelled_value(std::string_view label, const std::optional<std::string>& value) {
  // Only an absent value drops the row; an empty text still produces one with an empty value.
  if (!value) return std::nullopt;
  return fmt::format("<div><span>{}</span><strong>{}</strong></div>", escape_html(label), escape_html(*value));
}

}  // namespace velmora::orders

#pragma once

// The thermal receipt or thermal invoice of an order document, and the
// gift-card block and fiscal QR section the other order prints share.

#include <optional>

#include "base/error.hpp"
#include "orders/receipts/receipt_facts.hpp"
#include "print/thermal_document.hpp"

namespace velmora::orders {

// The document of the facts; failures are texts the print requests report
// as INVALID_INPUT ("invoice client snapshot is incomplete", "thermal
// paper_size is invalid", "integer overflow", the tax rows' texts, ...).
TextResult<print::ThermalDocument> build_order_receipt_document(const OrderReceiptFacts& facts);

// "VALE" or "CHEQUE REGALO", the amount when shown, the number, its barcode.
void push_gift_card_block(print::ThermalDocument& doc, const GiftCardReceiptEntry& entry);

// The caption lines, the QR code and the text below it; nothing for none.
void push_fiscal_qr_section(print::ThermalDocument& doc, const std::optional<FiscalQrSection>& section);

}  // namespace velmora::orders

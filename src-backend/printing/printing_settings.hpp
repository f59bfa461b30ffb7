#pragma once

// The printing feature's store and terminal setting keys: their value sets
// and the checks of new values, (key, text) -> the text to store or a message.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "print/print_command.hpp"

namespace velmora::printing {

// Sets shared with the print wire form.
using print::CashDrawerTemplate;
using print::InvoicePaperSize;
using print::InvoicePrintMethod;
using print::ReceiptPrintMode;
using print::ThermalPaperSize;

// Payment methods after which the cash drawer opens.
enum class CashDrawerCheckoutMethod { Cash, Card };
VELMORA_JSON_ENUM(CashDrawerCheckoutMethod, (Cash, "cash"), (Card, "card"))

enum class GiftCardReceiptTitle { ChequeRegalo, Vale };
VELMORA_JSON_ENUM(GiftCardReceiptTitle, (ChequeRegalo, "cheque_regalo"), (Vale, "vale"))

// gift_card_receipt_title, order_barcode_print_enabled,
// receipt_tax_breakdown_print_enabled; other keys: "unsupported store setting: {key}".
TextResult<std::string> validate_printing_store_setting(std::string_view key, std::string_view text);
// The 18 printing terminal keys; other keys: "unsupported terminal setting: {key}".
TextResult<std::string> validate_printing_terminal_setting(std::string_view key, std::string_view text);

// The text unchanged; never refuses (free-text keys).
TextResult<std::string> accept_setting_text(std::string_view text);

// A JSON array of strings forming [], ["cash"], ["card"] or ["cash","card"],
// written again compact.
TextResult<std::string> normalize_checkout_methods(std::string_view key, std::string_view text);

// Declares CashDrawerCheckoutMethod and GiftCardReceiptTitle in the contract.
void declare_printing_setting_enumerations(json::TsCollector& collector);

}  // namespace velmora::printing

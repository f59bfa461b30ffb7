/*
 * Pins which texts the printing setting validators accept, what they store and the exact messages
 * they refuse with. Each case gives a key, the entered text, whether it is accepted, and then the
 * stored text or the message. The store and terminal tables run through the same shared helper,
 * each with its own validator.
 */
#include "printing/printing_settings.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"

namespace velmora::printing {
namespace {

using Case = test_support::SettingCase;

TEST(PrintingSettings, StoreKeys) {
  // The last case uses a key that the terminal validator knows, which shows that the two key sets
  // stay separate. The underscore in "cheque_regalo" is part of the wire name, so a space in its
  // place is refused.
  const Case cases[] = {
      {"gift_card_receipt_title", " VALE ", true, "vale"},
      {"gift_card_receipt_title", "cheque_regalo", true, "cheque_regalo"},
      {"gift_card_receipt_title", "cheque regalo", false, "gift_card_receipt_title is invalid"},
      {"order_barcode_print_enabled", " TRUE ", true, "true"},
      {"order_barcode_print_enabled", "1", false, "order_barcode_print_enabled is invalid"},
      {"receipt_tax_breakdown_print_enabled", "False", true, "false"},
      {"paper_size", "80mm", false, "unsupported store setting: paper_size"},
  };
  test_support::expect_setting_cases(cases, &validate_printing_store_setting);
}

TEST(PrintingSettings, TerminalKeys) {
  const std::string not_ordered = "cash_drawer_open_on_checkout_methods must be an ordered set of cash and card";
  // A wrong element type and text that is not JSON give the "string array" message; a well-formed
  // array with a wrong order, a duplicate or a capital gives not_ordered. Free-text keys and ids
  // keep their outer spaces, while paper_size loses them and invoice_paper_size refuses them.
  const Case cases[] = {
      {"receipt_auto_print", " True", true, "true"},
      {"ticket_store_copy_enabled", "yes", false, "ticket_store_copy_enabled is invalid"},
      {"cash_drawer_open_on_checkout_methods", R"([ "cash" , "card" ])", true, R"(["cash","card"])"},
      {"cash_drawer_open_on_checkout_methods", "[]", true, "[]"},
      {"cash_drawer_open_on_checkout_methods", R"(["card"])", true, R"(["card"])"},
      {"cash_drawer_open_on_checkout_methods", R"(["card","cash"])", false, not_ordered},
      {"cash_drawer_open_on_checkout_methods", R"(["cash","cash"])", false, not_ordered},
      {"cash_drawer_open_on_checkout_methods", R"(["Cash"])", false, not_ordered},
      {"cash_drawer_open_on_checkout_methods", "[1]", false,
       "cash_drawer_open_on_checkout_methods must be a string array"},
      {"cash_drawer_open_on_checkout_methods", "cash", false,
       "cash_drawer_open_on_checkout_methods must be a string array"},
      {"header_text", "  Hola\n", true, "  Hola\n"},
      {"label_printer_id", " p1 ", true, " p1 "},
      {"default_print_terminal", " t ", true, " t "},
      {"cash_drawer_template", " bell ", true, "bell"},
      {"cash_drawer_template", "BELL", false, "cash_drawer_template is invalid"},
      {"paper_size", " 58mm ", true, "58mm"},
      {"paper_size", "A4", false, "paper_size is invalid"},
      {"receipt_print_mode", " TEXT ", true, "text"},
      {"receipt_print_mode", "pdf", false, "receipt_print_mode is invalid"},
      {"invoice_print_method", "Browser", true, "browser"},
      {"invoice_print_method", "email", false, "invoice_print_method is invalid"},
      {"invoice_paper_size", "A4", true, "A4"},
      {"invoice_paper_size", "a4", false, "invoice_paper_size is invalid"},
      {"invoice_paper_size", " A4", false, "invoice_paper_size is invalid"},
      {"customer_display_usb_port", "COM1", false, "unsupported terminal setting: customer_display_usb_port"},
  };
  test_support::expect_setting_cases(cases, &validate_printing_terminal_setting);
}

// Covers inner tabs, outer spaces and empty text, none of which may be changed or refused.
TEST(PrintingSettings, AcceptSettingTextKeepsTheText) {
  EXPECT_EQ(*accept_setting_text(" a\tb "), " a\tb ");
  EXPECT_EQ(*accept_setting_text(""), "");
}

}  // namespace
}  // namespace velmora::printing

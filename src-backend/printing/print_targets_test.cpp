/*
 * Runs settings lookup, printer lookup, thermal rendering, the test page and the cash drawer
 * against a seeded in-memory shop and a print hub. Tests store printers and terminal settings
 * first and then call as terminal T1, so the stored rows decide the outcome. A printer executed by
 * T1 comes back as a command in the answer, whose content is checked directly. A printer of
 * another terminal needs that terminal connected to the hub, and its command lands in the
 * delivery's pending list instead. The fixture, and the shop with it, is built anew for each test,
 * so changed settings do not carry over.
 */
#include "printing/print_targets.hpp"

#include <gtest/gtest.h>

#include "printing/cash_drawer.hpp"
#include "printing/printer_save.hpp"
#include "printing/printer_test_print.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::printing {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// The size check comes first because std::equal walks the whole prefix and would read past a
// shorter byte string.
bool starts_with(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}
// Compares backwards from both ends, so the suffix needs no offset; the size check keeps the
// reverse walk inside the bytes.
bool ends_with(const Bytes& bytes, const Bytes& suffix) {
  return bytes.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), bytes.rbegin());
}
// Compares plain chars with unsigned bytes, so keep the searched text ASCII: where char is signed,
// a char above 0x7F is negative and matches no byte.
bool holds(const Bytes& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Member order matters: the context is made from the shop, so the shop must be declared, and
// thereby constructed, before it.
class PrintTargets : public ::testing::Test {
 protected:
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, kPrintingSeedSql};
  crud::CrudContext ctx = shop.context(centro());
  PrintHub hub;

  // Stores the printer through save_new_printer, which skips the body validation and the terminal
  // and duplicate checks of save_printer. A failure throws because the ASSERT macros cannot be
  // used in a function that returns a value.
  std::string add(const std::string& name, const std::string& terminal, print::PrinterConnection connection,
                  const std::string& paper = "80mm", bool cut = true) {
    auto id = save_new_printer(ctx, "Centro", NewPrinter{name, terminal, std::move(connection), paper, cut});
    if (!id) throw std::runtime_error(app_error_display(id.error()));
    return *id;
  }
  // Each call starts with an empty pending list but shares the fixture's hub, so a test keeps one
  // context when it wants to count queued commands over several calls.
  PrintingContext printing() { return PrintingContext{ctx, PrintDelivery{&hub, {}}}; }
  // The device bytes of an executed "thermal" or "raw" answer.
  static Bytes executed_bytes(const print::PrintExecution& answer) {
    // std::get throws when the answer is queued rather than executed, which fails the test at the
    // point of the wrong answer. A dialog command throws likewise at the last line, as it carries
    // HTML and no bytes.
    const auto& command = std::get<print::ExecutePrint>(answer.value).command;
    if (const auto* thermal = std::get_if<print::ThermalPrintCommand>(&command.value)) {
      return decode_base64(thermal->bytes_base64);
    }
    return decode_base64(std::get<print::RawPrintCommand>(command.value).bytes_base64);
  }
};

// Checks the merge of both settings tables on T2 first, then changes one stored value per case to
// see which oddities are errors and which are read leniently.
TEST_F(PrintTargets, TerminalSettingsMergeOverStoreSettingsAndReadStrictly) {
  auto loaded = load_terminal_print_settings(ctx, centro(), "T2");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->terminal_id, "T2");
  EXPECT_EQ(loaded->paper_size, "80mm");  // the terminal's over the store's 58mm
  EXPECT_EQ(loaded->shop_name, "Lavanderia Sol");
  EXPECT_EQ(loaded->receipt_printer_id, "");
  EXPECT_FALSE(loaded->printer_cut_after_print_enabled);

  // An empty code means the read must succeed, and an empty detail is not compared.
  struct Case {
    const char* name;
    std::string sql;
    std::string terminal;
    std::string code;
    std::string detail;
  };
  // Booleans are lenient and enumerations strict: 'True' loads as false without an error, while
  // 'Vale' and 'IMAGE' are refused for their capitals. T3 belongs to another location and gets the
  // same NOT_FOUND as T9, which does not exist.
  const Case cases[] = {
      {"capitalised boolean reads false", "UPDATE store_settings SET value = 'True' WHERE key = 'order_barcode_print_enabled'",
       "T2", "", ""},
      {"capitalised title", "UPDATE store_settings SET value = 'Vale' WHERE key = 'gift_card_receipt_title'", "T2",
       "RUNTIME_STATE_INVALID", "gift_card_receipt_title is invalid"},
      {"missing key", "DELETE FROM terminal_settings WHERE key = 'footer_text'", "T2", "RUNTIME_STATE_INVALID",
       "footer_text is required"},
      {"mode in capitals", "UPDATE terminal_settings SET value = 'IMAGE' WHERE key = 'receipt_print_mode'", "T1",
       "RUNTIME_STATE_INVALID", "receipt_print_mode is invalid"},
      {"terminal of another location", "", "T3", "NOT_FOUND", ""},
      {"no terminal", "", "T9", "NOT_FOUND", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The savepoint lets each case start from the seeded rows; without the rollback below, the
    // invalid title of the second case would still be stored when the later ones run.
    if (!c.sql.empty()) shop.exec("SAVEPOINT s; " + c.sql);
    auto read = load_terminal_print_settings(ctx, centro(), c.terminal);
    if (c.code.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_FALSE(read->order_barcode_print_enabled);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().code.code, c.code);
      if (!c.detail.empty()) {
        EXPECT_EQ(read.error().detail, c.detail);
      }
    }
    if (!c.sql.empty()) shop.exec("ROLLBACK TO s; RELEASE s;");
  }
}

// The default print terminal is returned as stored, without a check that it exists: "gone"
// resolves normally and fails only when one of its settings is read.
TEST_F(PrintTargets, DefaultPrintTerminalAndSelectedPrinter) {
  EXPECT_EQ(*resolve_default_print_terminal(ctx, centro()), "T1");
  shop.exec(set_terminal_setting("T1", "default_print_terminal", "gone"));
  EXPECT_EQ(*resolve_default_print_terminal(ctx, centro()), "gone");
  auto missing = read_terminal_setting(ctx, centro(), "gone", "receipt_printer_id");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "terminal_settings.receipt_printer_id is required");

  auto none = load_selected_printer(ctx, centro(), "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code.code, "PRINTER_NOT_SELECTED");
  // Only the empty id counts as not selected. A blank is looked up like any other id, so it yields
  // PRINTER_NOT_FOUND.
  auto blank = load_selected_printer(ctx, centro(), " ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code.code, "PRINTER_NOT_FOUND");
  EXPECT_EQ(blank.error().message, "printer does not exist");
}

// The mode comes from the execution terminal's settings, while cutting and paper come from the
// printer's own, so the two printers differ in both to tell the sources apart.
TEST_F(PrintTargets, TestPageBytesFollowTheModeThePrintersCutAndItsPaper) {
  const std::string cut80 = add("Caja", "T1", {print::TcpPrinterConnection{"h", 9100}}, "80mm", true);
  const std::string plain58 = add("Barra", "T1", {print::TcpPrinterConnection{"h", 9101}}, "58mm", false);
  // ESC @ resets the printer and ESC t 16 selects the character table before any text is sent.
  const Bytes text_start{0x1B, 0x40, 0x1B, 0x74, 0x10};
  // Five line feeds move the last printed line past the blade before GS V 0 makes the cut.
  const Bytes cut_end{0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x00};

  auto pc = printing();
  auto text = test_printer(pc, session_on(), PrintersTestInput{cut80});
  ASSERT_TRUE(text.ok()) << text.error();
  Bytes bytes = executed_bytes(*text);
  EXPECT_TRUE(starts_with(bytes, text_start));
  EXPECT_TRUE(holds(bytes, "PRUEBA DE IMPRESION"));
  EXPECT_TRUE(ends_with(bytes, cut_end));  // the terminal's own cut setting is off

  auto uncut = test_printer(pc, session_on(), PrintersTestInput{plain58});
  ASSERT_TRUE(uncut.ok()) << uncut.error();
  EXPECT_FALSE(ends_with(executed_bytes(*uncut), cut_end));
  const auto& thermal = std::get<print::ThermalPrintCommand>(std::get<print::ExecutePrint>(uncut->value).command.value);
  EXPECT_EQ(thermal.paper_size, print::ThermalPaperSize::Mm58);

  shop.exec(set_terminal_setting("T1", "receipt_print_mode", "image"));
  auto image = test_printer(pc, session_on(), PrintersTestInput{cut80});
  ASSERT_TRUE(image.ok()) << image.error();
  // In image mode the stream resets, aligns left and opens a GS v 0 raster. Its width field 0x48
  // 0x00 is low byte first: 72 bytes per row, at 8 dots a byte 576 dots for the 80mm paper.
  EXPECT_TRUE(starts_with(executed_bytes(*image), Bytes{0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x48, 0x00}));
  // All three pages were for T1's own printers, so nothing was left for delivery.
  EXPECT_TRUE(pc.delivery.pending.empty());
}

// Follows one test page through the three outcomes a printer can have: shown in the caller's
// dialog, refused while its terminal is offline, and queued once that terminal is connected.
TEST_F(PrintTargets, TestPageForTheDialogAndForOtherTerminals) {
  const std::string dialog = add("Dialogo", "T1", {print::SystemDialogConnection{}});
  const std::string remote = add("Remota", "T2", {print::TcpPrinterConnection{"h", 9100}});
  auto pc = printing();
  auto shown = test_printer(pc, session_on(), PrintersTestInput{dialog});
  ASSERT_TRUE(shown.ok()) << shown.error();
  const auto& html = std::get<print::DialogPrintCommand>(std::get<print::ExecutePrint>(shown->value).command.value).html;
  EXPECT_NE(html.find("PRUEBA DE IMPRESION"), std::string::npos);

  auto offline = test_printer(pc, session_on(), PrintersTestInput{remote});
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().code.code, "REMOTE_PRINT_TARGET_UNAVAILABLE");
  EXPECT_EQ(offline.error().message, "远程打印终端不可用，请重试");

  // Connecting T2 is the only change between the refused call and the queued one; the callback
  // accepts whatever it is given.
  connect_print_terminal(hub, "T2", "c", [](std::string) { return true; });
  auto queued = test_printer(pc, session_on(), PrintersTestInput{remote});
  ASSERT_TRUE(queued.ok()) << queued.error();
  EXPECT_TRUE(std::holds_alternative<print::QueuedPrint>(queued->value));
  // One entry after two calls also shows that the refused attempt left nothing pending.
  ASSERT_EQ(pc.delivery.pending.size(), 1u);
  EXPECT_EQ(pc.delivery.pending[0].terminal_id, "T2");
  EXPECT_EQ(queued_print_task_count(hub, "T2"), 0u);  // only after the commit

  // Writes the settings text directly because a save refuses paper that is not a roll width. The
  // statement has no WHERE, so it changes both printers; the dialog printer then shows that the
  // paper is parsed even where no device bytes are made.
  shop.exec("UPDATE printer_settings SET settings = '{\"paper_size\":\"A4\",\"is_cut_enabled\":true}'");
  auto bad_paper = test_printer(pc, session_on(), PrintersTestInput{dialog});
  ASSERT_FALSE(bad_paper.ok());
  EXPECT_EQ(bad_paper.error().code.code, "PRINT_DEVICE_FAILED");
  EXPECT_EQ(bad_paper.error().detail, "thermal paper_size is invalid");
}

// The printer stays the same and only the template changes, so each difference in the bytes comes
// from the template name.
TEST_F(PrintTargets, CashDrawerPulsesPerTemplate) {
  const std::string receipt = add("Caja", "T1", {print::TcpPrinterConnection{"h", 9100}});
  shop.exec(set_terminal_setting("T1", "receipt_printer_id", receipt));
  struct Case {
    const char* drawer;
    std::string base64;  // "" refused
  };
  // Names must match exactly: "bell" is accepted, but a trailing blank or capitals make it
  // invalid, with no trimming or case folding.
  const Case cases[] = {
      {"escpos_p0_19_fa", "G3AAGfo="}, {"bell", "Bw=="}, {"dle_dc4_p1_20", "EBQBASA="},
      {"escpos_p1_7f_7f", "G3ABf38="}, {"bell ", ""}, {"BELL", ""},
  };
  auto pc = printing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawer);
    shop.exec(set_terminal_setting("T1", "cash_drawer_template", c.drawer));
    auto opened = open_cash_drawer(pc, session_on(), {});
    if (c.base64.empty()) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().code.code, "RUNTIME_STATE_INVALID");
      EXPECT_EQ(opened.error().detail, "cash drawer template is invalid");
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Compares the whole JSON text, so the key order and the connection sent along with the bytes
    // are checked too.
    EXPECT_EQ(print::print_execution_json(*opened),
              R"({"status":"execute","command":{"command_type":"raw","bytes_base64":")" + c.base64 +
                  R"(","connection":{"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":9100}}})");
  }
}

// T1 prints through T2, and both have a template, so the test can tell which terminal supplies
// what.
TEST_F(PrintTargets, CashDrawerUsesThePrintTerminalsPrinterAndTheCallersTemplate) {
  const std::string p_printer = add("Caja P", "T2", {print::TcpPrinterConnection{"p", 9100}});
  const std::string dialog = add("Dialogo", "T1", {print::SystemDialogConnection{}});
  shop.exec(set_terminal_setting("T1", "default_print_terminal", "T2") +
            set_terminal_setting("T2", "receipt_printer_id", p_printer) +
            set_terminal_setting("T1", "cash_drawer_template", "bell") +
            set_terminal_setting("T2", "cash_drawer_template", "escpos_p1_19_fa"));
  connect_print_terminal(hub, "T2", "c", [](std::string) { return true; });
  auto pc = printing();
  auto queued = open_cash_drawer(pc, session_on(), {});
  ASSERT_TRUE(queued.ok()) << queued.error();
  ASSERT_EQ(pc.delivery.pending.size(), 1u);
  const auto& raw = std::get<print::RawPrintCommand>(pc.delivery.pending[0].command.value);
  // These are the bytes of T1's "bell", not of T2's template, while the host "p" below comes from
  // T2's receipt printer.
  EXPECT_EQ(raw.bytes_base64, "Bw==");
  EXPECT_EQ(std::get<print::TcpPrinterConnection>(raw.connection.value).printer_connection_host, "p");

  // An empty default_print_terminal falls back to the caller, so T1's own receipt printer is used
  // from here on.
  shop.exec(set_terminal_setting("T1", "default_print_terminal", "") +
            set_terminal_setting("T1", "receipt_printer_id", dialog));
  auto refused = open_cash_drawer(pc, session_on(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "system dialogs do not accept raw device commands");
  shop.exec(set_terminal_setting("T1", "receipt_printer_id", ""));
  refused = open_cash_drawer(pc, session_on(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "PRINTER_NOT_SELECTED");
}

// Printed text must not be able to start a device command, such as a drawer pulse hidden in a
// customer's name.
TEST_F(PrintTargets, DeviceCommandsInPrintedTextsPrintAsQuestionMarks) {
  print::ThermalDocument doc;
  doc.paper_size = print::ThermalPaperSize::Mm80;
  // The length 8 is given because the text contains a zero byte, at which a plain C string would
  // end after five characters.
  print::push_thermal_text(doc, std::string("Ana\x1B\x70\x00\x19\xFA", 8), print::ThermalTextAlign::Left, 0,
                           print::ThermalTextSize::Normal);
  auto bytes = render_thermal_escpos(doc, print::ReceiptPrintMode::Text, false);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // Each byte that cannot be printed becomes one question mark and the rest stays: 1B, 00, 19 and
  // FA are replaced, while 70 is the letter p.
  EXPECT_TRUE(holds(*bytes, "Ana?p???"));
  EXPECT_FALSE(holds(*bytes, std::string_view("\x1B\x70", 2)));
}

}  // namespace
}  // namespace velmora::printing

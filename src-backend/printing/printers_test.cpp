/*
 * Exercises saving, listing and deleting printers against an in-memory shop database filled from a
 * seed script. Printers mostly enter as request JSON that is decoded and passed to save_printer,
 * while terminal settings are written straight into their table. Results are checked both in the
 * returned records and by reading the tables back with SQL, so a test sees the answer and what was
 * stored.
 */
#include "printing/printers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/printer_save.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::printing {
namespace {

using namespace testing;

class Printers : public ::testing::Test {
 protected:
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, kPrintingSeedSql};
  // Made from `shop`, so it has to be declared after it. The test framework builds a new fixture
  // for each test, which therefore starts from the seed alone.
  crud::CrudContext ctx = shop.context(centro());

  // `on` is the terminal that sends the request, apart from the execution_terminal_id inside the
  // body; the system printer rules depend on the two differing. A body that doesn't decode throws,
  // so a returned error comes from save_printer itself.
  Result<PrinterDetails> save(const std::string& body, const std::string& on = "T1") {
    auto decoded = json::decode_text<PrinterBody>(body);
    if (!decoded) throw std::runtime_error(decoded.error());
    return save_printer(ctx, session_on(on), *decoded);
  }
  // For setup steps that must succeed: a refusal throws and ends the test instead of yielding an
  // unusable id.
  std::string saved_id(const std::string& body, const std::string& on = "T1") {
    auto saved = save(body, on);
    if (!saved) throw std::runtime_error(app_error_display(saved.error()));
    return saved->printer_id;
  }
  // `id` is spliced in as raw JSON: null asks for a new printer, while an existing id must bring
  // its own quotes. The host is padded with spaces, so these saves also depend on trimming.
  static std::string tcp(const std::string& name, const std::string& terminal, int port = 9100,
                         const std::string& id = "null", const std::string& paper = "80mm") {
    return R"({"printer_id":)" + id + R"(,"name":")" + name + R"(","execution_terminal_id":")" + terminal +
           R"(","connection":{"printer_connection_type":"tcp","printer_connection_host":" 10.0.0.9 ",)"
           R"("printer_connection_port":)" + std::to_string(port) + R"(},"settings":{"paper_size":")" + paper +
           R"(","is_cut_enabled":true}})";
  }
  static std::string system(const std::string& name, const std::string& terminal, const std::string& device,
                            const std::string& id = "null") {
    return R"({"printer_id":)" + id + R"(,"name":")" + name + R"(","execution_terminal_id":")" + terminal +
           R"(","connection":{"printer_connection_type":"system","printer_name":")" + device +
           R"("},"settings":{"paper_size":"58mm","is_cut_enabled":false}})";
  }
  std::string setting(const std::string& terminal, const std::string& key) {
    return shop.one("SELECT value FROM terminal_settings WHERE location_name = 'Centro' AND terminal_id = '" + terminal +
                    "' AND key = '" + key + "'");
  }
};

TEST_F(Printers, SaveTrimsAndStoresANewPrinterWithItsSettings) {
  // Name, paper size and host all carry stray spaces, and the checks below expect each without
  // them.
  auto saved = save(tcp("  Caja ", "T1", 9100, "null", " 80mm"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_THAT(saved->printer_id, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(saved->name, "Caja");
  EXPECT_TRUE(saved->usages.empty());
  EXPECT_FALSE(saved->prints_labels);
  EXPECT_EQ(saved->settings.paper_size, "80mm");
  // Compared as text, so the order of the keys and the lack of spaces in the stored JSON count
  // too.
  EXPECT_EQ(shop.one("SELECT connection FROM printers"),
            R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100})");
  EXPECT_EQ(shop.one("SELECT settings FROM printer_settings"), R"({"paper_size":"80mm","is_cut_enabled":true})");

  // Saving the answer again updates the same printer.
  auto again = save(tcp("Caja 2", "T1", 9100, "\"" + saved->printer_id + "\""));
  ASSERT_TRUE(again.ok()) << again.error();
  // Count and name are read as one string: "1Caja 2" is one row named "Caja 2". Had the second
  // save inserted a row, the text would start with 2.
  EXPECT_EQ(shop.one("SELECT count(*) || name FROM printers"), "1Caja 2");
}

TEST_F(Printers, SaveRefusals) {
  const std::string existing = saved_id(tcp("Caja", "T1"));
  const std::string system_of_t2 = saved_id(system("Dialogo", "T2", "POS-80"), "T2");
  // Made through a context of its own, because the printer has to belong to a location that `ctx`
  // doesn't work in. Its id exists, yet must be refused like an unknown one.
  const std::string norte = [&] {
    auto norte_ctx = shop.context(TerminalContext{"B12345678", "laundry", "Norte", "T3"});
    auto made = save_new_printer(norte_ctx, "Norte", NewPrinter{"N", "T3", {print::TcpPrinterConnection{"h", 1}}});
    return *made;
  }();
  struct Case {
    const char* name;
    std::string body;
    std::string on;
    std::string code;  // "" accepted
    std::string message = {};
  };
  // The cases share one database and run in order, so accepted ones leave their printers behind.
  // Refused tcp cases use ports of their own where a clash with "Caja" on port 9100 could hide the
  // expected error, and the last case moves "Caja" to T2 on port 9200 because T2 already holds
  // 9100 from the second case. For system printers, T1 may rename the one on T2 while its terminal
  // and device stay the same; changing either takes a request from the terminal that is to execute
  // it.
  const Case cases[] = {
      {"same connection on the same terminal", tcp("Otra", "T1"), "T1", "ALREADY_EXISTS",
       "printer connection already exists"},
      {"same connection on another terminal", tcp("Otra", "T2"), "T1", ""},
      {"port 0", tcp("P", "T1", 0), "T1", "INVALID_INPUT", "printer host and valid port are required"},
      {"port 65535", tcp("P", "T1", 65535), "T1", ""},
      {"blank name", tcp("   ", "T1", 9101), "T1", "INVALID_INPUT", "printer name is required"},
      {"blank system name", system("S", "T1", "  "), "T1", "INVALID_INPUT", "printer name is required"},
      {"paper without unit", tcp("P", "T1", 9102, "null", "80"), "T1", "INVALID_INPUT", "thermal paper_size is invalid"},
      {"terminal of another location", tcp("P", "T3", 9103), "T1", "NOT_FOUND", "execution terminal does not exist"},
      {"unknown id", tcp("P", "T1", 9104, "\"nope\""), "T1", "NOT_FOUND", "printer does not exist"},
      {"id of another location", tcp("P", "T1", 9105, "\"" + norte + "\""), "T1", "NOT_FOUND",
       "printer does not exist"},
      {"system printer of another terminal", system("S", "T2", "POS-58"), "T1", "INVALID_INPUT",
       "configure a system printer on its execution terminal"},
      {"system printer on its terminal", system("S", "T2", "POS-58"), "T2", ""},
      {"renaming another terminal's system printer", system("Nuevo", "T2", "POS-80", "\"" + system_of_t2 + "\""), "T1",
       ""},
      {"re-pointing it", system("Nuevo", "T2", "POS-81", "\"" + system_of_t2 + "\""), "T1", "INVALID_INPUT",
       "configure a system printer on its execution terminal"},
      {"moving it", system("Nuevo", "T1", "POS-80", "\"" + system_of_t2 + "\""), "T2", "INVALID_INPUT",
       "configure a system printer on its execution terminal"},
      {"tcp printer of another terminal", tcp("Red", "T2", 9200, "\"" + existing + "\""), "T1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save(c.body, c.on);
    if (c.code.empty()) {
      EXPECT_TRUE(saved.ok()) << saved.error();
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().code.code, c.code);
      EXPECT_EQ(saved.error().message, c.message);
    }
  }
}

TEST_F(Printers, ListOrdersByteWiseWithUsagesByTerminalThenKey) {
  auto empty = list_printers(ctx, session_on(), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Saved as b, A, a, so the expected A, a, b can't come from insertion order. By bytes, capital A
  // (65) precedes a (97) and b (98).
  const std::string b = saved_id(system("b", "T1", "B"));
  saved_id(system("A", "T1", "A"));
  saved_id(system("a", "T1", "a"));
  // T2 is written first and the label key last, the reverse of the expected order, so the result
  // depends on sorting by terminal and then key.
  shop.exec(set_terminal_setting("T2", "receipt_printer_id", b) + set_terminal_setting("T1", "receipt_printer_id", b) +
            set_terminal_setting("T1", "label_printer_id", b));
  auto listed = list_printers(ctx, session_on(), {});
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "A");
  EXPECT_EQ((*listed)[1].name, "a");
  const auto& used = (*listed)[2];
  EXPECT_EQ(used.name, "b");
  EXPECT_TRUE(used.prints_labels);
  std::vector<std::string> usages;
  for (const auto& u : used.usages) usages.push_back(u.terminal_id + "/" + u.terminal_name + "/" + u.setting_key);
  EXPECT_EQ(usages, (std::vector<std::string>{"T1/Caja 1/label_printer_id", "T1/Caja 1/receipt_printer_id",
                                              "T2/Caja 2/receipt_printer_id"}));
}

TEST_F(Printers, ATcpSaveClearsLabelUsesAndDeleteClearsEveryUse) {
  const std::string id = saved_id(system("Etiquetas", "T1", "LBL"));
  shop.exec(set_terminal_setting("T1", "label_printer_id", id) + set_terminal_setting("T2", "label_printer_id", id) +
            set_terminal_setting("T2", "invoice_printer_id", id));
  // Keeps the id and swaps the system connection for tcp, which can't print labels.
  auto changed = save(tcp("Etiquetas", "T1", 9100, "\"" + id + "\""));
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_FALSE(changed->prints_labels);
  // Of three uses, the two label ones are gone, at T2 as well as at the saving terminal T1. The
  // invoice use stays because it doesn't need a label printer.
  ASSERT_EQ(changed->usages.size(), 1u);
  EXPECT_EQ(changed->usages[0].setting_key, "invoice_printer_id");
  EXPECT_EQ(setting("T1", "label_printer_id"), "");

  auto deleted = delete_printer(ctx, session_on(), PrintersDeleteInput{id});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(json::write_sorted(json::encode(*deleted)), R"({"printer_id":")" + id + R"("})");
  EXPECT_EQ(setting("T2", "invoice_printer_id"), "");
  // The settings row goes with its printer, though delete_printer names just the printers table.
  EXPECT_EQ(shop.one("SELECT count(*) FROM printer_settings"), "0");
  // The id no longer matches a row, so repeating the delete is an error and not a silent success.
  auto again = delete_printer(ctx, session_on(), PrintersDeleteInput{id});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "NOT_FOUND");
}

TEST_F(Printers, DeletingATerminalTakesItsPrintersAndThePrintSettingsNamingIt) {
  // Saved from D itself, as a system printer has to be configured on the terminal that executes
  // it.
  const std::string on_d = saved_id(system("D", "D", "POS"), "D");
  const std::string on_t1 = saved_id(tcp("Caja", "T1"));
  // T1 prints receipts and labels through D; T2 its invoices through D; T3... is elsewhere.
  shop.exec(set_terminal_setting("T1", "default_print_terminal", "D") +
            set_terminal_setting("T1", "receipt_printer_id", on_t1) +
            set_terminal_setting("T1", "label_printer_id", on_t1) +
            set_terminal_setting("T1", "invoice_printer_id", on_t1) +
            set_terminal_setting("T2", "invoice_print_terminal", "D") +
            set_terminal_setting("T2", "invoice_printer_id", on_t1) +
            set_terminal_setting("T2", "receipt_printer_id", on_d));
  auto row = rows::get_terminals_row(ctx, rows::terminals_Key{"Centro", "D"});
  // Two checks: the query succeeded, and it found a row.
  ASSERT_TRUE(row.ok() && *row);
  ASSERT_TRUE(delete_printers_of_terminal(ctx, **row).ok());

  EXPECT_EQ(shop.one("SELECT group_concat(name) FROM printers"), "Caja");
  EXPECT_EQ(setting("T1", "default_print_terminal"), "");
  EXPECT_EQ(setting("T1", "receipt_printer_id"), "");
  EXPECT_EQ(setting("T1", "label_printer_id"), "");
  // Kept: T1 sent receipts and labels through D, but not invoices, and the printer named here
  // still exists.
  EXPECT_EQ(setting("T1", "invoice_printer_id"), on_t1);
  EXPECT_EQ(setting("T2", "invoice_print_terminal"), "");
  // Blanked although its printer survives, because T2 printed invoices through D and the printer
  // choice goes with that setting.
  EXPECT_EQ(setting("T2", "invoice_printer_id"), "");
  EXPECT_EQ(setting("T2", "receipt_printer_id"), "");  // named D's printer
}

TEST_F(Printers, StoredTextsThatDoNotReadAreDatabaseFailures) {
  const std::string id = saved_id(tcp("Caja", "T1"));
  // Valid JSON that lacks is_cut_enabled, so it is the decoding into PrinterSettings that fails.
  shop.exec("UPDATE printer_settings SET settings = '{\"paper_size\":\"80mm\"}'");
  auto listed = list_printers(ctx, session_on(), {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  // The second way to fail: the printer stays but its settings row is gone. The explanation is
  // read from the error's `detail`, not its `message`.
  shop.exec("DELETE FROM printer_settings");
  listed = list_printers(ctx, session_on(), {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().detail, "printer settings are missing");
}

}  // namespace
}  // namespace velmora::printing

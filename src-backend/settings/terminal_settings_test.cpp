/*
 * Checks terminal settings from JSON decoding down to the stored rows, on a database with one
 * calling terminal and a second location. Most cases send a body through the real decoder and
 * update, then compare the stored text or a snapshot taken before the call, which shows that
 * refusals write nothing. Rows are also changed by direct SQL to reach states that the update
 * would refuse, such as unparsable values or a card terminal switched on without its data. The
 * copy tests add further terminals to act as sources.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result_test_support.hpp"
#include "base/json_writer.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/shop_test_support.hpp"
#include "settings/card_terminal_settings.hpp"
#include "settings/locations.hpp"
#include "settings/settings_test_support.hpp"
#include "settings/terminal_settings.hpp"
#include "settings/terminals.hpp"

namespace velmora::settings {
namespace {

using velmora::testing::ShopDb;
using test_support::expect_error;

// Checks code and detail together, because stored-state failures share one code and differ only in
// the detail. The template lets it serve results with and without a value.
template <class T>
void expect_broken_state(const Result<T>& result, std::string_view detail) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(result.error().detail.value_or(""), detail);
}

// A body that does not decode is reported with its text and replaced by an empty one, so the test
// fails without reading a missing value.
TerminalSettingsBody body_of(std::string_view json_text) {
  auto body = json::decode_text<TerminalSettingsBody>(json_text);
  EXPECT_TRUE(body.ok()) << json_text << ": " << (body.ok() ? "" : body.error());
  return body.ok() ? *body : TerminalSettingsBody{};
}

class TerminalSettingsTest : public ::testing::Test {
 protected:
  // Must stay above ctx: members are built in declaration order, and ctx is made from shop.
  ShopDb shop;
  crud::CrudContext ctx = shop.context("B12345678", "Centro", "host-1");
  // Has to name the same tenant, location and terminal as ctx, because the calls under test take
  // both.
  db::TerminalContext host{"B12345678", "laundry", "Centro", "host-1"};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::add_host_terminal(ctx));
    ASSERT_TRUE(create_store_location(ctx, {"Norte", {}}).ok());
    // Gives host-1 its rows. Without them a read fails as missing, and store() would have nothing
    // to update.
    ASSERT_TRUE(preferences::seed_terminal_setting_defaults(ctx, "Centro", "host-1").ok());
  }

  // Returns the new terminal's id, or an empty text after a reported failure. The terminal can be
  // copied from at once, since creating it also gives it settings rows.
  std::string make_terminal(std::string location = "Centro", bool active = true) {
    TerminalsCreateInput in{"Caja", std::move(location), {active}, {}};
    auto made = create_terminal(ctx, in);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : app_error_display(made.error()));
    return made.ok() ? made->terminal_id : "";
  }

  // Reads the raw text in the row, so a test sees what was stored rather than how it is parsed.
  std::string stored(std::string_view key, std::string_view terminal = "host-1") {
    return shop.one("SELECT value FROM terminal_settings WHERE terminal_id='" + std::string(terminal) + "' AND key='" +
                    std::string(key) + "'");
  }
  // Bypasses validation, which lets a test plant "blue" as a theme. It is a plain UPDATE: a
  // terminal or key without a row is left without one, and no failure is reported.
  void store(std::string_view key, std::string_view value, std::string_view terminal = "host-1") {
    velmora::testing::exec_sql(shop.db, "UPDATE terminal_settings SET value='" + std::string(value) +
                                                "' WHERE terminal_id='" + std::string(terminal) + "' AND key='" +
                                                std::string(key) + "'");
  }
  // Every terminal setting and printer row, for "nothing was written".
  std::string snapshot() {
    // The inner ordering makes equal states give equal texts, in the form terminal.key=value
    // joined by "|". Printers are only counted, so an added row shows but a changed one does not.
    return shop.one("SELECT group_concat(terminal_id || '.' || key || '=' || value, '|') FROM "
                    "(SELECT * FROM terminal_settings ORDER BY terminal_id, key)") +
           "#" + shop.one("SELECT COUNT(*) FROM printers");
  }
  // The printer runs on host-1 in Centro and on norte_terminal elsewhere, so a test must set
  // norte_terminal before adding a printer in Norte.
  void add_printer(std::string id, std::string location, std::string connection) {
    velmora::testing::exec_sql(
        shop.db, "INSERT INTO printers (printer_id, tax_id, store_type, location_name, name, execution_terminal_id, "
                 "connection) VALUES ('" + id + "', 'B12345678', 'laundry', '" + location + "', 'P " + id + "', '" +
                     (location == "Centro" ? std::string("host-1") : norte_terminal) + "', '" + connection + "')");
    velmora::testing::exec_sql(shop.db, "INSERT INTO printer_settings (printer_id, settings) VALUES ('" + id +
                                                "', '{\"paper_size\":\"80mm\",\"is_cut_enabled\":true}')");
  }
  // A decoding failure is reported by body_of and then acts as an empty body; refusals expected
  // from the decoder are tested on the decoder itself.
  Result<void> update(std::string_view json_text) {
    return update_terminal_settings(ctx, host, body_of(json_text));
  }

  std::string norte_terminal;
};

// Needs no fixture, because decoding does not touch the database.
TEST(TerminalSettingsBodyDecoding, MembersArePatchTextsAndPrinterChoices) {
  auto ok = [](std::string_view text) { return json::decode_text<TerminalSettingsBody>(text).ok(); };
  auto body = json::decode_text<TerminalSettingsBody>(
      R"({"ui_theme":"yellow","header_text":"","language":null,"cash_drawer_open_on_checkout_methods":[],)"
      R"("receipt_printer":{"type":"none"},"label_printer":{"printer_name":"Zebra","type":"system"}})");
  ASSERT_TRUE(body.ok()) << body.error();
  // The decoder accepts "yellow" as any string; the allowed set is checked later by the update.
  EXPECT_EQ(body->ui_theme->value, std::optional<std::string>("yellow"));
  // An empty text is a value to store, while null and an absent member both leave the value unset.
  EXPECT_EQ(body->header_text->value, std::optional<std::string>(""));
  EXPECT_FALSE(body->language->value);
  EXPECT_TRUE(body->cash_drawer_open_on_checkout_methods->value->empty());
  EXPECT_TRUE(std::holds_alternative<printing::NoPrinterChoice>(body->receipt_printer->value->value));
  EXPECT_EQ(std::get<printing::SystemPrinterChoice>(body->label_printer->value->value).printer_name, "Zebra");
  EXPECT_FALSE(body->invoice_printer->value);

  // An array fills members by position and may stop early, so the members after home_columns stay
  // unset.
  auto array = json::decode_text<TerminalSettingsBody>(R"(["5"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->home_columns->value, std::optional<std::string>("5"));
  EXPECT_FALSE(array->ui_theme->value);
  // Builds 44 nulls for the text and list members. The next null is receipt_printer and the object
  // after it lands on invoice_printer, which shows that printer choices are reached by position
  // too.
  std::string late = "[";
  for (int i = 0; i < 44; ++i) late += "null,";
  EXPECT_TRUE(ok(late + R"(null,{"type":"none"}])"));
  EXPECT_FALSE(ok(late + R"(null,null,null,null])"));  // 48 elements
  EXPECT_TRUE(ok("{}"));
  EXPECT_TRUE(ok("[]"));
  // A choice without members ignores what stands beside its tag.
  EXPECT_TRUE(ok(R"({"receipt_printer":{"type":"none","printer_id":"a"}})"));

  // Covers wrong JSON types, an unknown key, a key in the wrong case, a repeated key even when its
  // first value is null, a printer choice without its id or with a foreign member, and the signing
  // key, which has its own action.
  for (std::string_view refused :
       {R"({"home_columns":4})", R"({"touch_keyboard_enabled":true})", R"({"receipt_printer_id":""})",
        R"({"UI_THEME":"white"})", R"({"ui_theme":null,"ui_theme":"white"})",
        R"({"cash_drawer_open_on_checkout_methods":["cash",1]})", R"({"receipt_printer":{"type":"printer"}})",
        R"({"receipt_printer":{"type":"printer","printer_id":"a","printer_name":"b"}})",
        R"({"redsys_tpvpc_signing_key":"k"})"}) {
    EXPECT_FALSE(ok(refused)) << refused;
  }
}

TEST_F(TerminalSettingsTest, ReadAnswersTheDefaultsAsTypedValues) {
  auto read = read_terminal_settings(ctx, host);
  ASSERT_TRUE(read.ok()) << app_error_display(read.error());
  auto encoded = json::encode(*read);
  ASSERT_TRUE(encoded.is_object());
  // The 44 text and list settings, three printer ids and the signing key flag make 48.
  EXPECT_EQ(encoded.as_object().size(), 48u);
  EXPECT_FALSE(encoded.as_object().contains("redsys_tpvpc_signing_key"));
  // Sorted output has a fixed form, so each setting can be searched for as one key and value pair.
  const std::string text = json::write_sorted(encoded);
  // Settings that mean yes or no are answered as the texts "true" and "false"; the signing key
  // flag is a real JSON boolean.
  for (std::string_view part :
       {R"("card_terminal":"off")", R"("redsys_tpvpc_protocol_version":"")", R"("redsys_tpvpc_signing_key_saved":false)",
        R"("cash_drawer_open_on_checkout_methods":["cash"])", R"("touch_keyboard_enabled":"true")",
        R"("customer_display_baud_rate":"9600")", R"("button_base_height":"44")", R"("paper_size":"80mm")",
        R"("receipt_printer_id":"")", R"("language":"cn")"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  // The map travels as JSON text inside a string, not as a nested object.
  EXPECT_TRUE(encoded.at("home_shortcut_map").is_string());
}

TEST_F(TerminalSettingsTest, ReadRefusesMissingAndUnparsableRows) {
  // The same key is first given an unknown value and then removed, to show that the two states
  // give different details.
  store("ui_theme", "blue");
  expect_broken_state(read_terminal_settings(ctx, host), "blue is not a setting choice");
  velmora::testing::exec_sql(shop.db, "DELETE FROM terminal_settings WHERE key='ui_theme'");
  expect_broken_state(read_terminal_settings(ctx, host), "ui_theme is required");
}

TEST_F(TerminalSettingsTest, SigningKeySavedMeansAtLeastOneByte) {
  // A single space counts as a key because the value is not trimmed before the test for emptiness.
  store("redsys_tpvpc_signing_key", " ");
  EXPECT_TRUE(read_terminal_settings(ctx, host)->redsys_tpvpc_signing_key_saved);
  // Clearing is accepted here because the card terminal is off by default.
  ASSERT_TRUE(update_card_terminal_signing_key(ctx, host, {""}).ok());
  EXPECT_FALSE(read_terminal_settings(ctx, host)->redsys_tpvpc_signing_key_saved);
  EXPECT_EQ(stored("redsys_tpvpc_signing_key"), "");
  // The refused key must leave the empty value from the step above in place.
  expect_error(update_card_terminal_signing_key(ctx, host, {std::string(50'000, 'k')}),
               "INVALID_INPUT", "signing_key is too long");
  EXPECT_EQ(stored("redsys_tpvpc_signing_key"), "");
}

TEST_F(TerminalSettingsTest, UpdateRefusesWithTheOwnersMessages) {
  // One message covers wrong order, repeats and unknown names.
  const std::string ordered = "cash_drawer_open_on_checkout_methods must be an ordered set of cash and card";
  struct Case {
    std::string_view body;
    std::string message;
  };
  // The pairs probe the edges: "0" and "21" for home_columns, "0" and "100" for the card terminal
  // number, and eight digits for the merchant code. Spaces that some owners trim are refused by
  // others, as " A4" and " 6.1" show.
  const std::vector<Case> cases{
      {R"({"home_columns":"21"})", "home_columns is invalid"},
      {R"({"home_columns":"0"})", "home_columns is invalid"},
      {R"({"ui_theme":"blue"})", "ui_theme is invalid"},
      {R"({"paper_size":"A4"})", "paper_size is invalid"},
      {R"({"invoice_paper_size":" A4"})", "invoice_paper_size is invalid"},
      {R"({"invoice_paper_size":"a4"})", "invoice_paper_size is invalid"},
      {R"({"redsys_tpvpc_terminal":"0"})", "redsys_tpvpc_terminal is invalid"},
      {R"({"redsys_tpvpc_terminal":"100"})", "redsys_tpvpc_terminal is invalid"},
      {R"({"redsys_tpvpc_terminal":"12a"})", "redsys_tpvpc_terminal is invalid"},
      {R"({"redsys_tpvpc_merchant_code":"12345678"})", "redsys_tpvpc_merchant_code is invalid"},
      {R"({"redsys_tpvpc_protocol_version":" 6.1"})", "redsys_tpvpc_protocol_version is invalid"},
      {R"({"customer_display_language":"en"})", "language is invalid"},
      {R"({"language":"it"})", "language is invalid"},
      {R"({"touch_keyboard_enabled":"yes"})", "touch_keyboard_enabled is invalid"},
      {R"({"cash_drawer_template":"BELL"})", "cash_drawer_template is invalid"},
      {R"({"cash_drawer_open_on_checkout_methods":["card","cash"]})", ordered},
      {R"({"cash_drawer_open_on_checkout_methods":["cash","cash"]})", ordered},
      {R"({"cash_drawer_open_on_checkout_methods":["Cash"]})", ordered},
      // The first bad member in declaration order, not in body order.
      {R"({"ui_theme":"blue","home_columns":"99"})", "home_columns is invalid"},
      // A blank system printer name comes before every other member.
      {R"({"home_columns":"99","label_printer":{"type":"system","printer_name":"  "}})", "printer name is required"},
  };
  // Taken once for the whole table, so a write by one case would also show in the cases after it.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    expect_error(update(c.body), "INVALID_INPUT", c.message);
    EXPECT_EQ(snapshot(), before) << c.body;
  }
}

TEST_F(TerminalSettingsTest, UpdateStoresTheNormalisedTexts) {
  struct Case {
    std::string_view body;
    std::string_view key;
    std::string_view stored;
  };
  // The cases run on one database in turn and build on each other. The card terminal stays off
  // throughout, which is why its values may be emptied.
  const std::vector<Case> cases{
      {R"({"ui_theme":" White "})", "ui_theme", "white"},
      {R"({"paper_size":" 80mm "})", "paper_size", "80mm"},
      {R"({"home_columns":"+4"})", "home_columns", "+4"},
      {R"({"redsys_tpvpc_terminal":"007"})", "redsys_tpvpc_terminal", "7"},
      {R"({"redsys_tpvpc_terminal":""})", "redsys_tpvpc_terminal", ""},
      {R"({"redsys_tpvpc_merchant_code":" 123456789 "})", "redsys_tpvpc_merchant_code", "123456789"},
      {R"({"redsys_tpvpc_protocol_version":""})", "redsys_tpvpc_protocol_version", ""},
      {R"({"invoice_paper_size":"A4"})", "invoice_paper_size", "A4"},
      {R"({"cash_drawer_open_on_checkout_methods":[]})", "cash_drawer_open_on_checkout_methods", "[]"},
      {R"({"cash_drawer_open_on_checkout_methods":["cash","card"]})", "cash_drawer_open_on_checkout_methods",
       R"(["cash","card"])"},
      {R"({"card_terminal":"OFF"})", "card_terminal", "off"},
      {R"({"header_text":"  Hola\n"})", "header_text", "  Hola\n"},
      {R"({"customer_display_language":" ES"})", "customer_display_language", "es"},
  };
  for (const auto& c : cases) {
    auto done = update(c.body);
    ASSERT_TRUE(done.ok()) << c.body << ": " << app_error_display(done.error());
    EXPECT_EQ(stored(c.key), c.stored) << c.body;
  }
  // After the whole table has been applied, the stored texts must still parse into the typed
  // reply.
  EXPECT_TRUE(read_terminal_settings(ctx, host).ok());
}

TEST_F(TerminalSettingsTest, EmptyBodyAndNullMembersWriteNothing) {
  const std::string before = snapshot();
  ASSERT_TRUE(update("{}").ok());
  // Null leaves the stored printer alone; clearing it takes the choice "none".
  ASSERT_TRUE(update(R"({"ui_theme":null,"receipt_printer":null})").ok());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TerminalSettingsTest, PrinterChoicesResolveToPrinterIds) {
  // Set before add_printer is called for Norte, which uses it as the executing terminal.
  norte_terminal = make_terminal("Norte");
  add_printer("net-1", "Centro", R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100})");
  add_printer("dialog-1", "Centro", R"({"printer_connection_type":"system_dialog"})");
  add_printer("far-1", "Norte", R"({"printer_connection_type":"system_dialog"})");

  // Labels accept the dialog printer here, while the tcp printer is refused for them further down.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"printer","printer_id":"net-1"},)"
                     R"("label_printer":{"type":"printer","printer_id":"dialog-1"}})").ok());
  EXPECT_EQ(stored("receipt_printer_id"), "net-1");
  EXPECT_EQ(stored("label_printer_id"), "dialog-1");
  // "none" is stored as an empty id, so the row stays and a later read still works.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"none"}})").ok());
  EXPECT_EQ(stored("receipt_printer_id"), "");

  const std::string before = snapshot();
  expect_error(update(R"({"label_printer":{"type":"printer","printer_id":"net-1"}})"), "INVALID_INPUT",
               "garment labels need a system printer or the print dialog");
  // The printer exists but belongs to Norte, and is answered just like an unknown id.
  expect_error(update(R"({"invoice_printer":{"type":"printer","printer_id":"far-1"}})"), "NOT_FOUND",
               "selected printer does not exist");
  // A refused choice leaves no printer saved for another choice of the body.
  expect_error(update(R"({"receipt_printer":{"type":"system","printer_name":"EPSON"},)"
                      R"("invoice_printer":{"type":"printer","printer_id":"missing"}})"),
               "NOT_FOUND", "selected printer does not exist");
  EXPECT_EQ(snapshot(), before);

  // Both names are "EPSON TM" once trimmed, so the first choice creates the printer and the second
  // must find it within the same update.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"system","printer_name":"  EPSON TM "},)"
                     R"("label_printer":{"type":"system","printer_name":"EPSON TM"}})").ok());
  const std::string made = stored("receipt_printer_id");
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(stored("label_printer_id"), made);
  // The trimmed name is stored in the connection and also serves as the printer's display name.
  EXPECT_EQ(shop.one("SELECT connection FROM printers WHERE printer_id='" + made + "'"),
            R"({"printer_connection_type":"system","printer_name":"EPSON TM"})");
  EXPECT_EQ(shop.one("SELECT execution_terminal_id || '/' || location_name || '/' || name FROM printers WHERE "
                     "printer_id='" + made + "'"),
            "host-1/Centro/EPSON TM");
  EXPECT_EQ(shop.one("SELECT settings FROM printer_settings WHERE printer_id='" + made + "'"),
            R"({"paper_size":"80mm","is_cut_enabled":true})");
  // A later update reuses the row as well. The count of 4 is the three printers added above plus
  // this one.
  ASSERT_TRUE(update(R"({"invoice_printer":{"type":"system","printer_name":"EPSON TM"}})").ok());
  EXPECT_EQ(stored("invoice_printer_id"), made);
  EXPECT_EQ(shop.one("SELECT COUNT(*) FROM printers"), "4");
}

// A damaged printer row of the terminal fails only the choices that read it:
// a saved choice reads its own row, a system choice the terminal's printers.
TEST_F(TerminalSettingsTest, PrinterChoicesReadOnlyTheRowsTheyName) {
  // The same text is expected for a bad connection and for an unreadable row.
  const std::string unavailable = "数据库暂时不可用，请重试";
  add_printer("net-1", "Centro", R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100})");
  add_printer("dialog-1", "Centro", R"({"printer_connection_type":"system_dialog"})");
  add_printer("odd-1", "Centro", R"({"printer_connection_type":"bogus"})");

  // Choosing no printer needs no printer row, so the damaged one does not matter.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"none"}})").ok());
  EXPECT_EQ(stored("receipt_printer_id"), "");
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"printer","printer_id":"net-1"},)"
                     R"("label_printer":{"type":"printer","printer_id":"dialog-1"}})").ok());
  EXPECT_EQ(stored("receipt_printer_id"), "net-1");
  EXPECT_EQ(stored("label_printer_id"), "dialog-1");
  // The damaged row has no printer name to match "EPSON", so the search passes it and a new
  // printer is made.
  ASSERT_TRUE(update(R"({"invoice_printer":{"type":"system","printer_name":"EPSON"}})").ok());
  EXPECT_EQ(stored("invoice_printer_id").size(), 32u);
  expect_error(update(R"({"label_printer":{"type":"printer","printer_id":"odd-1"}})"), "DB_RUNTIME_UNAVAILABLE",
               unavailable);
  // A damaged row the system name finds.
  add_printer("odd-2", "Centro", R"({"printer_connection_type":"bogus","printer_name":"Brother"})");
  // This time the damaged row carries the requested name, so the search finds it and fails on its
  // connection type.
  expect_error(update(R"({"receipt_printer":{"type":"system","printer_name":"Brother"}})"), "DB_RUNTIME_UNAVAILABLE",
               unavailable);
  // Finds the printer made for the invoice choice above, which proves that the search still works
  // beside two damaged rows.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"system","printer_name":"EPSON"}})").ok());
  EXPECT_EQ(stored("receipt_printer_id"), stored("invoice_printer_id"));

  // A blob in a text column: the terminal's rows no longer read.
  velmora::testing::exec_sql(shop.db, "UPDATE printers SET name = X'00' WHERE printer_id = 'odd-1'");
  // Still accepted, since "none" reads no printer and net-1 is read by its own id.
  ASSERT_TRUE(update(R"({"receipt_printer":{"type":"none"},"invoice_printer":{"type":"printer","printer_id":"net-1"}})")
                  .ok());
  EXPECT_EQ(stored("receipt_printer_id"), "");
  EXPECT_EQ(stored("invoice_printer_id"), "net-1");
  const std::string before = snapshot();
  // A search by name reads the terminal's printers as a whole, so one unreadable row now fails it,
  // even for "EPSON", which exists.
  expect_error(update(R"({"label_printer":{"type":"system","printer_name":"EPSON"}})"), "DB_RUNTIME_UNAVAILABLE",
               unavailable);
  // In the request's order, the first refusal answers.
  expect_error(update(R"({"receipt_printer":{"type":"system","printer_name":"Zebra"},)"
                      R"("invoice_printer":{"type":"printer","printer_id":"missing"}})"),
               "DB_RUNTIME_UNAVAILABLE", unavailable);
  // With the choices swapped, the missing id is met first and the failing search is not what
  // answers.
  expect_error(update(R"({"receipt_printer":{"type":"printer","printer_id":"missing"},)"
                      R"("label_printer":{"type":"system","printer_name":"Zebra"}})"),
               "NOT_FOUND", "selected printer does not exist");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TerminalSettingsTest, CardTerminalNeedsItsThreeValuesWheneverItIsOn) {
  const std::string not_configured = "the card terminal needs the merchant code, the terminal and the signing key";
  const std::string before = snapshot();
  // The new system printer in the body would add a row if printers were resolved before the card
  // terminal check; the snapshot below would show it.
  expect_error(update(R"({"card_terminal":"redsys_tpvpc","receipt_printer":{"type":"system","printer_name":"EPSON"}})"),
               "CARD_TERMINAL_NOT_CONFIGURED", not_configured);
  // The body's values count, but the signing key has its own action.
  expect_error(update(R"({"card_terminal":"redsys_tpvpc","redsys_tpvpc_merchant_code":"123456789",)"
                      R"("redsys_tpvpc_terminal":"1"})"),
               "CARD_TERMINAL_NOT_CONFIGURED", not_configured);
  EXPECT_EQ(snapshot(), before);

  // The key has to be saved first, while the card terminal is still off, because the settings
  // update cannot carry it.
  ASSERT_TRUE(update_card_terminal_signing_key(ctx, host, {"sq7HjrUOBfKmC576ILgskD5srU870gJ7"}).ok());
  ASSERT_TRUE(update(R"({"card_terminal":"redsys_tpvpc","redsys_tpvpc_merchant_code":"123456789",)"
                     R"("redsys_tpvpc_terminal":"1"})").ok());
  EXPECT_EQ(stored("card_terminal"), "redsys_tpvpc");

  // While it is on, no write may leave it incomplete, also without card_terminal in the body.
  expect_error(update(R"({"redsys_tpvpc_merchant_code":""})"), "CARD_TERMINAL_NOT_CONFIGURED", not_configured);
  expect_error(update_card_terminal_signing_key(ctx, host, {""}), "CARD_TERMINAL_NOT_CONFIGURED",
               not_configured);
  // Once the three values are filled, unrelated settings can be changed while the card terminal is
  // on.
  ASSERT_TRUE(update(R"({"ui_theme":"yellow","card_terminal_refund_enabled":"TRUE"})").ok());
  EXPECT_EQ(stored("redsys_tpvpc_merchant_code"), "123456789");

  // Switched off in the same body, the values may be emptied.
  ASSERT_TRUE(update(R"({"card_terminal":"off","redsys_tpvpc_merchant_code":""})").ok());
  // The card terminal was switched off by the update above, so the key may now be cleared.
  ASSERT_TRUE(update_card_terminal_signing_key(ctx, host, {""}).ok());

  // An incomplete stored configuration that is on refuses any write until it is completed or switched off.
  store("card_terminal", "redsys_tpvpc");
  // The state was planted by SQL, and even a change of theme is refused because the check covers
  // the stored values too.
  expect_error(update(R"({"ui_theme":"yellow"})"), "CARD_TERMINAL_NOT_CONFIGURED", not_configured);
  // Switching off in the same body is the way out, as the body's value counts before the stored
  // one.
  ASSERT_TRUE(update(R"({"card_terminal":"off","ui_theme":"yellow"})").ok());

  store("card_terminal", "redsys_tpvpc");
  velmora::testing::exec_sql(shop.db, "DELETE FROM terminal_settings WHERE key='redsys_tpvpc_terminal'");
  // A missing row is a broken state, not an unfinished configuration, so the code differs from the
  // refusals above.
  expect_broken_state(update(R"({"redsys_tpvpc_merchant_code":"123456789"})"), "redsys_tpvpc_terminal is required");
}

TEST_F(TerminalSettingsTest, CardTerminalConfigOfTheCallingTerminal) {
  auto config = read_card_terminal_config(ctx, host);
  ASSERT_TRUE(config.ok()) << app_error_display(config.error());
  // The configuration is answered even when nothing is set: required texts are empty, optional
  // ones are null.
  EXPECT_EQ(json::write_sorted(json::encode(*config)),
            R"({"merchant_code":"","port":null,"protocol_version":null,"provider":"redsys_tpvpc","signing_key":"",)"
            R"("terminal":""})");

  store("redsys_tpvpc_merchant_code", "123456789");
  store("redsys_tpvpc_terminal", "7");
  store("redsys_tpvpc_signing_key", "secret key");
  store("redsys_tpvpc_port", "COM3");
  store("redsys_tpvpc_protocol_version", "6.1");
  auto filled = read_card_terminal_config(ctx, host);
  ASSERT_TRUE(filled.ok());
  const auto& redsys = std::get<RedsysTpvpcConfig>(filled->value);
  // The reply holds the key as stored, with its inner space.
  EXPECT_EQ(redsys.signing_key, "secret key");
  EXPECT_EQ(redsys.port, std::optional<std::string>("COM3"));
  EXPECT_EQ(redsys.protocol_version, std::optional<std::string>("6.1"));

  velmora::testing::exec_sql(shop.db, "DELETE FROM terminal_settings WHERE key='redsys_tpvpc_port'");
  // Null stands for an empty stored port; a missing row is refused even though the member is
  // optional.
  expect_broken_state(read_card_terminal_config(ctx, host), "redsys_tpvpc_port is required");
}

TEST_F(TerminalSettingsTest, CopyTakesTheSharedSettingsOfAnotherTerminal) {
  const std::string source = make_terminal();
  // Mixes settings that should be copied with ones bound to a device, such as ports, printers and
  // card-terminal data, and gives them values that differ from the caller's.
  for (auto [key, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"ui_theme", "yellow"}, {"language", "es"}, {"paper_size", "58mm"}, {"header_text", "Hola"},
           {"home_shortcut_map", "{}"}, {"card_terminal", "redsys_tpvpc"}, {"redsys_tpvpc_merchant_code", "999999999"},
           {"redsys_tpvpc_signing_key", "theirs"}, {"receipt_printer_id", "p-9"}, {"default_print_terminal", "x"},
           {"customer_display_usb_port", "COM9"}, {"invoice_print_method", "system"}, {"invoice_paper_size", "A4"}}) {
    store(key, value, source);
  }
  // Gives the caller its own key, so that a copied key and an untouched one can be told apart.
  store("redsys_tpvpc_signing_key", "mine");
  // The spaces around the id check that it is trimmed before the lookup.
  auto copied = copy_terminal_settings(ctx, host, {"  " + source + " "});
  ASSERT_TRUE(copied.ok()) << app_error_display(copied.error());
  EXPECT_EQ(copied->ui_theme, preferences::UiTheme::Yellow);
  for (std::string_view key : {"ui_theme", "language", "paper_size", "header_text", "home_shortcut_map"}) {
    EXPECT_EQ(stored(key), stored(key, source)) << key;
  }
  // From here on the caller keeps its own values. The invoice print method and paper size stay
  // behind too, although paper_size is copied.
  EXPECT_EQ(stored("card_terminal"), "off");
  EXPECT_EQ(stored("redsys_tpvpc_merchant_code"), "");
  EXPECT_EQ(stored("redsys_tpvpc_signing_key"), "mine");
  EXPECT_EQ(stored("receipt_printer_id"), "");
  EXPECT_EQ(stored("default_print_terminal"), "");
  EXPECT_EQ(stored("customer_display_usb_port"), "");
  EXPECT_EQ(stored("invoice_print_method"), "browser");
  EXPECT_EQ(stored("invoice_paper_size"), "80mm");
}

TEST_F(TerminalSettingsTest, CopyRefusals) {
  const std::string source = make_terminal();
  const std::string inactive = make_terminal("Centro", false);
  const std::string elsewhere = make_terminal("Norte");
  // A blank id and the caller's own id are refused before any lookup, with or without outer
  // spaces.
  for (std::string id : {std::string("  "), std::string("host-1"), std::string(" host-1 ")}) {
    expect_error(copy_terminal_settings(ctx, host, {id}), "INVALID_INPUT",
                 "source terminal is invalid");
  }
  // An inactive terminal, one in another location and an unknown id share one answer, so the reply
  // does not tell them apart.
  for (const std::string& id : {inactive, elsewhere, std::string("nobody")}) {
    expect_error(copy_terminal_settings(ctx, host, {id}), "NOT_FOUND",
                 "source terminal does not exist");
  }
  // The source is broken on purpose. The copy must refuse it as a whole and leave the caller's
  // settings unchanged.
  store("ui_theme", "blue", source);
  const std::string before = snapshot();
  expect_broken_state(copy_terminal_settings(ctx, host, {source}), "blue is not a setting choice");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace velmora::settings

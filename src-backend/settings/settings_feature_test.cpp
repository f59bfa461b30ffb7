/*
 * Tests the location, terminal, print-target and activation functions against a shop database that
 * starts with one host terminal, "host-1" in "Centro". The tests call the functions through a
 * shared context, then read the tables with plain SQL to see what was written and what a refusal
 * left alone. Unbind and delete go through the settings context instead, because they add the
 * terminals they end to its list, and that list grows over the whole test. The API key test needs
 * no database and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/result_test_support.hpp"
#include "shop/shop_test_support.hpp"
#include "settings/locations.hpp"
#include "settings/print_targets.hpp"
#include "settings/settings_actions.hpp"
#include "settings/settings_test_support.hpp"
#include "settings/terminal_activation.hpp"
#include "settings/terminal_keys.hpp"
#include "settings/terminals.hpp"

namespace velmora::settings {
namespace {

using velmora::testing::ShopDb;
using test_support::expect_error;

// Checks the parts of a key in order: the tax id trimmed and in upper case, an underscore, the UTC
// time to the minute, then random letters. The instant used is 22:13:20, and its 20 seconds don't
// appear in the key.
TEST(TerminalApiKey, FormatAndRefusals) {
  auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13 UTC
  auto key = make_terminal_api_key(" b1234567z ", now);
  ASSERT_TRUE(key.ok());
  // Nine characters of tax id, one underscore and twelve digits of time make 22, so the random
  // part starts at index 22.
  EXPECT_EQ(key->size(), 9 + 1 + 12 + kApiKeyRandomLetters);
  EXPECT_EQ(key->substr(0, 22), "B1234567Z_202311142213");
  for (char c : key->substr(22)) EXPECT_TRUE(c >= 'A' && c <= 'Z') << *key;
  // Same tax id and same minute, so only the random letters can make the two keys differ.
  EXPECT_NE(*make_terminal_api_key("B1234567Z", now), *key);
  // Eight characters, ten characters and none: the accepted tax id above has nine.
  for (std::string_view tax : {"B1234567", "B123456789", ""}) {
    auto refused = make_terminal_api_key(tax, now);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "tax_id 无效，无法生成 API Key");
  }
  // The third argument replaces the source of random bytes. When it reports failure the call has
  // to fail too, since a key without its random letters could be worked out from the tax id and
  // the time.
  auto failing = make_terminal_api_key("B1234567Z", now, [](unsigned char*, std::size_t) { return false; });
  EXPECT_FALSE(failing.ok());
}

// Gives each test its own database and contexts. The order of the members matters: ctx is made
// from shop, and sc holds a reference to ctx, so each must be declared after the one it uses.
class SettingsFeatureTest : public ::testing::Test {
 protected:
  ShopDb shop;
  crud::CrudContext ctx = shop.context("B12345678", "Centro", "host-1");
  // The actions' context over it, for the entry points that note ended terminals.
  SettingsContext sc{ctx, {}};

  // A fatal failure inside a helper only leaves that helper. The macro carries it up to SetUp, and
  // GoogleTest then skips the test body instead of running it without a host terminal.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(testing::add_host_terminal(ctx)); }

  // The query must select a number, because std::stoi throws on text that doesn't start with one.
  int count(const std::string& sql) { return std::stoi(shop.one(sql)); }

  // Creates a terminal and returns its record, API key included. GoogleTest's ASSERT macros can't
  // be used in a function that returns a value, so a failed create is recorded with EXPECT and the
  // test goes on with an empty record.
  TerminalRecord make_terminal(std::string name, std::string location = "Centro",
                               std::optional<std::string> device = std::nullopt) {
    // The third member, is_active, is left out, so the tests rely on a new terminal being active
    // by default.
    TerminalsCreateInput in{std::move(name), std::move(location), {}, {std::move(device)}};
    auto made = create_terminal(ctx, in);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : app_error_display(made.error()));
    return made.ok() ? *made : TerminalRecord{};
  }
};

TEST_F(SettingsFeatureTest, LocationsCreateListUpdate) {
  auto made = create_store_location(ctx, {"  Norte ", {}});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->location_name, "Norte");
  EXPECT_TRUE(made->is_active);
  // Creating a location also fills in its 22 settings and one cash register, so it is usable
  // without further setup.
  EXPECT_EQ(count("SELECT COUNT(*) FROM store_settings WHERE location_name='Norte'"), 22);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cash_registers WHERE location_name='Norte'"), 1);
  EXPECT_EQ(shop.one("SELECT value FROM store_settings WHERE location_name='Norte' AND key='invoice_series'"), "B");

  // Names are trimmed before they are compared, so " Norte" collides with the "Norte" stored
  // above.
  expect_error(create_store_location(ctx, {" Norte", {}}), "ALREADY_EXISTS", "location already exists");

  expect_error(create_store_location(ctx, {"   ", {}}), "INVALID_INPUT", "location_name is required");
  // Created inactive on purpose, for the two list calls below.
  ASSERT_TRUE(create_store_location(ctx, {"Alto", {false}}).ok());

  auto all = list_store_locations(ctx, false);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const auto& l : *all) names.push_back(l.location_name);
  // The order is by name and not by creation: "Alto" was made last and comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alto", "Centro", "Norte"}));
  // "Alto" drops out, which leaves "Centro" and "Norte".
  EXPECT_EQ(list_store_locations(ctx, true)->size(), 2u);

  expect_error(update_store_location(ctx, {"Centro", false}), "HOST_LOCATION_MUST_STAY_ACTIVE",
               "host terminal location must stay active");
  // Only switching the host's location off is refused; an update that keeps it active goes
  // through.
  EXPECT_TRUE(update_store_location(ctx, {"Centro", true}).ok());
  auto off = update_store_location(ctx, {" Norte ", false});
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->is_active);
  expect_error(update_store_location(ctx, {"Nada", false}), "NOT_FOUND", "location does not exist");
  // "Alto" and "Norte" are both inactive by now, so a count of three shows that the name list
  // doesn't filter on activity.
  EXPECT_EQ(list_location_names(ctx)->size(), 3u);
}

TEST_F(SettingsFeatureTest, TerminalCreateRefusals) {
  expect_error(create_terminal(ctx, {" ", "Centro", {}, {}}), "INVALID_INPUT", "terminal create payload is invalid");
  expect_error(create_terminal(ctx, {"Caja 2", " ", {}, {}}), "INVALID_INPUT", "terminal create payload is invalid");
  // An unknown location in a create is reported as invalid input, whereas updating an unknown
  // location gives NOT_FOUND.
  expect_error(create_terminal(ctx, {"Caja 2", "Sur", {}, {}}), "INVALID_INPUT", "location does not exist");
  make_terminal("Caja 2", "Centro", "pc-1");
  // The device id is trimmed before the lookup, so the padded " pc-1 " still matches the binding
  // of "Caja 2".
  expect_error(create_terminal(ctx, {"Caja 3", "Centro", {}, {std::string(" pc-1 ")}}), "ALREADY_EXISTS",
               "device is already bound to another terminal");
}

// Runs one table of calls against the length and control character rules for names and device ids,
// across create, rename and activation, so that no entry point skips them.
TEST_F(SettingsFeatureTest, NamesAndDeviceIdsAreBounded) {
  make_terminal("Caja 2");
  const std::string terminal_id = shop.one("SELECT terminal_id FROM terminals WHERE terminal_name='Caja 2'");
  // One character over the longest name accepted, which the table tries as well.
  const std::string long_name(121, 'n');
  const std::string longest_name(120, 'n');
  const std::string long_device(129, 'd');
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    std::string message;  // empty: accepted
  };
  // Turns results of different types into Result<void>, dropping the value and keeping the error,
  // so that all the calls fit the one function type in Case.
  auto done = [](auto result) { return result.ok() ? Result<void>{} : Result<void>{std::move(result).error()}; };
  // The lambdas capture the strings above by reference, so they may only run while this test body
  // is still active, as the loop below does.
  const std::vector<Case> cases = {
      {"location name", [&] { return done(create_store_location(ctx, {long_name, {}})); }, "location_name is too long"},
      {"location name with a line feed", [&] { return done(create_store_location(ctx, {"Nor\nte", {}})); },
       "location_name contains a control character"},
      {"longest location name", [&] { return done(create_store_location(ctx, {longest_name, {}})); }, ""},
      {"terminal name", [&] { return done(create_terminal(ctx, {long_name, "Centro", {}, {}})); },
       "terminal_name is too long"},
      {"terminal name with a tab", [&] { return done(create_terminal(ctx, {"Caja\t3", "Centro", {}, {}})); },
       "terminal_name contains a control character"},
      {"device id", [&] { return done(create_terminal(ctx, {"Caja 3", "Centro", {}, {long_device}})); },
       "device_uuid is too long"},
      {"renamed terminal", [&] { return done(update_terminal(ctx, {"Centro", terminal_id, long_name})); },
       "terminal_name is too long"},
      {"activation device id",
       [&] { return done(normalize_activation_body({"KEY", long_device, preferences::UiLanguage::Es})); },
       "device_uuid is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    if (c.message.empty()) {
      // The message is built only if the check fails, so error() isn't called on a successful
      // result.
      EXPECT_TRUE(r.ok()) << app_error_display(r.error());
    } else {
      expect_error(std::move(r), "INVALID_INPUT", c.message);
    }
  }
  // The host and "Caja 2": no refused create left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminals"), 2);
}

TEST_F(SettingsFeatureTest, TerminalCreateListUpdate) {
  // Padding is trimmed from the name and the location, and a device id of spaces alone counts as
  // no device.
  TerminalRecord made = make_terminal("  Caja 2 ", " Centro ", std::string("   "));
  EXPECT_EQ(made.terminal_name, "Caja 2");
  EXPECT_EQ(made.terminal_id.size(), 32u);
  EXPECT_FALSE(made.is_host);
  EXPECT_TRUE(made.is_active);
  EXPECT_FALSE(made.device_uuid.has_value());
  EXPECT_FALSE(made.last_online_at.has_value());
  ASSERT_TRUE(made.api_key.has_value());
  EXPECT_EQ(made.api_key->substr(0, 10), "B12345678_");
  // A new terminal gets its full set of settings rows at once; the delete test relies on this when
  // it changes them with UPDATE.
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminal_settings WHERE terminal_id='" + made.terminal_id + "'"), 48);

  // With both filters absent the list holds the host and the new terminal.
  auto listed = list_terminals(ctx, {});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& t : *listed) EXPECT_FALSE(t.api_key.has_value()) << "lists never carry API keys";
  // A blank location filter works like an absent one, so both terminals are returned.
  EXPECT_EQ(list_terminals(ctx, {{std::string("  ")}, {}})->size(), 2u);
  // An unknown location gives an empty list and not an error.
  EXPECT_EQ(list_terminals(ctx, {{std::string("Otro")}, {}})->size(), 0u);

  auto renamed = update_terminal(ctx, {"Centro", made.terminal_id, " Caja dos "});
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->terminal_name, "Caja dos");
  // A rename keeps the key out of its answer as well; here only create returned it.
  EXPECT_FALSE(renamed->api_key.has_value());
  expect_error(update_terminal(ctx, {"Centro", made.terminal_id, "  "}), "INVALID_INPUT",
               "terminal update payload is invalid");
  expect_error(update_terminal(ctx, {"Centro", "nope", "X"}), "NOT_FOUND", "terminal does not exist");
}

TEST_F(SettingsFeatureTest, UnbindGivesANewKeyAndForgetsTheDevice) {
  TerminalRecord made = make_terminal("Caja 2", "Centro", std::string("pc-7"));
  // The location is left out, so the id alone finds the terminal, and the spaces around it are
  // trimmed.
  auto unbound = unbind_terminal(sc, {{}, " " + made.terminal_id + " "});
  ASSERT_TRUE(unbound.ok());
  EXPECT_EQ(sc.ended_terminals, std::vector<std::string>{made.terminal_id}) << "the old key's channels end";
  EXPECT_FALSE(unbound->device_uuid.has_value());
  ASSERT_TRUE(unbound->api_key.has_value());
  EXPECT_NE(*unbound->api_key, *made.api_key);
  // The key handed back must be the one stored, or the terminal could not be activated again.
  EXPECT_EQ(shop.one("SELECT api_key FROM terminals WHERE terminal_id='" + made.terminal_id + "'"), *unbound->api_key);

  expect_error(unbind_terminal(sc, {{}, "host-1"}), "INVALID_INPUT", "host terminal cannot be unbound");
  // The refusal comes before any write: the host still has the key it was set up with.
  EXPECT_EQ(shop.one("SELECT api_key FROM terminals WHERE terminal_id='host-1'"), "B12345678_202401010000HOSTKEY");
  expect_error(unbind_terminal(sc, {{}, " "}), "INVALID_INPUT", "terminal_id is required");
  // A location is optional, but once given it must match the terminal's own.
  expect_error(unbind_terminal(sc, {{std::string("Otro")}, made.terminal_id}), "NOT_FOUND", "terminal does not exist");
  EXPECT_EQ(sc.ended_terminals.size(), 1u) << "a refused unbind ends nothing";
}

// Deleting a terminal has to clean up three things besides its row: its settings, the printers it
// runs, and the settings of other terminals that refer to it.
TEST_F(SettingsFeatureTest, DeleteRemovesSettingsPrintersAndReferences) {
  TerminalRecord gone = make_terminal("Caja 2");
  TerminalRecord other = make_terminal("Caja 3");
  // This printer is run by the terminal to be deleted, so it must disappear along with it.
  shop.one("INSERT INTO printers (printer_id, tax_id, store_type, location_name, name, execution_terminal_id, connection)"
           " VALUES ('p1','B12345678','laundry','Centro','Epson','" + gone.terminal_id +
           "','{\"printer_connection_type\":\"system_dialog\"}')");
  // Changes a row that already exists. For a missing key the UPDATE would quietly do nothing, so
  // use it only with keys that terminal creation fills in.
  auto set = [&](const std::string& terminal, const std::string& key, const std::string& value) {
    shop.one("UPDATE terminal_settings SET value='" + value + "' WHERE terminal_id='" + terminal + "' AND key='" + key + "'");
  };
  set(other.terminal_id, "default_print_terminal", gone.terminal_id);
  set(other.terminal_id, "receipt_printer_id", "x");
  set(other.terminal_id, "invoice_printer_id", "p1");
  // In this test the host isn't pointed at the deleted terminal, so its printer choice should
  // survive.
  shop.one("INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value)"
           " VALUES ('B12345678','laundry','Centro','host-1','label_printer_id','kept')");

  expect_error(delete_terminal(sc, {"Centro", "host-1"}), "INVALID_INPUT", "host terminal cannot be deleted");
  expect_error(delete_terminal(sc, {" ", gone.terminal_id}), "INVALID_INPUT", "terminal delete query is invalid");
  EXPECT_TRUE(sc.ended_terminals.empty()) << "a refused delete ends nothing";
  // The location and the id are both padded, to show that delete trims them.
  auto deleted = delete_terminal(sc, {" Centro", gone.terminal_id + " "});
  ASSERT_TRUE(deleted.ok()) << app_error_display(deleted.error());
  EXPECT_EQ(sc.ended_terminals, std::vector<std::string>{gone.terminal_id});
  EXPECT_EQ(deleted->terminal_id, gone.terminal_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminals WHERE terminal_id='" + gone.terminal_id + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminal_settings WHERE terminal_id='" + gone.terminal_id + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM printers"), 0);
  auto value_of = [&](const std::string& terminal, const std::string& key) {
    return shop.one("SELECT value FROM terminal_settings WHERE terminal_id='" + terminal + "' AND key='" + key + "'");
  };
  EXPECT_EQ(value_of(other.terminal_id, "default_print_terminal"), "");
  // "x" is not the deleted printer, yet it is cleared too, on a terminal whose default print
  // terminal was the deleted one.
  EXPECT_EQ(value_of(other.terminal_id, "receipt_printer_id"), "");
  EXPECT_EQ(value_of(other.terminal_id, "invoice_printer_id"), "");
  EXPECT_EQ(value_of("host-1", "label_printer_id"), "kept");
  // A second delete reports the missing terminal instead of passing as a success.
  expect_error(delete_terminal(sc, {"Centro", gone.terminal_id}), "NOT_FOUND", "terminal does not exist");
}

TEST_F(SettingsFeatureTest, PrintTargetsAreActiveTerminalsOfTheLocationById) {
  TerminalRecord a = make_terminal("Zeta");
  TerminalRecord b = make_terminal("Alfa");
  // Set directly in the table, so that the location holds one inactive terminal that must be left
  // out.
  shop.one("UPDATE terminals SET is_active=0 WHERE terminal_id='" + b.terminal_id + "'");
  ASSERT_TRUE(create_store_location(ctx, {"Norte", {}}).ok());
  make_terminal("Fuera", "Norte");
  auto targets = list_print_targets(ctx, "Centro");
  ASSERT_TRUE(targets.ok());
  // Compared as a set because the ids are generated and their order isn't known beforehand. A set
  // hides the order of the answer, so the sort check below looks at the list itself.
  std::set<std::string> ids;
  for (const auto& t : *targets) ids.insert(t.terminal_id);
  EXPECT_EQ(ids, (std::set<std::string>{"host-1", a.terminal_id}));
  EXPECT_TRUE(std::is_sorted(targets->begin(), targets->end(),
                             [](const auto& x, const auto& y) { return x.terminal_id < y.terminal_id; }));
}

}  // namespace
}  // namespace velmora::settings

namespace velmora::settings {
namespace {

// Follows one key through its life: first activation, a repeat from the same device, refusals,
// deactivation and unbind. The steps build on each other, so their order matters.
TEST_F(SettingsFeatureTest, ActivationBindsTheDeviceAndWritesTheLanguage) {
  TerminalRecord made = make_terminal("Caja 2");
  TerminalRecord other = make_terminal("Caja 3");
  expect_error(normalize_activation_body({" ", "pc", preferences::UiLanguage::Es}), "INVALID_INPUT", "API Key 参数无效");
  expect_error(normalize_activation_body({"K", "  ", preferences::UiLanguage::Es}), "INVALID_INPUT", "API Key 参数无效");

  auto body = normalize_activation_body({"  " + *made.api_key + " ", " pc-1 ", preferences::UiLanguage::Es});
  ASSERT_TRUE(body.ok());
  // The second round shows that activating again from the bound device succeeds and returns the
  // same key.
  for (int round = 0; round < 2; ++round) {
    // Takes the bare connection and no caller context, as the terminal is found by the key in the
    // body.
    auto data = activate_terminal(shop.conn, *body, "1.2.3");
    ASSERT_TRUE(data.ok()) << app_error_display(data.error());
    EXPECT_EQ(data->terminal_id, made.terminal_id);
    EXPECT_EQ(data->api_key, *made.api_key);
    EXPECT_EQ(data->app_version, "1.2.3");
  }
  EXPECT_EQ(shop.one("SELECT device_uuid FROM terminals WHERE terminal_id='" + made.terminal_id + "'"), "pc-1");
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE terminal_id='" + made.terminal_id + "' AND key='language'"), "es");

  // The key is right but the terminal is bound to "pc-1", so another device is turned away.
  expect_error(activate_terminal(shop.conn, {*made.api_key, "pc-2", preferences::UiLanguage::Cn}, "1"), "FORBIDDEN",
               "该终端已绑定其他设备");
  // The opposite case: "Caja 3" is free, but the device already belongs to "Caja 2".
  expect_error(activate_terminal(shop.conn, {*other.api_key, "pc-1", preferences::UiLanguage::Cn}, "1"), "ALREADY_EXISTS",
               "device is already bound to another terminal");
  expect_error(activate_terminal(shop.conn, {"B12345678_NOPE", "pc-9", preferences::UiLanguage::Cn}, "1"), "API_KEY_INVALID",
               "API Key 不存在或已失效");
  // An inactive terminal is refused even from its bound device, and nothing is written.
  shop.exec("UPDATE terminals SET is_active = 0 WHERE terminal_id = '" + made.terminal_id + "'");
  // "pc-2" would get FORBIDDEN from an active terminal, so the same error for both devices shows
  // that activity is checked before the binding.
  for (const char* device : {"pc-1", "pc-2"}) {
    SCOPED_TRACE(device);
    expect_error(activate_terminal(shop.conn, {*made.api_key, device, preferences::UiLanguage::Cn}, "1"),
                 "TERMINAL_INACTIVE", "终端已停用");
  }
  // The refused calls asked for Cn, so a value of "es" proves that they didn't write the language.
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE terminal_id='" + made.terminal_id + "' AND key='language'"), "es");
  shop.exec("UPDATE terminals SET is_active = 1 WHERE terminal_id = '" + made.terminal_id + "'");

  // After unbind the old key no longer finds the terminal; the new one does.
  auto unbound = unbind_terminal(sc, {{}, made.terminal_id});
  ASSERT_TRUE(unbound.ok());
  // The body still carries the key from before the unbind.
  expect_error(activate_terminal(shop.conn, *body, "1"), "API_KEY_INVALID", "API Key 不存在或已失效");
  // "pc-2" was refused earlier and is accepted now, because unbind also cleared the bound device.
  EXPECT_TRUE(activate_terminal(shop.conn, {*unbound->api_key, "pc-2", preferences::UiLanguage::Cn}, "1").ok());
}

}  // namespace
}  // namespace velmora::settings

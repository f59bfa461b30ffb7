/*
 * Runs the start-up repair against a fresh shop database per test, then reads the tables and
 * captured log lines back to see what was written and warned about. Most tests repair once to fill
 * in the defaults, damage chosen rows, clear the captured lines and repair again. SQLite's change
 * counter then shows whether a further run writes nothing. The last test repairs the same damaged
 * data in one pass and in rowid slices over reader connections, and expects equal rows, change
 * counts, warnings and errors.
 */
#include "settings/settings_repair.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "database/db_connection.hpp"
#include "shop/settings_kv.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::settings {
namespace {

using velmora::testing::exec_sql;
using velmora::testing::ShopDb;

// Terminals t1..t4 repaired once: t2's and t3's paper size and all of t4's
// rows written again at the table's end (t4's backwards), t3's paper size
// then made invalid.
void move_rows_out_of_their_group(sqlite3* db) {
  // The columns stand in the order of the INSERT list below, because the copy is put back with
  // SELECT *. The text ends in a space so that a WHERE can follow.
  const std::string moved = "SELECT tax_id, store_type, location_name, terminal_id, key, value FROM terminal_settings ";
  // AND binds tighter than OR: one row each of t2 and t3, and every row of t4. The table kept is
  // not dropped, so this helper can run once per connection.
  exec_sql(db, "CREATE TEMP TABLE kept AS " + moved + "WHERE terminal_id IN ('t2','t3') AND key='paper_size' "
               "OR terminal_id='t4';");
  // The same condition as the copy, so that exactly the copied rows go. Written back, they get new
  // rowids behind the rows that stayed.
  exec_sql(db, "DELETE FROM terminal_settings WHERE terminal_id IN ('t2','t3') AND key='paper_size' "
               "OR terminal_id='t4';");
  // The new order is t4's keys from last to first, then t3's paper size, then t2's. The last two
  // reach the reader after their terminals' groups have ended and so become late rows.
  exec_sql(db, "INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value) "
               "SELECT * FROM kept ORDER BY terminal_id DESC, key DESC;");
  // An UPDATE keeps the rowid, so the invalid value stays in the moved row. It shows up only if
  // late rows are applied to their terminal's map.
  exec_sql(db, "UPDATE terminal_settings SET value='A5' WHERE terminal_id='t3' AND key='paper_size';");
}

// GoogleTest builds a new fixture for each test, so no rows or captured lines carry over from one
// test to the next.
struct SettingsRepair : ::testing::Test {
  ShopDb shop;
  // Made from shop, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  crud::CrudContext ctx = shop.context();
  std::vector<std::string> lines;

  void SetUp() override {
    logging::set_line_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The sink holds a pointer to this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { logging::set_line_sink_for_tests(nullptr); }

  // Names are joined into the SQL unescaped, so they must not hold a single quote. All locations
  // added here share one tax ID and so compete for the same invoice-series letters.
  void add_location(const std::string& name) {
    exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                      "('B12345678','laundry','" + name + "');");
  }
  void add_terminal(const std::string& location, const std::string& id) {
    exec_sql(shop.db, "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES "
                      "('B12345678','laundry','" + location + "','" + id + "','Caja');");
  }
  // Always placed at Centro with t1 as its terminal; the tests that use it add both first. The
  // connection text goes in unchecked, so a test can store one the repair refuses.
  void add_printer(const std::string& id, const std::string& connection) {
    exec_sql(shop.db, "INSERT INTO printers (printer_id, tax_id, store_type, location_name, name, "
                      "execution_terminal_id, connection) VALUES ('" + id + "','B12345678','laundry','Centro','P','t1','" +
                      connection + "');");
  }
  // Stores texts such as " TRUE " or "maybe" for the repair to deal with. A failed ASSERT_TRUE
  // leaves only this helper, so the test goes on after it.
  void set_store(const std::string& location, const std::string& key, const std::string& value) {
    ASSERT_TRUE(save_store_setting(ctx, location, key, value).ok());
  }
  void set_terminal(const std::string& id, const std::string& key, const std::string& value) {
    ASSERT_TRUE(save_terminal_setting(ctx, "Centro", id, key, value).ok());
  }
  std::string store(const std::string& location, const std::string& key) {
    return shop.one("SELECT value FROM store_settings WHERE location_name='" + location + "' AND key='" + key + "'");
  }
  // Looks up by terminal id without the location, so ids have to be unique within a test.
  std::string terminal(const std::string& id, const std::string& key) {
    return shop.one("SELECT value FROM terminal_settings WHERE terminal_id='" + id + "' AND key='" + key + "'");
  }
  // Takes what follows FROM, a WHERE included, and gives the number as text; that is why the
  // expected counts are strings.
  std::string count(const std::string& sql) { return shop.one("SELECT COUNT(*) FROM " + sql); }
  // Counts rows inserted, updated or deleted on this connection, those changed by triggers
  // included, so an equal value before and after means no row was written.
  int changes() { return sqlite3_total_changes(shop.db); }

  // Passes no SplitRead, so the terminal settings are read in one pass on this connection.
  void repair() {
    auto done = repair_settings_at_startup(ctx);
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Repairs once more and expects no write at all.
  void expect_second_run_writes_nothing() {
    // The repair has to accept its own output. A default that its own check would rewrite, for
    // example, would be written at every start and move the counter here.
    int before = changes();
    repair();
    EXPECT_EQ(changes(), before);
  }
  // Picks out the replacement warnings from everything logged since lines was last cleared, so a
  // test clears lines before the run it wants to judge.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find("invalid stored setting replaced by its default") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

TEST_F(SettingsRepair, ScopesWithoutRowsGetAllTheirDefaults) {
  add_location("Centro");
  add_terminal("Centro", "t1");
  repair();
  EXPECT_EQ(count("store_settings WHERE location_name='Centro'"), "22");
  EXPECT_EQ(count("global_settings"), "15");
  EXPECT_EQ(count("terminal_settings WHERE terminal_id='t1'"), "48");
  // The default shop name is built from the location's name, so it differs from store to store.
  EXPECT_EQ(store("Centro", "shop_name"), "Centro");
  EXPECT_EQ(store("Centro", "invoice_series"), "A");
  EXPECT_EQ(store("Centro", "ticket_number_cycle_months"), "24");
  // The shortcut map is stored in its normalised (sorted) form.
  std::string shortcuts = terminal("t1", "home_shortcut_map");
  // A search backwards from position 0 can match only at the start, which makes this a starts-with
  // check.
  EXPECT_EQ(shortcuts.rfind(R"({"home":{"auto_print":"F10",)", 0), 0u) << shortcuts;
  // Missing keys are filled in without a warning; this includes the invoice series, which warns
  // only when a valid stored letter is already taken.
  EXPECT_TRUE(warnings().empty());
  expect_second_run_writes_nothing();
}

TEST_F(SettingsRepair, InvalidValuesAreReplacedAndValidOnesNormalised) {
  add_location("Centro");
  add_terminal("Centro", "t1");
  repair();
  set_store("Centro", "order_barcode_print_enabled", " TRUE ");
  set_store("Centro", "receipt_tax_breakdown_print_enabled", "maybe");
  // The repair writes differences and deletes nothing, so a stored key that has no default must
  // survive.
  set_store("Centro", "legacy_key", "old");
  exec_sql(shop.db, "DELETE FROM store_settings WHERE key='ticket_number_cycle_months';");
  set_terminal("t1", "ui_theme", " Yellow ");
  set_terminal("t1", "paper_size", "A5");
  exec_sql(shop.db, "UPDATE global_settings SET value='eur' WHERE key='currency';");
  lines.clear();
  repair();
  EXPECT_EQ(store("Centro", "order_barcode_print_enabled"), "true");
  EXPECT_EQ(store("Centro", "receipt_tax_breakdown_print_enabled"), "false");
  EXPECT_EQ(store("Centro", "ticket_number_cycle_months"), "24");
  EXPECT_EQ(store("Centro", "legacy_key"), "old");
  EXPECT_EQ(terminal("t1", "ui_theme"), "yellow");
  EXPECT_EQ(terminal("t1", "paper_size"), "80mm");
  EXPECT_EQ(shop.one("SELECT value FROM global_settings WHERE key='currency'"), "EUR");
  auto warned = warnings();
  // Only the two values that could not be read as valid are warned about; the ones merely trimmed
  // or changed in case are not. Stores are resolved before terminals, which fixes the order of the
  // two.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_NE(warned[0].find("receipt_tax_breakdown_print_enabled"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("paper_size"), std::string::npos) << warned[1];
  expect_second_run_writes_nothing();
}

// Terminals with the same stored settings are each repaired and warned about;
// a terminal in order beside them is left as it is.
TEST_F(SettingsRepair, TerminalsWithTheSameSettingsAreEachRepaired) {
  add_location("Centro");
  for (const char* id : {"t1", "t2", "t3", "t4"}) add_terminal("Centro", id);
  repair();
  // t1 and t3 now hold equal maps that both need repair. Only maps without any change are
  // remembered as in order; if t1's were remembered too, t3 would be skipped and keep A5.
  for (const char* id : {"t1", "t3", "t4"}) set_terminal(id, "paper_size", "A5");
  set_terminal("t4", "ui_theme", " Yellow ");
  lines.clear();
  repair();
  for (const char* id : {"t1", "t2", "t3", "t4"}) EXPECT_EQ(terminal(id, "paper_size"), "80mm") << id;
  EXPECT_EQ(terminal("t4", "ui_theme"), "yellow");
  // One for each A5. Normalising t4's theme adds none.
  EXPECT_EQ(warnings().size(), 3u);
  expect_second_run_writes_nothing();
}

// Stored maps that share a beginning with the terminal before them and then
// differ (a key missing at the end or inside, a key of their own, another value).
TEST_F(SettingsRepair, TerminalsThatDifferFromTheOneBeforeAreReadAsTheirOwn) {
  add_location("Centro");
  for (const char* id : {"t1", "t2", "t3", "t4", "t5", "t6"}) add_terminal("Centro", id);
  repair();
  // Taken before the deletions: the key that ends a sorted group, and the default the repair has
  // to restore.
  const std::string last = shop.one("SELECT max(key) FROM terminal_settings WHERE terminal_id='t1'");
  const std::string last_value = terminal("t1", last);
  // t2 now matches the previous map up to where its rows end, one key early. finish() must copy
  // only the matched part; sharing the whole map would hide the missing key.
  exec_sql(shop.db, "DELETE FROM terminal_settings WHERE terminal_id='t2' AND key='" + last + "';");
  exec_sql(shop.db, "DELETE FROM terminal_settings WHERE terminal_id='t3' AND key='paper_size';");
  // The new row lies behind t6's rows, so it is read as a late row and added to t4's map at the
  // end.
  exec_sql(shop.db, "INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value) "
                    "VALUES ('B12345678','laundry','Centro','t4','zz_legacy','old');");
  set_terminal("t5", "ui_theme", " Yellow ");
  lines.clear();
  repair();
  EXPECT_EQ(terminal("t2", last), last_value);
  EXPECT_EQ(terminal("t3", "paper_size"), "80mm");
  EXPECT_EQ(terminal("t4", "zz_legacy"), "old");
  EXPECT_EQ(terminal("t5", "ui_theme"), "yellow");
  // Six terminals with 48 defaults each plus t4's own key, 289 rows: the key is neither dropped
  // nor copied to a neighbour.
  EXPECT_EQ(count("terminal_settings"), std::to_string(6 * 48 + 1));
  EXPECT_TRUE(warnings().empty());
  expect_second_run_writes_nothing();
}

// Rows are read in storage order: a terminal's rows written again later sit
// apart from the rest, and a terminal written key by key backwards comes
// unsorted; each is still read as its whole map.
TEST_F(SettingsRepair, TerminalRowsOutOfTheirGroupOrUnsortedAreReadWhole) {
  add_location("Centro");
  for (const char* id : {"t1", "t2", "t3", "t4"}) add_terminal("Centro", id);
  repair();
  move_rows_out_of_their_group(shop.db);
  lines.clear();
  // Read after the rows were moved, so only the repair's writes count. If late rows were lost,
  // t2's valid paper size would look missing and be written as well, giving more than the two
  // changes expected.
  int before = changes();
  repair();
  EXPECT_EQ(changes(), before + 2);  // only t3's paper size (and its updated_at trigger)
  for (const char* id : {"t1", "t2", "t3", "t4"}) EXPECT_EQ(terminal(id, "paper_size"), "80mm") << id;
  EXPECT_EQ(count("terminal_settings"), std::to_string(4 * 48));
  EXPECT_EQ(warnings().size(), 1u);
  expect_second_run_writes_nothing();
}

TEST_F(SettingsRepair, RateOutsideItsListResetsTheTaxConfiguration) {
  add_location("Centro");
  add_location("Norte");
  repair();
  // The list is still the default ["21.00"], so this valid rate is not a member of it and the pair
  // is reset.
  set_store("Centro", "tax_rate", "10.00");
  // Values are normalised before the membership check: "10" becomes "10.00", which the list below
  // holds, so Norte keeps its settings.
  set_store("Norte", "tax_rate", "10");
  set_store("Norte", "tax_rates", R"(["10.00","21.00"])");
  lines.clear();
  repair();
  EXPECT_EQ(store("Centro", "tax_rate"), "21.00");
  EXPECT_EQ(store("Centro", "tax_rates"), R"(["21.00"])");
  EXPECT_EQ(store("Norte", "tax_rate"), "10.00");
  EXPECT_EQ(store("Norte", "tax_rates"), R"(["10.00","21.00"])");
  auto warned = warnings();
  // Centro's list already equals its default, so the reset warns about the rate alone.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("tax_rate must be included in tax_rates"), std::string::npos) << warned[0];
  expect_second_run_writes_nothing();
}

TEST_F(SettingsRepair, NetworkPrintersAreClearedAsLabelPrinters) {
  add_location("Centro");
  for (const char* id : {"t1", "t2", "t3"}) add_terminal("Centro", id);
  add_printer("p-tcp", R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.5","printer_connection_port":9100})");
  add_printer("p-sys", R"({"printer_connection_type":"system","printer_name":"Zebra"})");
  repair();
  set_terminal("t1", "label_printer_id", "p-tcp");
  set_terminal("t2", "label_printer_id", "p-sys");
  // No printer has this id. Only ids known to be network printers are cleared, so an unknown one
  // stays.
  set_terminal("t3", "label_printer_id", "ghost");
  set_terminal("t3", "receipt_printer_id", "p-tcp");
  repair();
  EXPECT_EQ(terminal("t1", "label_printer_id"), "");
  EXPECT_EQ(terminal("t2", "label_printer_id"), "p-sys");
  EXPECT_EQ(terminal("t3", "label_printer_id"), "ghost");
  // The rule covers label printers only; the same network printer remains valid for receipts.
  EXPECT_EQ(terminal("t3", "receipt_printer_id"), "p-tcp");
  expect_second_run_writes_nothing();
}

TEST_F(SettingsRepair, UnreadablePrinterConnectionFailsBeforeAnyWrite) {
  add_location("Centro");
  add_terminal("Centro", "t1");
  add_printer("p-usb", R"({"printer_connection_type":"usb"})");
  int before = changes();
  // The printers are read after the store settings were resolved but before the write loop, so the
  // missing store defaults are already known and must still not be written.
  auto done = repair_settings_at_startup(ctx);
  ASSERT_FALSE(done.ok());
  EXPECT_FALSE(done.error().empty());
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(count("store_settings"), "0");
}

TEST_F(SettingsRepair, BadStoredTerminalTextFailsBeforeAnyWrite) {
  struct Case {
    const char* name;
    const char* key_sql;
    const char* value_sql;
    const char* error;
  };
  // Indexes 4 and 5 are the places of key and value in the column list the terminal read asks for.
  // The cast gives the bytes the text type without checking them; the blob case keeps the wrong
  // type, and its empty expected error means only that some message must come.
  for (const Case& c : {Case{"value", "'ui_theme'", "CAST(X'FF' AS TEXT)", "Invalid UTF-8 text at index: 5"},
                        Case{"key", "CAST(X'C328' AS TEXT)", "'x'", "Invalid UTF-8 text at index: 4"},
                        Case{"blob value", "'ui_theme'", "X'00'", ""}}) {
    SCOPED_TRACE(c.name);
    // A database for each case, since the bad row stays in the table and would make the next case
    // fail too.
    ShopDb db;
    auto context = db.context();
    exec_sql(db.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                    "('B12345678','laundry','Centro');");
    exec_sql(db.db, "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES "
                    "('B12345678','laundry','Centro','t1','Caja');");
    exec_sql(db.db, std::string("INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, "
                                "key, value) VALUES ('B12345678','laundry','Centro','t1',") +
                        c.key_sql + "," + c.value_sql + ");");
    int before = sqlite3_total_changes(db.db);
    auto done = repair_settings_at_startup(context);
    ASSERT_FALSE(done.ok());
    if (*c.error) {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(sqlite3_total_changes(db.db), before);
  }
}

TEST_F(SettingsRepair, OtherTenantsTerminalSettingsAreNotRead) {
  add_location("Centro");
  add_terminal("Centro", "t1");
  exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('X1','laundry','Otra');");
  exec_sql(shop.db, "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES "
                    "('X1','laundry','Otra','t9','Caja');");
  // This text would fail the whole repair if it were read, so a successful run shows that the read
  // is limited to the context's tenant.
  exec_sql(shop.db, "INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value) "
                    "VALUES ('X1','laundry','Otra','t9','ui_theme',CAST(X'FF' AS TEXT));");
  repair();
  EXPECT_EQ(count("terminal_settings WHERE terminal_id='t1'"), "48");
  // Still the one row: the other tenant's terminal gets no defaults either.
  EXPECT_EQ(count("terminal_settings WHERE terminal_id='t9'"), "1");
}

TEST_F(SettingsRepair, EveryStoreGetsASeriesOfItsOwn) {
  add_location("Centro");
  add_location("Norte");
  add_location("Sur");
  set_store("Sur", "invoice_series", "A");
  repair();
  // Sur keeps its stored series; the stores without one get distinct letters.
  EXPECT_EQ(store("Sur", "invoice_series"), "A");
  // Stored letters are claimed for all locations before free ones are handed out. Sur therefore
  // keeps A although it was added last, and Centro and Norte get B and C.
  EXPECT_EQ(store("Centro", "invoice_series"), "B");
  EXPECT_EQ(store("Norte", "invoice_series"), "C");
  EXPECT_TRUE(warnings().empty());

  // A stored series another store already holds is replaced, with a warning.
  set_store("Norte", "invoice_series", "B");
  repair();
  EXPECT_EQ(store("Centro", "invoice_series"), "B");
  // Centro comes first and keeps B, so Norte loses its stored letter. With A and B taken, the
  // first free one is C.
  EXPECT_EQ(store("Norte", "invoice_series"), "C");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("another store of the tax ID uses this invoice series"), std::string::npos);
  expect_second_run_writes_nothing();
}

TEST_F(SettingsRepair, RefusedStoredShortcutMapFallsBackToTheDefault) {
  add_location("Centro");
  add_terminal("Centro", "t1");
  // An unknown action makes the stored map invalid. It has to be replaced while the values are
  // resolved, because a failure in the later normalising step would end the repair.
  set_terminal("t1", "home_shortcut_map", R"({"home":{"nope":"F1"}})");
  repair();
  std::string shortcuts = terminal("t1", "home_shortcut_map");
  EXPECT_NE(shortcuts.find(R"("drop_off_tab":"F1")"), std::string::npos) << shortcuts;
  EXPECT_EQ(warnings().size(), 1u);
  expect_second_run_writes_nothing();
}

// The read split by rowid over reader connections finds what one pass finds:
// terminals cut by a slice edge, rows moved out of their group or written
// backwards, and a value to repair give the same rows, changes and warnings;
// a slice that cannot be read gives one pass's failure.
TEST(SettingsRepairSplitRead, RepairsAsOnePass) {
  // What one run leaves behind, compared field by field between the ways of reading;
  // readers_opened only shows that a split took place.
  struct Outcome {
    std::string rows;
    int changes = 0;
    std::size_t warnings = 0;
    std::string error;
    int readers_opened = 0;
  };
  auto run = [](bool split, bool bad_text, bool interleaved) {
    // Stored in a folder on disk, because the readers open the database again by its path.
    velmora::testing::ShopDb shop(velmora::testing::ShopStorage::UserDataFolder);
    std::vector<std::string> lines;
    logging::set_line_sink_for_tests([&](std::string_view line) { lines.emplace_back(line); });
    shop.exec("BEGIN IMMEDIATE;");
    exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                      "('B12345678','laundry','Centro');");
    for (const char* id : {"t1", "t2", "t3", "t4", "t5"}) {
      exec_sql(shop.db, std::string("INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, "
                                    "terminal_name) VALUES ('B12345678','laundry','Centro','") + id + "','Caja');");
    }
    {
      auto ctx = shop.context();
      EXPECT_TRUE(repair_settings_at_startup(ctx).ok());
    }
    move_rows_out_of_their_group(shop.db);
    // Gives the repair a missing key to write beside t3's invalid value.
    exec_sql(shop.db, "DELETE FROM terminal_settings WHERE terminal_id='t5' AND key='ui_theme';");
    if (bad_text) {
      exec_sql(shop.db, "UPDATE terminal_settings SET value=CAST(X'FF' AS TEXT) WHERE terminal_id='t4' "
                        "AND key='paper_size';");
    }
    if (interleaved) {  // every terminal's rows spread over the whole table
      exec_sql(shop.db, "CREATE TEMP TABLE all_rows AS SELECT tax_id, store_type, location_name, terminal_id, key, "
                        "value FROM terminal_settings;");
      exec_sql(shop.db, "DELETE FROM terminal_settings;");
      // Sorted by key first, so neighbouring rows belong to different terminals. In one pass, each
      // row after the first five is then a late row.
      exec_sql(shop.db, "INSERT INTO terminal_settings (tax_id, store_type, location_name, terminal_id, key, value) "
                        "SELECT * FROM all_rows ORDER BY key, terminal_id;");
    }
    // Other connections see only committed rows, so the damage is committed first. The repair then
    // starts in a transaction that has written nothing, as a split read requires.
    shop.exec("COMMIT; BEGIN IMMEDIATE;");
    Outcome out;
    SplitRead reads;
    if (split) {
      reads.open_reader = [&out, dir = shop.dir.path]() {
        ++out.readers_opened;
        return db::open_reader(dir);
      };
      reads.readers = 3;
      // Small enough to split this little table: the 239 interleaved rows give 239 / 7 = 34
      // slices, so a terminal's 48 rows cannot fit in one. The default size would yield no slices
      // and a single pass.
      reads.rows_per_slice = 7;
    }
    lines.clear();
    const int before = sqlite3_total_changes(shop.db);
    {
      auto ctx = shop.context();
      auto done = repair_settings_at_startup(ctx, reads);
      if (!done) out.error = done.error();
    }
    out.changes = sqlite3_total_changes(shop.db) - before;
    for (const auto& l : lines) out.warnings += l.find("invalid stored setting replaced") != std::string::npos;
    logging::set_line_sink_for_tests(nullptr);
    // Sorted by terminal and key instead of storage order, since the interleaved runs store the
    // same rows in another order.
    out.rows = shop.one("SELECT group_concat(terminal_id || ':' || key || '=' || value, ';') FROM "
                        "(SELECT * FROM terminal_settings ORDER BY terminal_id, key)");
    shop.exec("COMMIT;");
    return out;
  };
  for (bool bad_text : {false, true}) {
    SCOPED_TRACE(bad_text ? "bad text" : "repairable");
    Outcome one = run(false, bad_text, false);
    EXPECT_EQ(one.error, bad_text ? "Invalid UTF-8 text at index: 5" : "");
    if (!bad_text) {
      // Makes sure the baseline had something to repair; otherwise the comparisons below could
      // agree on doing nothing.
      EXPECT_GT(one.changes, 0);
    }
    // Split, and with the terminals' rows interleaved key by key: the same as one pass.
    for (auto [split, interleaved] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
      SCOPED_TRACE(std::string(split ? "split" : "one pass") + (interleaved ? ", interleaved" : ""));
      Outcome other = run(split, bad_text, interleaved);
      if (split) {
        // Shows that several readers really started, since a fallback to one pass would give the
        // same rows.
        EXPECT_GT(other.readers_opened, 1);
      }
      EXPECT_EQ(other.rows, one.rows);
      EXPECT_EQ(other.changes, one.changes);
      EXPECT_EQ(other.warnings, one.warnings);
      // With bad text the slice holding it fails, and the single pass that follows has to report
      // the same message as the baseline.
      EXPECT_EQ(other.error, one.error);
    }
  }
}

}  // namespace
}  // namespace velmora::settings

// Constraints and triggers of a fresh version 5 database with a few rows:
// the exact texts other modules match on, and the rules the schema keeps.
#include <gtest/gtest.h>

#include "schema/test_db.hpp"
#include "schema/testdata/schema_fixture.hpp"

namespace velmora::schema {
namespace {

using testing::Db;

// Gives each test its own database: googletest builds a new fixture object per test, so rows that
// one test deletes or changes never reach another. An empty text means success, and a fatal
// failure in SetUp skips the test body. The cases rely on fixture rows such as order 2 and cash
// register 1.
class SchemaConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture::build_database(db.handle(), 5), "");
  }
  Db db;
};

// sql may hold several statements, so a case can prepare rows first, as when a shift is closed
// before the next one opens. error must not be null, because run_cases reads its first character.
struct Case {
  const char* sql;
  const char* error;  // "" when the statement must succeed
};

// Each statement runs alone and is undone. With `prefix`, a failure text
// only has to start with the expected one.
void run_cases(Db& db, std::initializer_list<Case> cases, bool prefix = false) {
  for (const Case& c : cases) {
    // Outside a transaction SAVEPOINT opens one, so a case sees the fixture's rows but not the
    // changes of earlier cases.
    ASSERT_EQ(db.exec("SAVEPOINT s"), "");
    std::string got = db.exec(c.sql);
    // Cuts the message to the expected length, so "CHECK constraint failed: amount" (31
    // characters) matches a longer text that goes on with the rest of the expression. A shorter
    // message stays whole and fails. Cases that expect success are left out: cutting to length 0
    // would turn any error into an empty text and let it pass.
    if (prefix && *c.error) got = got.substr(0, std::string(c.error).size());
    EXPECT_EQ(got, c.error) << c.sql;
    // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE has to follow or the
    // next case would nest inside this one. A failing statement must leave the savepoint in place:
    // a trigger that raised ROLLBACK would end the whole transaction and make this line return an
    // error.
    ASSERT_EQ(db.exec("ROLLBACK TO s; RELEASE s"), "");
  }
}

// The unique-violation texts the request pipeline maps to its own errors.
TEST_F(SchemaConstraints, UniqueViolationTexts) {
  // SQLite lists the columns in the order of the violated index or key, so reordering them in the
  // schema changes these texts. The cash_sessions message does not name status, yet the last case
  // closes the session and opens another on register 1: uniqueness covers open sessions only. The
  // item case uses a new name, so the collision comes from short code CM.
  run_cases(db, {
      {"INSERT INTO items (tax_id, store_type, location_name, name, short_code, price) "
       "VALUES ('B11111111', 'laundry', 'Centro', 'Otra', 'CM', 1)",
       "UNIQUE constraint failed: items.tax_id, items.store_type, items.location_name, items.short_code"},
      {"INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B11111111', 'laundry', 'Centro')",
       "UNIQUE constraint failed: store_locations.tax_id, store_locations.store_type, "
       "store_locations.location_name"},
      {"INSERT INTO clients (tax_id, store_type, phone) VALUES ('B11111111', 'laundry', '+34600000001')",
       "UNIQUE constraint failed: clients.tax_id, clients.store_type, clients.phone"},
      {"INSERT INTO workers (tax_id, store_type, account, full_name) VALUES ('B11111111', 'laundry', 'ana', 'X')",
       "UNIQUE constraint failed: workers.tax_id, workers.store_type, workers.account"},
      {"INSERT INTO cash_sessions (tax_id, store_type, location_name, cash_register_id, opened_at, "
       "opened_worker_id, opened_terminal_id, opening_amount) "
       "VALUES ('B11111111', 'laundry', 'Centro', 1, '2025-01-10T09:00:00Z', 1, 'T1', 0)",
       "UNIQUE constraint failed: cash_sessions.tax_id, cash_sessions.store_type, cash_sessions.location_name, "
       "cash_sessions.cash_register_id"},
      {"INSERT INTO cash_registers (tax_id, store_type, location_name, name) "
       "VALUES ('B11111111', 'laundry', 'Centro', 'Caja 1')",
       "UNIQUE constraint failed: cash_registers.tax_id, cash_registers.store_type, cash_registers.location_name, "
       "cash_registers.name"},
      {"INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number) "
       "VALUES ('11111111-1111-4111-8111-111111111111', 'B11111111', 'laundry', 'Centro', 99)",
       "UNIQUE constraint failed: open_orders.open_order_id"},
      {"INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft) "
       "VALUES ('33333333-3333-4333-8333-333333333333', 'B11111111', 'laundry', 'Centro', '{}')",
       "UNIQUE constraint failed: held_orders.held_order_id"},
      // Clients without a phone never collide; a closed shift does not block a new one.
      {"INSERT INTO clients (tax_id, store_type) VALUES ('B11111111', 'laundry'), ('B11111111', 'laundry')", ""},
      {"UPDATE cash_sessions SET status = 'closed', closed_at = '2025-01-10T20:00:00Z', closed_worker_id = 1, "
       "closed_terminal_id = 'T1', counted_amount = 0, expected_amount = 0, cash_sales_amount = 0, "
       "pay_in_amount = 0, pay_out_amount = 0, card_count = 0, card_amount = 0, adjustment_count = 0, "
       "adjustment_amount = 0, cancellation_count = 0, cancellation_amount = 0, refund_count = 0, "
       "refund_amount = 0; "
       "INSERT INTO cash_sessions (tax_id, store_type, location_name, cash_register_id, opened_at, "
       "opened_worker_id, opened_terminal_id, opening_amount) "
       "VALUES ('B11111111', 'laundry', 'Centro', 1, '2025-01-11T09:00:00Z', 1, 'T1', 0)",
       ""},
  });
}

// Several checks compare two yes-or-no results and so tie two columns together. Setting status to
// 'closed' alone makes (status = 'open') 0 while (closed_at IS NULL) is still 1, and the check
// fails. Both halves must change in one UPDATE, as in the accepted cancellation of order 2.
TEST_F(SchemaConstraints, ChecksAndReferences) {
  run_cases(db, {
      {"UPDATE cash_sessions SET status = 'closed'", "CHECK constraint failed: (\"status\" = 'open') = (\"closed_at\" IS NULL)"},
      {"UPDATE cash_sessions SET opening_amount = -1", "CHECK constraint failed: opening_amount"},
      {"UPDATE cash_movements SET amount = 0", "CHECK constraint failed: amount"},
      {"UPDATE cash_movements SET reason = ''", "CHECK constraint failed: reason"},
      {"UPDATE cash_movements SET reason = NULL", ""},
      {"UPDATE order_payments SET provider = NULL WHERE reference = 'R-1'",
       "CHECK constraint failed: (\"provider\" IS NULL) = (\"reference\" IS NULL)"},
      {"UPDATE order_payments SET amount = 0", "CHECK constraint failed: amount"},
      {"UPDATE orders SET order_status = 'cancelled' WHERE order_id = 2",
       "CHECK constraint failed: (\"cancelled_at\" IS NULL) = (\"order_status\" <> 'cancelled')"},
      {"UPDATE orders SET order_status = 'cancelled', cancelled_at = '2025-01-13T10:00:00Z', "
       "cancelled_terminal_id = 'T1' WHERE order_id = 2",
       ""},
      {"UPDATE gift_cards SET card_number = 'gc-9'", "CHECK constraint failed: card_number"},
      {"UPDATE printers SET connection = '{'", "CHECK constraint failed: json_valid(\"connection\")"},
      {"UPDATE role_navigation_visibility SET visible = 0 WHERE page_code = 'settings'",
       "CHECK constraint failed: page_code"},
      {"UPDATE attribute_groups SET selection_mode = 'any'",
       "CHECK constraint failed: selection_mode"},
      {"INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) "
       "VALUES ('B11111111', 'laundry', 'Sur', 'T3', 'X')",
       "FOREIGN KEY constraint failed"},
      {"DELETE FROM clients WHERE client_id = 1", "FOREIGN KEY constraint failed"},
      // Deferred: a category may be replaced inside one transaction.
      {"DELETE FROM categories WHERE category_id = 'c0ffee00c0ffee00c0ffee00c0ffee00'; "
       "INSERT INTO categories (category_id, tax_id, store_type, location_name, name) "
       "VALUES ('c0ffee00c0ffee00c0ffee00c0ffee00', 'B11111111', 'laundry', 'Centro', 'Camisas')",
       ""},
  }, true);
  // Cascades: a group takes its options and bindings, a printer its settings.
  ASSERT_EQ(db.exec("DELETE FROM attribute_groups; DELETE FROM printers"), "");
  // No count can be negative, so a sum of 0 means that the three tables are empty. The deletes
  // above are not undone, so cases that need groups or printers must run before them.
  EXPECT_EQ(db.one("SELECT (SELECT count(*) FROM attribute_options) + (SELECT count(*) FROM item_attribute_groups)"
                   " + (SELECT count(*) FROM printer_settings)"),
            "0");
}

// The cases mark the line between frozen and open fields. Fiscal record 2 still takes a new status
// and error_message, while the same error_message is refused on the completed record 1. Setting
// source_order_id or fingerprint to NULL matters because old <> NULL yields NULL in SQL, so a
// trigger condition built on <> alone would not fire.
TEST_F(SchemaConstraints, Triggers) {
  run_cases(db, {
      {"DELETE FROM orders WHERE order_id = 2", "orders delete forbidden"},
      {"UPDATE orders SET invoice_type = 'full' WHERE order_id = 2", "orders core fields are immutable"},
      {"UPDATE orders SET source_order_id = NULL WHERE order_id = 2", "orders core fields are immutable"},
      {"UPDATE orders SET notes = 'x' WHERE order_id = 2", ""},
      {"DELETE FROM fiscal_records", "fiscal records delete forbidden"},
      {"UPDATE fiscal_records SET fiscal_identifier = 'F-1' WHERE fiscal_record_id = 2",
       "fiscal record core fields are immutable"},
      {"UPDATE fiscal_records SET chain_position = 9 WHERE fiscal_record_id = 2",
       "fiscal record core fields are immutable"},
      {"UPDATE fiscal_records SET fingerprint = NULL WHERE fiscal_record_id = 2",
       "fiscal record core fields are immutable"},
      {"UPDATE fiscal_records SET status = 'error', error_message = 'x' WHERE fiscal_record_id = 2", ""},
      {"UPDATE fiscal_records SET error_message = 'x' WHERE fiscal_record_id = 1",
       "completed fiscal record fields are immutable"},
      {"UPDATE fiscal_records SET last_attempt_at = '2025-01-10' WHERE fiscal_record_id = 1",
       "completed fiscal record fields are immutable"},
  });
}

// updated_at follows every update, of the row itself or of a worker's password.
TEST_F(SchemaConstraints, UpdatedAtTriggers) {
  for (const char* table : {"store_locations", "terminals", "workers", "operation_logs", "global_settings",
                            "store_settings", "terminal_settings", "categories", "items", "attribute_groups",
                            "attribute_options", "item_attribute_groups", "price_lists", "clients", "open_orders",
                            "open_order_items", "held_orders", "orders", "fiscal_records", "gift_cards"}) {
    std::string t = std::string("\"") + table + "\"";
    // orders and fiscal_records are in the list too, so their immutability triggers must let a
    // change of updated_at through, even on a completed record.
    ASSERT_EQ(db.exec("UPDATE " + t + " SET updated_at = '2000-01-01 00:00:00'"), "") << table;
    // The UPDATE itself wrote the old stamp, so in a table with rows the count is 0 only if a
    // trigger replaced it. An empty table gives 0 as well, so the fixture needs a row in each
    // table listed.
    EXPECT_EQ(db.one("SELECT count(*) FROM " + t + " WHERE updated_at = '2000-01-01 00:00:00'"), "0") << table;
  }
  ASSERT_EQ(db.exec("UPDATE workers SET updated_at = '2000-01-01 00:00:00' WHERE worker_id = 2"), "");
  ASSERT_EQ(db.exec("UPDATE worker_credentials SET password_hash = '$2b$10$c' WHERE worker_id = 2"), "");
  EXPECT_NE(db.one("SELECT updated_at FROM workers WHERE worker_id = 2"), "2000-01-01 00:00:00");
}

}  // namespace
}  // namespace velmora::schema

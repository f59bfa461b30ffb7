// The engine over the real shop schema: named entry points of the declared records.

#include <gtest/gtest.h>

#include "tables/crud_test_support.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/global_settings.hpp"
#include "tables/rows/open_orders.hpp"
#include "tables/rows/orders.hpp"
#include "tables/statement.hpp"
#include "schema/schema_sql.hpp"

namespace velmora::crud {
namespace {

using namespace velmora::rows;

// Gives each test its own in-memory database with the real tables, indexes and triggers, and two
// tenants, T1 and T2. Both have the same store type and location name, so tax_id alone tells them
// apart.
class ShopTables : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3_open(":memory:", &db);
    testing::exec(db, "PRAGMA foreign_keys=ON;");
    testing::exec(db, std::string(schema::tables_sql()));
    testing::exec(db, std::string(schema::indexes_sql()));
    testing::exec(db, std::string(schema::triggers_sql()));
    testing::exec(db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                      "('T1','laundry','Centro'),('T2','laundry','Centro');");
    // Left open for the whole test; closing the database discards what was written.
    testing::exec(db, "BEGIN IMMEDIATE;");
  }
  void TearDown() override { sqlite3_close(db); }
  // The terminal differs between contexts by tax_id alone, so a test switches tenant just by
  // passing "T2".
  CrudContext context(std::string tax_id) {
    return std::move(*open_crud_context(db, TerminalContext{std::move(tax_id), "laundry", "Centro", "t1"},
                                        generated_shop_registry()));
  }
  sqlite3* db = nullptr;
};

TEST_F(ShopTables, TicketsAreWrittenAndReadInTheirTenantOnly) {
  auto mine = context("T1");
  open_orders_Changes ticket{};
  ticket.open_order_id = "oo-1";
  ticket.location_name = "Centro";
  ticket.ticket_number = 1;
  auto row = insert_open_orders_row(mine, ticket);
  ASSERT_TRUE(row.ok()) << row.error();
  // These four values were not set in the change set; the returned row shows what the database
  // holds after the insert.
  EXPECT_EQ(row->status, "received");
  EXPECT_FALSE(row->is_home_delivery);
  EXPECT_EQ(row->label_total, 0);
  EXPECT_FALSE(row->client_id);

  open_orders_Patch rack{};
  rack.rack = std::optional<std::string>{"A-1"};
  // The count is of rows really changed, so the same patch gives 1 and then 0.
  EXPECT_EQ(*update_open_orders_rows(mine, filter::all(), rack), 1u);
  EXPECT_EQ(*update_open_orders_rows(mine, filter::all(), rack), 0u);  // nothing changes any more
  auto read = get_open_orders_row(mine, {"oo-1"});
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->rack, "A-1");

  auto theirs = context("T2");
  EXPECT_FALSE(get_open_orders_row(theirs, {"oo-1"})->has_value());
  // An all-matching filter still stays within the context's tenant: the T1 ticket exists, yet T2
  // updates 0 rows.
  EXPECT_EQ(*update_open_orders_rows(theirs, filter::all(), rack), 0u);
  // A ticket of the other tenant pointing at this tenant's client is refused.
  clients_Changes client{};
  client.client_name = std::optional<std::string>{"Ana"};
  auto ana = insert_clients_row(mine, client);
  ASSERT_TRUE(ana.ok()) << ana.error();
  open_orders_Changes foreign = ticket;
  foreign.open_order_id = "oo-2";
  foreign.ticket_number = 2;
  foreign.client_id = std::optional<std::int64_t>{ana->client_id};
  auto refused = insert_open_orders_row(theirs, foreign);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.status, 403);
  EXPECT_EQ(refused.error().message, "clients reference is outside the current scope");
  // The identical change set succeeds for T1, which shows that the refusal came from the tenant of
  // the context and not from the ticket's data.
  auto accepted = insert_open_orders_row(mine, foreign);
  EXPECT_TRUE(accepted.ok()) << accepted.error();
}

TEST_F(ShopTables, SettingsAreSavedByUpdateThenInsert) {
  auto ctx = context("T1");
  // An update that matches no row succeeds with an empty optional, and that sends the save on to
  // the insert. A real error returns early through the macro, so it is not mistaken for a missing
  // row.
  auto save = [&](std::string key, std::string value) -> Result<global_settings_Row> {
    global_settings_Patch patch{};
    patch.value = value;
    VELMORA_ASSIGN_OR_RETURN(auto updated, update_global_settings_row(ctx, {key}, patch));
    if (updated) return *updated;
    return insert_global_settings_row(ctx, global_settings_Changes{key, value, {}, {}});
  };
  ASSERT_TRUE(save("timezone", "Europe/Madrid").ok());
  ASSERT_TRUE(save("timezone", "Atlantic/Canary").ok());
  ASSERT_TRUE(save("currency", "EUR").ok());
  RowQuery all;
  auto rows = query_global_settings_rows(ctx, all);
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Three saves leave two rows, because the second "timezone" updated the first.
  ASSERT_EQ(rows->size(), 2u);
  // The query names no sort, so rows come in primary-key order: "currency" before "timezone".
  EXPECT_EQ((*rows)[0].key, "currency");
  EXPECT_EQ((*rows)[1].value, "Atlantic/Canary");
}

TEST_F(ShopTables, ARowMayNameItselfButNoMissingRow) {
  auto mine = context("T1");
  // Builds a zero-value document; order 1 gets the invoice number "A-F2-0000001", so numbers
  // differ between the cases.
  auto document = [](std::int64_t order_id, std::int64_t group) {
    orders_Changes row{};
    row.location_name = "Centro";
    row.terminal_id = "t1";
    row.order_id = order_id;
    row.invoice_number = "A-F2-000000" + std::to_string(order_id);
    row.subtotal = Cents{0};
    row.total_amount = Cents{0};
    row.invoice_type = "simplified";
    row.order_group_id = group;
    return row;
  };
  // The cases run in this order in one database: the second needs the row written by the first.
  struct Case {
    std::int64_t order_id, group;
    int status;  // 0: written
  } cases[] = {
      {1, 1, 0},    // a group's first document is its own group
      {2, 1, 0},    // a later one names the first
      {3, 9, 403},  // a group that does not exist
  };
  for (const auto& c : cases) {
    auto row = insert_orders_row(mine, document(c.order_id, c.group));
    if (c.status == 0) {
      EXPECT_TRUE(row.ok()) << c.order_id << ": " << row.error();
    } else {
      ASSERT_FALSE(row.ok()) << c.order_id;
      EXPECT_EQ(row.error().code.status, c.status);
      EXPECT_EQ(row.error().message, "orders reference is outside the current scope");
    }
  }
  // The same order_id in another tenant does not make the row its own group there.
  auto theirs = context("T2");
  // Order 1 exists under T1 only, and the new row is order 4, so group 1 matches neither a T2 row
  // nor the row itself.
  auto other = insert_orders_row(theirs, document(4, 1));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code.status, 403);
}

}  // namespace
}  // namespace velmora::crud

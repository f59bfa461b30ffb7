/*
 * Exercises the group-row filter, the guarded updates and the generated row functions against a
 * real SQLite schema, triggers included. Orders come from the shared test database helper, while
 * the two list tables are filled with raw SQL, so a test decides exactly what the lists say.
 * Results are checked both through the returned values and by querying the tables directly.
 */
#include "orders/model/orders_table_access.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_sequence.hpp"

namespace velmora::orders {
namespace {

namespace grp = rows::query_order_groups_col;
namespace col = rows::orders_col;

// GoogleTest builds a new fixture for each test, so the database starts over and order ids can be
// reused between tests.
struct OrdersTableAccess : ::testing::Test {
  testing::OrdersDb db;

  // Writes one group row and a row for each listed document. The status goes to the group alone:
  // documents are stored as completed whatever is passed, so a filter that finds them by
  // "cancelled" must have read the group's row. The group number also ends the invoice number, so
  // 1 gives T-F2-0000001, and a single digit keeps the counter at seven places.
  void list_rows(std::int64_t group, const std::string& status, const std::vector<std::int64_t>& documents) {
    db.exec(fmt::format(
        "INSERT INTO query_order_groups (tax_id, store_type, location_name, order_group_id, display_order_id, "
        "created_at, order_status, total_amount, invoice_number, invoice_type, cash_amount, card_amount, amount_due, "
        "payment_status, gift_card_amount_used) VALUES ('B1', 'laundry', 'Centro', {0}, {0}, '2024-05-01 10:00:00', "
        "'{1}', 3000, 'T-F2-000000{0}', 'simplified', 0, 0, 3000, 'unpaid', 0);",
        group, status));
    for (auto id : documents) {
      db.exec(fmt::format(
          "INSERT INTO query_order_documents (tax_id, store_type, location_name, order_id, order_group_id, "
          "terminal_id, created_at, order_status, total_amount, is_summary_source, sales_orders, refund_orders, "
          "net_orders, cash_total, card_total, grand_total) VALUES ('B1', 'laundry', 'Centro', {}, {}, 'term-1', "
          "'2024-05-01 10:00:00', 'completed', 3000, 1, 1, 0, 1, 0, 0, 3000);",
          id, group));
    }
  }

  std::vector<std::int64_t> documents_where(const crud::FilterNode& filter) {
    crud::RowQuery query;
    query.filter = filter;
    // Sorting by order id lets callers compare against a fixed list.
    query.sort = {crud::SortKey{rows::query_order_documents_col::order_id}};
    auto found = rows::query_query_order_documents_rows(*db.crud, query);
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function returns
    // a vector.
    EXPECT_TRUE(found.ok()) << app_error_display(found.error());
    std::vector<std::int64_t> ids;
    for (const auto& r : *found) ids.push_back(r.order_id);
    return ids;
  }
};

TEST_F(OrdersTableAccess, DocumentsKeptByTheirGroupsListRow) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 2});
  // The refund joins group 1, so that group holds two documents and the filter has to return both
  // 1 and 3.
  db.add({.order_id = 3, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  list_rows(1, "cancelled", {1, 3});
  list_rows(2, "completed", {2});

  auto cancelled = crud::filter::eq(grp::order_status, boost::json::value("cancelled"));
  // Both ways of writing the related condition must keep the same documents.
  for (auto mode : {crud::RelatedMode::Exists, crud::RelatedMode::TupleIn}) {
    auto term = related_order_group_filter(document_group_pairs(), cancelled, mode);
    EXPECT_EQ(documents_where(term), (std::vector<std::int64_t>{1, 3}));
    // An empty all() accepts any group row, so the documents of both groups come back.
    EXPECT_EQ(documents_where(related_order_group_filter(document_group_pairs(), crud::filter::all(), mode)),
              (std::vector<std::int64_t>{1, 2, 3}));
  }
  // The term holds its own copy of the condition.
  auto inner = crud::filter::eq(grp::order_status, boost::json::value("completed"));
  auto term = related_order_group_filter(document_group_pairs(), inner);
  // Reassigning inner after the term is built must not alter it: the result is still document 2 of
  // the completed group, not 1 and 3.
  inner = crud::filter::eq(grp::order_status, boost::json::value("cancelled"));
  EXPECT_EQ(documents_where(term), (std::vector<std::int64_t>{2}));
}

TEST_F(OrdersTableAccess, GuardedUpdatesWriteOnlyWhatChanges) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 1, .location = "Norte"});
  // The location term keeps the Norte order out of the update; the count further down finds its
  // client_id still null.
  auto group_one = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value("Centro")),
                                      crud::filter::eq(col::order_group_id, boost::json::value(1))});
  // The first call takes two rows from null to 5. The second finds 5 already stored and answers 0,
  // and a patch with no fields set has nothing to change, so it answers 0 as well.
  rows::orders_Patch bind;
  bind.client_id = std::optional<std::int64_t>(5);
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, bind), 2u);  // null compared as a value
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, bind), 0u);
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, rows::orders_Patch{}), 0u);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders WHERE client_id = 5"), "2");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders WHERE location_name = 'Norte' AND client_id IS NULL"), "1");

  list_rows(1, "completed", {1, 2});
  // list_rows stored "unpaid", so the first update changes one row and the repeat changes none.
  rows::query_order_groups_Patch paid;
  paid.payment_status = "paid";
  auto this_group = crud::filter::eq(grp::order_group_id, boost::json::value(1));
  EXPECT_EQ(*update_query_order_groups_where(*db.crud, this_group, paid), 1u);
  EXPECT_EQ(*update_query_order_groups_where(*db.crud, this_group, paid), 0u);
  rows::query_order_documents_Patch net;
  // Document rows start with net_orders at 1, so 0 is a real change for document 2.
  net.net_orders = 0;
  EXPECT_EQ(*update_query_order_documents_where(
                *db.crud, crud::filter::eq(rows::query_order_documents_col::order_id, boost::json::value(2)), net),
            1u);
}

// Keyed writes and pages of the orders tables as callers see them: an update
// that repeats the stored values writes nothing, one that moves a document
// out of its group is refused by the schema, the timestamp trigger shows in
// the answer; a line naming another tenant's line is refused before writing.
TEST_F(OrdersTableAccess, KeyedWritesAndPagesAnswerAsTheTablesStoreThem) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 2});
  // An old stamp under the table's own trigger, which stamps every update.
  const std::string stamp = db.one("SELECT sql FROM sqlite_master WHERE name = 'update_orders_timestamp'");
  // The trigger's SQL has to be read before the drop, which removes it from sqlite_master. With
  // the trigger gone the old date survives the UPDATE, and running the saved text puts the trigger
  // back for the steps below.
  db.exec("DROP TRIGGER update_orders_timestamp; UPDATE orders SET updated_at = '2000-01-01 00:00:00'; " + stamp + ";");
  const rows::orders_Key first{"Centro", 1};

  // A key that matches no row is a successful answer holding an empty optional, not an error.
  EXPECT_FALSE(rows::update_orders_row(*db.crud, rows::orders_Key{"Centro", 9}, rows::orders_Patch{})->has_value());
  rows::orders_Patch same;
  // Order 1 is already in group 1. The old date in the answer proves that no UPDATE ran, because
  // the trigger would have replaced it.
  same.order_group_id = 1;
  auto unchanged = rows::update_orders_row(*db.crud, first, same);
  ASSERT_TRUE(unchanged.ok()) << app_error_display(unchanged.error());
  EXPECT_EQ((*unchanged)->updated_at, "2000-01-01 00:00:00");
  rows::orders_Patch moved;
  // Here the value differs, so the write reaches the schema and is refused. Callers get the
  // general database code, and the schema's own message is found in detail.
  moved.order_group_id = 2;
  auto refused = rows::update_orders_row(*db.crud, first, moved);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_NE(refused.error().detail.value_or("").find("orders core fields are immutable"), std::string::npos);
  rows::orders_Patch noted;
  noted.notes = std::optional<std::string>("bolsa");
  auto written = rows::update_orders_row(*db.crud, first, noted);
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  EXPECT_EQ((*written)->notes, "bolsa");
  EXPECT_NE((*written)->updated_at, "2000-01-01 00:00:00");
  // The answer matches the stored row even for the column set by the trigger, so it reflects the
  // state after the trigger ran.
  EXPECT_EQ((*written)->updated_at, db.one("SELECT updated_at FROM orders WHERE order_id = 1"));

  // Keys within the scope: the store decides between equal order ids, and a
  // client of another tenant reads as none.
  db.add({.order_id = 1, .total = "700", .location = "Norte"});
  // Order id 1 exists in both stores: the location in the key picks 700 for Norte and 3000 for
  // Centro.
  EXPECT_EQ(rows::get_orders_row(*db.crud, rows::orders_Key{"Norte", 1}).value()->total_amount, Cents{700});
  EXPECT_EQ(rows::get_orders_row(*db.crud, first).value()->total_amount, Cents{3000});
  db.exec("INSERT INTO clients (client_id, tax_id, store_type, client_name) VALUES (7, 'B2', 'laundry', 'Ana')");
  EXPECT_FALSE(rows::get_clients_row(*db.crud, rows::clients_Key{7}).value().has_value());

  db.add({.order_id = 1}, "B2");
  db.exec("INSERT INTO order_items (order_item_id, tax_id, store_type, location_name, order_id, name, price, "
          "quantity, tax_rate, line_subtotal, line_tax_amount, line_total_amount) VALUES (50, 'B2', 'laundry', "
          "'Centro', 1, 'Camisa', 100, 1, 21, 83, 17, 100)");
  rows::order_items_Changes line{};
  line.location_name = "Centro";
  line.terminal_id = "term-1";
  line.order_id = 1;
  line.name = "Camisa";
  line.price = Cents{100};
  line.quantity = "1.00";
  line.tax_rate = "21.00";
  line.source_order_item_id = std::optional<std::int64_t>(50);
  auto foreign = rows::insert_order_items_row(*db.crud, line);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().code.status, 403);
  EXPECT_EQ(foreign.error().message, "order_items reference is outside the current scope");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM order_items"), "1");

  // Only the location is filled in, yet the answer has both counters at 0, no period and a
  // creation time, so the insert returns the row as stored.
  rows::order_sequence_Changes sequence{};
  sequence.location_name = "Norte";
  auto stored = rows::insert_order_sequence_row(*db.crud, sequence);
  ASSERT_TRUE(stored.ok()) << app_error_display(stored.error());
  EXPECT_EQ(stored->current_order_id, 0);
  EXPECT_EQ(stored->current_ticket_number, 0);
  EXPECT_FALSE(stored->ticket_number_period.has_value());
  EXPECT_FALSE(stored->created_at.empty());

  crud::RowQuery page;
  page.limit = 1;
  // This is 2^63 - 1, the largest signed 64-bit value: a valid offset that simply lies past the
  // last row and gives an empty page. One more no longer fits and fails with a conversion error
  // instead of wrapping to a negative offset.
  page.offset = 9223372036854775807ull;
  auto last = rows::query_orders_rows(*db.crud, page);
  ASSERT_TRUE(last.ok()) << app_error_display(last.error());
  EXPECT_TRUE(last->empty());
  page.offset = 9223372036854775808ull;
  auto beyond = rows::query_orders_rows(*db.crud, page);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(beyond.error().detail, "number too large to fit in target type");
}

}  // namespace
}  // namespace velmora::orders

/*
 * Runs the group loaders against a test database filled row by row. The cases cover the order and
 * content of a loaded group, the two errors for a group or root that isn't there, and the record
 * of one document seen within its group.
 */
#include "orders/reads/order_groups.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct OrderGroups : ::testing::Test {
  testing::OrdersDb db;
  // Tax id, store type and store name here are parts of the group key, so they have to match the
  // rows the tests add.
  TerminalContext terminal{"B1", "laundry", "Centro", "term-1"};
};

TEST_F(OrderGroups, OneGroupLoadsInDocumentOrder) {
  db.add({.order_id = 1, .total = "2550"});
  db.pay(1, 1, "cash", 3000);
  // Documents go in as 4, 3, 2 so that only sorting can give 1, 3, 4; order 2 is in another group
  // and must stay out.
  db.add({.order_id = 4, .total = "-1000", .type = "refund", .number = "T-R5-0000004", .source = "1"});
  db.add({.order_id = 3, .total = "2000", .type = "adjustment", .number = "T-R5-0000003", .source = "1"});
  db.add({.order_id = 2, .group = 2});
  auto facts = load_order_group_facts(*db.crud, "Centro", 1);
  ASSERT_TRUE(facts.ok()) << app_error_display(facts.error());
  ASSERT_EQ(facts->documents.size(), 3u);
  EXPECT_EQ(facts->documents[0].order_id, 1);
  EXPECT_EQ(facts->documents[1].order_id, 3);
  EXPECT_EQ(facts->documents[2].order_id, 4);
  // 3000 paid less the 2550 total.
  EXPECT_EQ(facts->money[0].change, 450);

  auto read = load_order_group(*db.crud, terminal, "Centro", 1);
  ASSERT_TRUE(read.ok());
  // The adjustment is the current document, while the later refund only moves the revision on.
  EXPECT_EQ(read->current_order_id, 3);
  EXPECT_EQ(read->revision_order_id, 4);
  EXPECT_EQ(read->group_revision, 4u);  // three documents, one payment
}

TEST_F(OrderGroups, MissingGroupsAreRuntimeFailures) {
  auto missing = load_order_group(*db.crud, terminal, "Centro", 7);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(missing.error().detail, "order group does not exist");

  // With the key checks deferred, refund 9 can name source 8 although no order 8 is ever added.
  db.exec("PRAGMA defer_foreign_keys = ON;");
  db.add({.order_id = 9, .group = 8, .total = "-100", .type = "refund", .number = "T-R5-0000009", .source = "8"});
  auto rootless = load_order_group(*db.crud, terminal, "Centro", 8);
  ASSERT_FALSE(rootless.ok());
  EXPECT_EQ(rootless.error().detail, "order group root is missing");
}

TEST_F(OrderGroups, DocumentViewCarriesItsGroup) {
  db.exec("INSERT INTO workers (worker_id, tax_id, store_type, account, full_name) VALUES (5, 'B1', 'laundry', "
          "'ana', '  Ana  ')");
  db.add({.order_id = 1, .number = "T-F2-0000001"});
  db.pay(1, 1, "card", 3000);
  db.add({.order_id = 2, .type = "full", .number = "T-F1-0000002", .source = "1", .related = "1"});
  db.exec("UPDATE orders SET cashier_worker_id = 5 WHERE order_id = 2");

  auto none = load_order_document_view(*db.crud, "Centro", 42);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  auto view = load_order_document_view(*db.crud, "Centro", 2);
  ASSERT_TRUE(view.ok()) << app_error_display(view.error());
  ASSERT_TRUE(*view);
  // The number is the root's, T-F2-0000001 without its leading part, and not that of document 2.
  EXPECT_EQ((*view)->order_group_number, "F2-0000001");
  EXPECT_EQ((*view)->paid_card_amount, "30.00");  // the ticket's payments
  EXPECT_EQ((*view)->cashier_worker_name, std::optional<std::string>("Ana"));
}

}  // namespace
}  // namespace velmora::orders

#include "orders/model/orders_table_access.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

namespace grp = rows::query_order_groups_col;
namespace col = rows::orders_col;

struct OrdersTableAccess : ::testing::Test {
  testing::OrdersDb db;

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
    query.sort = {crud::SortKey{rows::query_order_documents_col::order_id}};
    auto found = rows::query_query_order_documents_rows(*db.crud, query);
    EXPECT_TRUE(found.ok()) << app_error_display(found.error());
    std::vector<std::int64_t> ids;
    for (const auto& r : *found) ids.push_back(r.order_id);
    return ids;
  }
};

TEST_F(OrdersTableAccess, DocumentsKeptByTheirGroupsListRow) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 2});
  db.add({.order_id = 3, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  list_rows(1, "cancelled", {1, 3});
  list_rows(2, "completed", {2});

  auto cancelled = crud::filter::eq(grp::order_status, boost::json::value("cancelled"));
  for (auto mode : {crud::RelatedMode::Exists, crud::RelatedMode::TupleIn}) {
    auto term = related_order_group_filter(document_group_pairs(), cancelled, mode);
    EXPECT_EQ(documents_where(term), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(documents_where(related_order_group_filter(document_group_pairs(), crud::filter::all(), mode)),
              (std::vector<std::int64_t>{1, 2, 3}));
  }
  // The term holds its own copy of the condition.
  auto inner = crud::filter::eq(grp::order_status, boost::json::value("completed"));
  auto term = related_order_group_filter(document_group_pairs(), inner);
  inner = crud::filter::eq(grp::order_status, boost::json::value("cancelled"));
  EXPECT_EQ(documents_where(term), (std::vector<std::int64_t>{2}));
}

TEST_F(OrdersTableAccess, GuardedUpdatesWriteOnlyWhatChanges) {
  db.add({.order_id = 1});
  db.add({.order_id = 2, .group = 1, .total = "-1000", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  db.add({.order_id = 1, .location = "Norte"});
  auto group_one = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value("Centro")),
                                      crud::filter::eq(col::order_group_id, boost::json::value(1))});
  rows::orders_Patch bind;
  bind.client_id = std::optional<std::int64_t>(5);
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, bind), 2u);  // null compared as a value
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, bind), 0u);
  EXPECT_EQ(*update_orders_where(*db.crud, group_one, rows::orders_Patch{}), 0u);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders WHERE client_id = 5"), "2");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders WHERE location_name = 'Norte' AND client_id IS NULL"), "1");

  list_rows(1, "completed", {1, 2});
  rows::query_order_groups_Patch paid;
  paid.payment_status = "paid";
  auto this_group = crud::filter::eq(grp::order_group_id, boost::json::value(1));
  EXPECT_EQ(*update_query_order_groups_where(*db.crud, this_group, paid), 1u);
  EXPECT_EQ(*update_query_order_groups_where(*db.crud, this_group, paid), 0u);
  rows::query_order_documents_Patch net;
  net.net_orders = 0;
  EXPECT_EQ(*update_query_order_documents_where(
                *db.crud, crud::filter::eq(rows::query_order_documents_col::order_id, boost::json::value(2)), net),
            1u);
}

}  // namespace
}  // namespace velmora::orders

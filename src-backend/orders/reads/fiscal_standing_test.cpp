/*
 * Tests the fiscal standing of orders, the checks of a retry and the lookup of a group's root on a
 * test database. The helpers write settings and fiscal records as plain SQL, and the tests then
 * switch the configured method over unchanged records to see which orders still stand.
 */
#include "orders/reads/fiscal_standing.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using test_support::expect_error;

struct FiscalStanding : ::testing::Test {
  testing::OrdersDb db;
  // Replacing the rows lets one test change the method several times.
  void mode(const std::string& provider, const std::string& environment = "test") {
    db.exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES ('B1', 'laundry', "
            "'fiscal_provider', '" + provider + "'), ('B1', 'laundry', 'fiscal_environment', '" + environment + "');");
  }
  // The record id is left to the database, so the order of the calls decides which record is the
  // latest.
  void record(std::int64_t order_id, const std::string& op, const std::string& environment = "test",
              const std::string& status = "completed") {
    db.exec("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, location_name, "
            "operation_type, status) VALUES (" + std::to_string(order_id) + ", 'verifactu', 'aeat', '" + environment +
            "', 'B1', 'laundry', 'Centro', '" + op + "', '" + status + "');");
  }
  std::set<std::int64_t> standing(std::vector<std::int64_t> ids) {
    auto got = orders_under_current_fiscal_method(*db.crud, "Centro", ids);
    EXPECT_TRUE(got.ok()) << app_error_display(got.error());
    return *got;
  }
};

// Order 1 has no record and stands under each mode. Order 3 moves to production with its
// correction, while order 4 stays in test because its later record is a cancellation.
TEST_F(FiscalStanding, LatestIssueRecordDecides) {
  for (std::int64_t id : {1, 2, 3, 4}) db.add({.order_id = id, .group = id, .number = "T-F2-000000" + std::to_string(id)});
  record(2, "issue", "test");
  record(3, "issue", "test");
  record(3, "issue_correction", "production");
  record(4, "issue", "test");
  record(4, "cancel", "production");
  mode("none");
  EXPECT_EQ(standing({1, 2, 3, 4}), (std::set<std::int64_t>{1}));
  mode("verifactu", "test");
  EXPECT_EQ(standing({1, 2, 3, 4}), (std::set<std::int64_t>{1, 2, 4}));
  mode("verifactu", "production");
  EXPECT_EQ(standing({1, 2, 3, 4}), (std::set<std::int64_t>{1, 3}));
  EXPECT_TRUE(*order_under_current_fiscal_method(*db.crud, "Centro", 3));
}

TEST_F(FiscalStanding, RetryChecksInOrder) {
  db.add({.order_id = 1});
  OrdersContext ctx{*db.crud};
  const SignedInSession session{db.crud->scope, "token", 7, WorkerRole::Manager};
  auto retry = [&](std::int64_t order_id) { return retry_order_fiscal_action(ctx, session, {order_id}); };
  mode("none");
  // The mode is already none here, so this answer shows that the id is checked before the method.
  expect_error(retry(0), "INVALID_INPUT", "order_id must be a positive integer");
  expect_error(retry(1), "CAPABILITY_DISABLED", "fiscal reporting is disabled");
  // The issuer is prepared before the order's records are read: without a
  // certificate the answer is the certificate's, with or without records.
  mode("verifactu");
  db.exec("INSERT INTO global_settings (tax_id, store_type, key, value) VALUES ('B1', 'laundry', "
          "'fiscal_certificate_file_path', '');");
  // The second pass adds an issue record to the same order, and the answer must not change.
  for (bool with_record : {false, true}) {
    if (with_record) record(1, "issue");
    auto refused = retry(1);
    ASSERT_FALSE(refused.ok()) << with_record;
    EXPECT_EQ(refused.error().code.code, "AEAT_CERTIFICATE_UNAVAILABLE") << app_error_display(refused.error());
  }
  // A refused retry must not leave a submission waiting on the context.
  EXPECT_FALSE(ctx.fiscal_submission.has_value());
}

TEST_F(FiscalStanding, GroupRootOfRectifyingDocuments) {
  // The root gets a time of its own, earlier than the fixture's default of 10:00:00, so the
  // refund's own time could not pass for it.
  db.add({.order_id = 1, .created_at = "2024-05-01 08:00:00"});
  db.add({.order_id = 2, .group = 1, .total = "-100", .type = "refund", .number = "T-R5-0000001", .source = "1"});
  auto refund = rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", 2});
  EXPECT_EQ(*read_order_group_root(*db.crud, **refund), "2024-05-01 08:00:00");
  // The sale is the root of its group but has no source, so it yields no time instead of its own.
  auto sale = rows::get_orders_row(*db.crud, rows::orders_Key{"Centro", 1});
  EXPECT_FALSE(read_order_group_root(*db.crud, **sale)->has_value());
}

}  // namespace
}  // namespace velmora::orders

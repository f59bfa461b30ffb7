// The order walk: every group of the scope handed over once and whole, on
// both paths, with and without a terminal, across full pages and locations.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "orders/model/orders_test_support.hpp"
#include "reports/report_walk.hpp"

namespace velmora::reports {
namespace {

using orders::testing::Doc;
using Group = std::pair<std::string, std::int64_t>;

class ReportWalk : public ::testing::Test {
 protected:
  orders::testing::OrdersDb db;
  std::map<Group, int> expected;  // documents per group
  std::int64_t next_id = 1;

  void SetUp() override {
    db.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B1', 'laundry', 'alba'), "
            "('B1', 'laundry', 'Bahia');");
  }
  // A sale and `refunds` refunds of it, at `terminal` for the last one.
  std::int64_t group(const std::string& location, int refunds, const std::string& at = "2024-05-01 10:00:00") {
    const std::int64_t root = next_id;
    db.add({.order_id = next_id++, .group = root, .created_at = at, .location = location});
    for (int i = 0; i < refunds; ++i)
      db.add({.order_id = next_id++, .group = root, .total = "-10", .type = "refund",
              .number = fmt::format("T-R1-{:07}", next_id), .source = std::to_string(root), .created_at = at,
              .location = location});
    expected[{location, root}] = 1 + refunds;
    return root;
  }
  // The document list the walk reads, as the list rebuild would write it
  // (without the group list: the transaction never commits).
  void derive() {
    db.exec("PRAGMA defer_foreign_keys = ON");
    db.exec("INSERT INTO query_order_documents (tax_id, store_type, location_name, order_id, order_group_id, "
            "terminal_id, created_at, order_status, total_amount, is_summary_source, sales_orders, refund_orders, "
            "net_orders, cash_total, card_total, grand_total, cancelled_at) SELECT tax_id, store_type, "
            "location_name, order_id, order_group_id, terminal_id, created_at, order_status, total_amount, 1, 0, 0, "
            "0, 0, 0, 0, cancelled_at FROM orders");
  }
  ReportScope scope() {
    ReportScope s;
    for (const char* l : {"Centro", "Norte", "alba", "Bahia"}) s.zones.emplace(l, "Europe/Madrid");
    return s;
  }
  // Folds the walk into documents per group; a group seen twice fails.
  std::map<Group, int> walk(const ReportScope& s, std::vector<std::string>* locations = nullptr) {
    std::map<Group, int> seen;
    auto done = walk_report_order_groups(*db.crud, s, [&](const orders::OrderFactsContext& facts) -> Result<void> {
      std::map<Group, int> page;
      for (const auto& d : facts.documents) ++page[{d.location_name, d.order_group_id}];
      for (const auto& [g, n] : page) {
        EXPECT_FALSE(seen.contains(g)) << g.first << " " << g.second;
        seen[g] = n;
        if (locations && (locations->empty() || locations->back() != g.first)) locations->push_back(g.first);
      }
      return {};
    });
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : app_error_display(done.error()));
    return seen;
  }
};

TEST_F(ReportWalk, EveryGroupOnceAndWholeAcrossPages) {
  for (int i = 0; i < 200; ++i) group("Centro", i % 3 == 0 ? 1 : 0);
  const auto big = group("Centro", 299);  // more than a page by itself
  for (int i = 0; i < 255; ++i) group("Centro", 0);
  for (int i = 0; i < 3; ++i) group("Norte", 1);
  group("alba", 0);
  group("Bahia", 0);
  derive();
  std::vector<std::string> locations;
  EXPECT_EQ(walk(scope(), &locations), expected);
  EXPECT_EQ(locations, (std::vector<std::string>{"Bahia", "Centro", "Norte", "alba"}));

  auto centro = scope();
  centro.filter.location_name = "Centro";
  auto seen = walk(centro);
  EXPECT_EQ(seen.size(), 456u);
  EXPECT_EQ(seen.at({"Centro", big}), 300);

  // With a period: the same groups, read by key in chunks.
  auto period = scope();
  period.bounds.start = "2024-01-01T00:00:00Z";
  period.bounds.end = "2024-12-31T23:59:59Z";
  EXPECT_EQ(walk(period), expected);
  period.bounds.start = "2025-01-01T00:00:00Z";
  period.bounds.end.reset();
  EXPECT_TRUE(walk(period).empty());
}

TEST_F(ReportWalk, ATerminalKeepsTheGroupsItIssuedInWhole) {
  group("Centro", 2);
  group("Centro", 0);
  group("Centro", 1, "2023-05-01 10:00:00");
  // The refund of the first group at another terminal; the third group's sale there.
  db.exec("UPDATE orders SET terminal_id = 'term-2' WHERE order_id IN (2, 5)");
  derive();
  for (bool with_period : {false, true}) {
    SCOPED_TRACE(with_period);
    auto s = scope();
    s.filter.terminal_id = "term-2";
    if (with_period) s.bounds.start = "2020-01-01T00:00:00Z";
    EXPECT_EQ(walk(s), (std::map<Group, int>{{{"Centro", 1}, 3}, {{"Centro", 5}, 2}}));
  }
  // A sale before the period cancelled in it brings its group in.
  db.exec("UPDATE orders SET cancelled_at = '2024-06-01T10:00:00Z', cancelled_terminal_id = 'term-1', order_status = 'cancelled' WHERE order_id = 5;"
          "UPDATE query_order_documents SET cancelled_at = '2024-06-01T10:00:00Z' WHERE order_id = 5;");
  auto s = scope();
  s.bounds.start = "2024-06-01T00:00:00Z";
  EXPECT_EQ(walk(s), (std::map<Group, int>{{{"Centro", 5}, 2}}));
}

}  // namespace
}  // namespace velmora::reports

// Top-up and the balance and statistics steps of sales, visits, refunds and
// money given back.

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "clients/client_balance.hpp"
#include "clients/client_register.hpp"
#include "clients/clients_test_support.hpp"

namespace velmora::clients {
namespace {

using testing::ClientsDb;
using testing::code_of;

// gtest builds the fixture anew for each test, so a test starts from one client, Ana, and does not
// see the totals an earlier test left behind.
struct Balance : ::testing::Test {
  ClientsDb db;
  std::int64_t id = 0;

  void SetUp() override {
    ClientsCreateInput in;
    in.client_name = "Ana";
    auto r = create_client(*db.ctx, in);
    ASSERT_TRUE(r.ok());
    // The assertion above leaves SetUp when the create failed, so r is read only when it holds a
    // row.
    id = r->client_id;
  }
  // Writes columns directly, so a test can begin in a state the steps themselves would not
  // produce. The text goes into the SQL as it stands: string values need their own quotes.
  void set(const std::string& assignments) {
    db.exec("UPDATE clients SET " + assignments + " WHERE client_id = " + std::to_string(id));
  }
  // Gives the stored value as text, so money compares in cents: "1500" stands for 15.00.
  std::string column(const std::string& name) {
    return db.one("SELECT " + name + " FROM clients WHERE client_id = " + std::to_string(id));
  }
};

TEST_F(Balance, TopUpChecksTheSeenBalance) {
  set("balance = 500");
  // The third value is the balance the caller last saw. "5.00" matches the stored 500 cents, so
  // 1000 are added and 1500 remain.
  auto topped = top_up_client(*db.ctx, {id, "10.00", "5.00"});
  ASSERT_TRUE(topped.ok()) << topped.error();
  EXPECT_EQ(format_money_cents(topped->balance), "15.00");
  // The caller still claims 5 while 1500 cents are stored, so a repeat of the same request
  // conflicts instead of adding money twice.
  auto again = top_up_client(*db.ctx, {id, "10.00", "5"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(code_of(again.error()), "CONFLICT");
  EXPECT_EQ(again.error().message, "client balance has changed");
  EXPECT_EQ(column("balance"), "1500");
  // "0.015" rounds up to 2 cents, giving 1500 + 2 = 1502; "15" is as good as "15.00" for the seen
  // balance.
  EXPECT_EQ(format_money_cents(top_up_client(*db.ctx, {id, "0.015", "15"})->balance), "15.02");

  // "0.001" is a valid number but rounds to 0 cents, hence the "greater than zero" answer. The
  // last amount is INT64_MAX in cents, which leaves no room beside the 1502 already stored.
  struct Case {
    ClientsTopUpInput in;
    const char* code;
    const char* message;
  } cases[] = {
      {{id, "abc", "15.02"}, "INVALID_INPUT", "amount must be a finite number"},
      {{id, "0.001", "15.02"}, "INVALID_INPUT", "amount must be greater than zero"},
      {{id, "-1", "15.02"}, "INVALID_INPUT", "amount must be greater than zero"},
      {{id, "1", "x"}, "INVALID_INPUT", "balance_amount must be a finite number"},
      {{9999, "1", "0"}, "NOT_FOUND", "client does not exist"},
      {{id, "92233720368547758.07", "15.02"}, "INVALID_INPUT", "amount is too large"},
  };
  for (const auto& c : cases) {
    auto r = top_up_client(*db.ctx, c.in);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // None of the refused top-ups may have touched the row.
  EXPECT_EQ(column("balance"), "1502");
}

TEST_F(Balance, SaleSpendsBalanceAndCounts) {
  set("balance = 1000, total_spent = 200");
  // A sale without a client passes as long as it spends no balance; a single cent already needs
  // one. An unknown id is refused even when nothing is spent.
  struct Case {
    std::optional<std::int64_t> client;
    Cents used;
    const char* code;  // empty: accepted
    const char* message;
  } cases[] = {
      {std::nullopt, "0.00", "", ""},
      {std::nullopt, "0.01", "INVALID_INPUT", "client_id is required when using client amount"},
      {std::int64_t{9999}, "0.00", "CLIENT_NOT_FOUND", "client does not exist"},
  };
  for (const auto& c : cases) {
    auto r = record_client_sale(*db.ctx, c.client, 0, c.used, "2025-03-01 10:00:00");
    EXPECT_EQ(r.ok(), std::string(c.code).empty()) << c.message;
    if (!r.ok()) {
      EXPECT_EQ(code_of(r.error()), c.code);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // 1001 cents against a stored 1000 must fail and leave the balance whole.
  auto short_by_a_cent = record_client_sale(*db.ctx, id, 1001, "10.01", "2025-03-01 10:00:00");
  ASSERT_FALSE(short_by_a_cent.ok());
  EXPECT_EQ(short_by_a_cent.error().message, "client balance is insufficient");
  EXPECT_EQ(column("balance"), "1000");

  // The amount spent and the balance used are separate: total_spent goes from 200 to 1700, while
  // the balance drops by only 1000 to 0.
  ASSERT_TRUE(record_client_sale(*db.ctx, id, WideAmount{1500}, "10.00", "2025-03-01 10:00:00").ok());
  EXPECT_EQ(column("balance"), "0");
  EXPECT_EQ(column("total_spent"), "1700");
  EXPECT_EQ(column("total_orders"), "1");
  EXPECT_EQ(column("visit_count"), "1");
  EXPECT_EQ(column("last_visit_at"), "2025-03-01 10:00:00");

  set("total_orders = 9223372036854775807");
  // One more order does not fit in the counter. The sale must fail as a whole, so total_spent
  // stays 1700 and does not become 1800.
  auto overflow = record_client_sale(*db.ctx, id, 100, "0.00", "2025-03-02 10:00:00");
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(code_of(overflow.error()), "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(overflow.error().detail, "client total_orders exceeds the integer range");
  EXPECT_EQ(column("total_spent"), "1700");
}

TEST_F(Balance, VisitsTotalsAndCredits) {
  // Stored 10:00+02:00 is 08:00 UTC: the given 09:30 UTC is later.
  set("last_visit_at = '2025-01-01T10:00:00+02:00'");
  ASSERT_TRUE(record_client_visit(*db.ctx, id, "2025-01-01 09:30:00").ok());
  EXPECT_EQ(column("last_visit_at"), "2025-01-01 09:30:00");
  // An earlier visit still raises visit_count to 2 but does not move last_visit_at back.
  ASSERT_TRUE(record_client_visit(*db.ctx, id, "2024-12-31 09:30:00").ok());
  EXPECT_EQ(column("last_visit_at"), "2025-01-01 09:30:00");
  EXPECT_EQ(column("visit_count"), "2");
  ASSERT_TRUE(take_back_client_visit(*db.ctx, id).ok());
  EXPECT_EQ(column("visit_count"), "1");

  ASSERT_TRUE(adjust_client_totals(*db.ctx, id, -250, -1).ok());
  EXPECT_EQ(column("total_spent"), "-250");
  EXPECT_EQ(column("total_orders"), "-1");
  // A missing client is accepted here without an error, unlike in record_client_sale.
  ASSERT_TRUE(adjust_client_totals(*db.ctx, 9999, 1, 1).ok());
  EXPECT_TRUE(*client_exists(*db.ctx, id));
  EXPECT_FALSE(*client_exists(*db.ctx, 9999));

  EXPECT_EQ(*credit_client_balance(*db.ctx, id, 730), 730);
  EXPECT_EQ(column("balance"), "730");
  EXPECT_EQ(*credit_client_balance(*db.ctx, 9999, 500), 0);
  // 730 + INT64_MAX overflows, so the credit is an error and the 730 stay as they were.
  auto overflow = credit_client_balance(*db.ctx, id, INT64_MAX);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(code_of(overflow.error()), "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(overflow.error().detail, "client balance exceeds the integer range");
  EXPECT_EQ(column("balance"), "730");
}

}  // namespace
}  // namespace velmora::clients

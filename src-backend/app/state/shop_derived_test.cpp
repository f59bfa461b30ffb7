#include "app/state/shop_derived.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {

// Two stores with orders and one tenant with clients.
db::Connection shop_with_two_stores() {
  auto conn = db::testing::open_memory_shop();
  EXPECT_TRUE(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                        "('B12345678','laundry','Centro'),('B12345678','laundry','Norte');"
                        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
                        "subtotal, total_amount, invoice_type, order_group_id) VALUES "
                        "('B12345678','laundry','Centro','T1',1,'A-F2-1',500,500,'simplified',1),"
                        "('B12345678','laundry','Norte','T1',1,'B-F2-1',500,500,'simplified',1);"
                        "INSERT INTO clients (tax_id, store_type, client_name) VALUES ('B12345678','laundry','Ana');"
                        "BEGIN;")
                  .ok());
  return conn;
}

// Every context of the refresh is named "migration" and takes over the
// derivation state the one before it left, so a change that one store's
// flush did not reach is still there when both passes are done, and the
// refresh fails on it.
TEST(ShopDerivedRefresh, ContextsShareOneNamedDerivationStateCheckedAtTheEnd) {
  struct Seen {
    std::string scope, operation;
    bool left_over = false;  // the state came in with a stale key
  };
  const struct {
    const char* name;
    bool leave_change;  // the first store's work leaves a change behind
    std::string outcome;  // empty: the refresh succeeds
  } cases[] = {
      {"every change flushed", false, ""},
      {"a change no flush reached", true, "transaction has unflushed derived changes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = shop_with_two_stores();
    std::vector<Seen> seen;
    auto note = [&](crud::CrudContext& ctx, const db::DerivedScopeKey& key) {
      bool stale = false;
      for (const auto& keys : ctx.derived.stale) stale = stale || !keys.empty();
      seen.push_back({key.location_name.empty() ? key.tax_id : key.location_name, ctx.operation_name, stale});
    };
    auto stores = [&](crud::CrudContext& ctx, const db::DerivedScopeKey& key) -> Result<void> {
      note(ctx, key);
      if (c.leave_change && seen.size() == 1) {
        // A rebuild of the client names left unfinished with a key still
        // stale: the flush passes over the derivation being rebuilt.
        ctx.derived.stale.back().insert(crud::SqlRow{crud::SqlValue{std::int64_t{1}}});
        ctx.derived.rebuilding = ctx.derived.stale.size() - 1;
      }
      return {};
    };
    auto tenants = [&](crud::CrudContext& ctx, const db::DerivedScopeKey& key) -> Result<void> {
      note(ctx, key);
      return {};
    };
    auto refreshed = make_shop_derived_refresh(ShopDerivedRebuilds{stores, tenants})(conn);
    EXPECT_EQ(refreshed.ok() ? std::string() : refreshed.error(), c.outcome);
    ASSERT_EQ(seen.size(), 3u);
    const char* scopes[] = {"Centro", "Norte", "B12345678"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].scope, scopes[i]);
      EXPECT_EQ(seen[i].operation, "migration");
      EXPECT_EQ(seen[i].left_over, c.leave_change && i > 0) << seen[i].scope;
    }
  }
}

}  // namespace
}  // namespace velmora::app

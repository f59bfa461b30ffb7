// Derived tables follow every change of their sources inside the transaction.

#include <gtest/gtest.h>

#include <utility>

#include "database/change_hooks.hpp"
#include "tables/crud_test_support.hpp"
#include "tables/derived_tables.hpp"
#include "tables/row_codec.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {
namespace {

using testing::exec;
using testing::ShopDb;

SqlValue T(std::string s) { return SqlValue{std::move(s)}; }
SqlValue I(std::int64_t v) { return SqlValue{v}; }

// Wires the shop's derivations to two callbacks that record the keys they get. The order-list
// callback really recomputes its rows, so tests can check both how often a rebuild ran and what a
// read returns; the client callback records and writes nothing.
class Derived : public ::testing::Test {
 protected:
  Derived() {
    // Both tenants have the same store type and location name, so only the tax id tells them
    // apart. The tests open their contexts as T1 and use T2 for rows out of scope.
    exec(db.db, "INSERT INTO store_locations VALUES ('T1','laundry','Centro'),('T2','laundry','Centro');");
    auto registry = make_shop_derived_registry(db.registry, [this](CrudContext& ctx, const std::vector<SqlRow>& keys) {
      return rebuild_groups(ctx, keys);
    }, [this](CrudContext&, const std::vector<SqlRow>& keys) -> Result<void> {
      client_rebuilds.push_back(keys);
      return {};
    });
    EXPECT_TRUE(registry.ok()) << registry.error();
    derived = std::move(*registry);
  }

  // Recomputes one row per order group: its order count and payments total.
  Result<void> rebuild_groups(CrudContext& ctx, const std::vector<SqlRow>& keys) {
    // Recorded before the failure switches below, so a call that then fails counts as a rebuild
    // too.
    group_rebuilds.push_back(keys);
    // Clears itself, so the call after the failed one succeeds and a test can retry with the same
    // keys.
    if (fail_next) {
      fail_next = false;
      return invalid_input("rebuild failed");
    }
    // Clients is a source table and no output of this derivation, so this insert is expected to be
    // refused, and its error leaves through the flush that started the rebuild.
    if (write_elsewhere) {
      VELMORA_TRY(insert_row(ctx, db.table("clients"), {{3, T("x")}}));
    }
    const auto& groups = db.table("query_order_groups");
    const auto& orders = db.table("orders");
    for (const auto& key : keys) {
      // A key is tax id, store type, location, group id. The context supplies the first two, as it
      // does for the rows the tests insert, so only positions 2 and 3 are passed on.
      ColumnValues k = {{2, key[2]}, {3, key[3]}};
      // Deleting first makes room for the new row and also covers a group that has lost its last
      // order: the loop then moves on without an insert, and the old row stays gone.
      VELMORA_TRY(delete_row(ctx, groups, k));
      RowQuery q;
      // The group id is column 4 in orders but column 3 in query_order_groups, hence the 4 paired
      // with key[3].
      q.filter = filter::all({filter::eq(2, boost::json::value(std::get<std::string>(key[2]))), filter::eq(4, std::get<std::int64_t>(key[3]))});
      VELMORA_ASSIGN_OR_RETURN(auto members, query_rows(ctx, orders, q));
      if (members.empty()) continue;
      std::int64_t total = 0;
      for (const auto& order : members) {
        // Payments carry the order's location and id but no group, so they are summed order by
        // order. With orders 1 and 2 in group 10 and one payment of 500 on order 1, the sums are
        // 500 and 0, and the row below gets count 2 and total 500.
        VELMORA_ASSIGN_OR_RETURN(auto paid, sum_column(ctx, db.table("order_payments"), 5,
                                                       filter::all({filter::eq(2, boost::json::value(std::get<std::string>(order[2]))),
                                                                    filter::eq(3, std::get<std::int64_t>(order[3]))})));
        total += paid;
      }
      VELMORA_TRY(insert_row(ctx, groups, {{2, key[2]}, {3, key[3]}, {4, I(static_cast<std::int64_t>(members.size()))}, {5, I(total)}}));
    }
    return {};
  }

  // Without a group, column 4 is stored as NULL, and the order then feeds no group key.
  Result<SqlRow> add_order(CrudContext& ctx, std::int64_t id, std::optional<std::int64_t> group) {
    return insert_row(ctx, db.table("orders"), {{2, T("Centro")}, {3, I(id)}, {4, group ? I(*group) : SqlValue{}}});
  }
  Result<SqlRow> add_payment(CrudContext& ctx, std::int64_t order, std::int64_t seq, std::int64_t cents) {
    return insert_row(ctx, db.table("order_payments"), {{2, T("Centro")}, {3, I(order)}, {4, I(seq)}, {5, I(cents)}});
  }
  // The query refreshes stale keys before it reads, so calling this can itself add an entry to
  // group_rebuilds. A failed read is reported and gives an empty list.
  std::vector<SqlRow> groups_now(CrudContext& ctx) {
    RowQuery q;
    auto rows = query_rows(ctx, db.table("query_order_groups"), q);
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? *rows : std::vector<SqlRow>{};
  }

  ShopDb db;
  DerivedRegistry derived;
  // One entry per callback call, holding that call's whole batch of keys: the outer size counts
  // rebuilds, the inner size counts keys.
  std::vector<std::vector<SqlRow>> group_rebuilds, client_rebuilds;
  bool fail_next = false;
  // Unlike fail_next this stays set, so later rebuilds in the same test fail as well.
  bool write_elsewhere = false;
};

TEST_F(Derived, AReadOfTheOutputSeesTheChangesOfTheSameTransaction) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  ASSERT_TRUE(add_order(ctx, 2, 10).ok());
  ASSERT_TRUE(add_payment(ctx, 1, 1, 500).ok());
  // Writes only mark keys as stale. Nothing is recomputed until the output is read or flushed,
  // which lets several writes share one rebuild.
  EXPECT_TRUE(group_rebuilds.empty());
  auto groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][4], I(2));
  EXPECT_EQ(groups[0][5], I(500));
  ASSERT_EQ(group_rebuilds.size(), 1u);  // two writes to one group: one key, one rebuild
  EXPECT_EQ(group_rebuilds[0], (std::vector<SqlRow>{{T("T1"), T("laundry"), T("Centro"), I(10)}}));
  // The read has already used up the stale keys, so no flush is needed before the transaction may
  // end.
  EXPECT_TRUE(ensure_derived_flushed(ctx).ok());
  EXPECT_TRUE(client_rebuilds.empty());
}

// Record types for reading the output through get_record: the row lists the table's columns, and
// the key below leaves out tax id and store type, which come from the context.
struct query_order_groups_Row {
  static constexpr std::string_view table_name = "query_order_groups";
  std::string tax_id, store_type, location_name;
  std::int64_t order_group_id = 0, order_count = 0;
  Cents total;
};
BOOST_DESCRIBE_STRUCT(query_order_groups_Row, (), (tax_id, store_type, location_name, order_group_id, order_count, total))
struct query_order_groups_Key {
  static constexpr std::string_view table_name = "query_order_groups";
  std::string location_name;
  std::int64_t order_group_id = 0;
};
BOOST_DESCRIBE_STRUCT(query_order_groups_Key, (), (location_name, order_group_id))

// A derived row read by key and kept follows its sources' writes under the
// write connection's change hooks too: they change no row of it until it is
// read again.
TEST_F(Derived, AKeptOutputRowFollowsItsSourcesUnderTheChangeHooks) {
  // The registry is passed by address and belongs to the fixture, so the test sets it back to null
  // at its end, before the fixture is destroyed.
  install_shop_schema_registry(&db.registry);
  // Ownership of the SQLite handle moves to conn, and the fixture is left with null, so the two
  // don't both hold it. From here on the test works through conn.
  db::Connection conn(std::exchange(db.db, nullptr));
  auto collector = db::install_change_hooks(conn);
  ASSERT_TRUE(collector.ok());
  auto ctx = open_crud_context(conn.raw(), TerminalContext{"T1", "laundry", "Centro", "term-1"}, db.registry,
                               &derived, conn.change_collector());
  ASSERT_TRUE(ctx.ok());
  ASSERT_TRUE(add_order(*ctx, 1, 10).ok());
  // This first read rebuilds group 10 and lets the context keep the row with total 0. The payment
  // that follows touches order_payments alone, so a stale kept row would show up as 0 instead of
  // 500 in the second read.
  auto before = get_record<query_order_groups_Row>(*ctx, query_order_groups_Key{"Centro", 10});
  ASSERT_TRUE(before.ok() && before->has_value()) << before.error();
  EXPECT_EQ((*before)->total.value, 0);
  ASSERT_TRUE(add_payment(*ctx, 1, 1, 500).ok());
  auto after = get_record<query_order_groups_Row>(*ctx, query_order_groups_Key{"Centro", 10});
  ASSERT_TRUE(after.ok() && after->has_value()) << after.error();
  EXPECT_EQ((*after)->total.value, 500);
  // The hooks come off while conn is still open; both conn and the context end with this scope.
  EXPECT_TRUE(db::remove_change_hooks(conn).ok());
  install_shop_schema_registry(nullptr);
}

TEST_F(Derived, ARowAddedWithoutAnswerStillFeedsTheOutput) {
  auto ctx = db.context("T1", &derived);
  // One inserter takes both orders, and the test asks for no stored row back. The group key must
  // still be marked by each add, or the count read below would fall short of 2.
  RowInserter inserter(ctx, db.table("orders"));
  ASSERT_TRUE(inserter.add({{2, T("Centro")}, {3, I(1)}, {4, I(10)}}).ok());
  ASSERT_TRUE(inserter.add({{2, T("Centro")}, {3, I(2)}, {4, I(10)}}).ok());
  auto groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][4], I(2));
  EXPECT_TRUE(ensure_derived_flushed(ctx).ok());
}

TEST_F(Derived, MovingAnOrderRebuildsBothGroupsAndFlushLeavesNothingStale) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  ASSERT_TRUE(add_order(ctx, 2, 20).ok());
  // Uses up the keys marked by the setup, so that the counts below belong to the move alone.
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  group_rebuilds.clear();
  // The order leaves group 20 and joins group 10, so the old and the new key both have to be
  // marked. With only the new one, group 20 would keep a row that still counts one order.
  auto moved = update_row(ctx, db.table("orders"), {{2, T("Centro")}, {3, I(2)}}, {{4, I(10)}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto unstale = ensure_derived_flushed(ctx);
  ASSERT_FALSE(unstale.ok());
  EXPECT_EQ(unstale.error().message, "transaction has unflushed derived changes");
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  ASSERT_EQ(group_rebuilds.size(), 1u);
  // Both keys arrive in one call. Group 20 has no orders left, so its row is deleted and not
  // written again, which is why one group remains.
  EXPECT_EQ(group_rebuilds[0].size(), 2u);
  auto groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][3], I(10));
  EXPECT_EQ(groups[0][4], I(2));
  // Update by filter moves both back to a new group.
  auto count = update_rows(ctx, db.table("orders"), filter::all(), {{4, I(30)}});
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 2u);
  // Here the read does the refresh: group 10 is emptied and removed, group 30 is written with both
  // orders.
  groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][3], I(30));
  // A transaction that wrote no source rebuilds nothing at commit.
  group_rebuilds.clear();
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  EXPECT_TRUE(group_rebuilds.empty());
}

// A kept update keeps the derived tables right as update_stored_row does:
// an order moved marks both groups, a trigger's write to a captured column
// is read again, and a client's key alone feeds its names.
TEST_F(Derived, AKeptUpdateFeedsTheOutputsLikeAnUpdate) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  ASSERT_TRUE(add_order(ctx, 2, 20).ok());
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  group_rebuilds.clear();
  const auto& orders = db.table("orders");
  RowUpdater updater(ctx, orders);
  // Gives the stored row in normalized form, which apply takes as the state before the change.
  // That is where the old group id comes from. It is read anew for each update, since the earlier
  // one may have changed the row.
  auto order_now = [&](std::int64_t id) {
    auto row = get_row_by_key(ctx, orders, {{2, T("Centro")}, {3, I(id)}});
    EXPECT_TRUE(row.ok() && row->has_value());
    return *normalize_stored_row(orders, **row);
  };
  auto key = [&](std::int64_t id) { return *complete_primary_key(ctx, orders, {{2, T("Centro")}, {3, I(id)}}); };
  auto moved = updater.apply(key(2), order_now(2), {{4, I(10)}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The answer holds the columns that changed, here just the group.
  EXPECT_EQ(*moved, (ColumnValues{{4, I(10)}}));
  ASSERT_FALSE(ensure_derived_flushed(ctx).ok());
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  ASSERT_EQ(group_rebuilds.size(), 1u);
  EXPECT_EQ(group_rebuilds[0].size(), 2u);
  auto groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][3], I(10));
  EXPECT_EQ(groups[0][4], I(2));
  // A trigger moves a repriced order to group 30: the group is read again.
  exec(db.db, R"(CREATE TRIGGER orders_regrouped AFTER UPDATE OF total ON orders FOR EACH ROW
    BEGIN UPDATE orders SET order_group_id = 30 WHERE rowid = NEW.rowid; END;)");
  // Only column 6 is passed, but the trigger then sets the group to 30. Taking the new key from
  // the caller's changes would mark group 10 alone, and group 30 would get no row. The trigger
  // watches total, so its own update of the group does not fire it again.
  ASSERT_TRUE(updater.apply(key(1), order_now(1), {{6, I(500)}}).ok());
  groups = groups_now(ctx);
  ASSERT_EQ(groups.size(), 2u);
  // Order 2 stayed in group 10 and order 1 went to group 30, so each has a count of 1.
  EXPECT_EQ(groups[0][3], I(10));
  EXPECT_EQ(groups[0][4], I(1));
  EXPECT_EQ(groups[1][3], I(30));
  EXPECT_EQ(groups[1][4], I(1));
  EXPECT_TRUE(client_rebuilds.empty());
  auto client = insert_row(ctx, db.table("clients"), {{3, T("Ana")}});
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  client_rebuilds.clear();
  const auto& clients = db.table("clients");
  RowUpdater names(ctx, clients);
  // The client's id is taken from the inserted row, as the test did not choose it.
  auto client_key = *complete_primary_key(ctx, clients, {{0, (*client)[0]}});
  // A new name leaves the primary key as it was, so the key before and the key after are the same,
  // and the set holds one entry, not two.
  auto renamed = names.apply(client_key, *normalize_stored_row(clients, *client), {{3, T("Eva")}});
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  ASSERT_EQ(client_rebuilds.size(), 1u);
  EXPECT_EQ(client_rebuilds[0].size(), 1u);
}

TEST_F(Derived, PaymentsFindTheirGroupThroughTheirOrder) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  ASSERT_TRUE(add_order(ctx, 2, 20).ok());
  ASSERT_TRUE(add_order(ctx, 3, std::nullopt).ok());
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  group_rebuilds.clear();
  ASSERT_TRUE(add_payment(ctx, 3, 1, 100).ok());  // its order has no group: nothing stale
  EXPECT_TRUE(ensure_derived_flushed(ctx).ok());
  ASSERT_TRUE(add_payment(ctx, 1, 1, 100).ok());
  ASSERT_TRUE(add_payment(ctx, 2, 1, 100).ok());
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  group_rebuilds.clear();
  // Deleting the payments of order 2 marks only its group, found before the delete.
  auto deleted = delete_rows(ctx, db.table("order_payments"), filter::eq(3, 2));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 1u);
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  ASSERT_EQ(group_rebuilds.size(), 1u);
  EXPECT_EQ(group_rebuilds[0], (std::vector<SqlRow>{{T("T1"), T("laundry"), T("Centro"), I(20)}}));
  // A payment of an order outside the tenant: refused by the reference check,
  // and its key path finds no parent in scope.
  exec(db.db, "INSERT INTO orders (tax_id,store_type,location_name,order_id,order_group_id) VALUES ('T2','laundry','Centro',9,9)");
  auto foreign = add_payment(ctx, 9, 1, 1);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().code.status, 403);
  EXPECT_EQ(foreign.error().message, "orders reference is outside the current scope");
  // The refused insert above never shows the key path's own error, so the lookup is called
  // directly. The five values are the payment's columns 0 to 4; the path looks for order 9 under
  // T1, and only T2 has one.
  auto keys = derived_keys_for_rows(ctx, db.table("order_payments"), {0, 1, 2, 3, 4},
                                    {{T("T1"), T("laundry"), T("Centro"), I(9), I(1)}});
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().message, "derived source foreign key is missing or outside scope");
}

// A payment of an order the batch vouches for takes the order's group from
// the vouched row; one of an order it does not know reads it.
TEST_F(Derived, PaymentsOfAVouchedOrderTakeItsGroupFromItsRow) {
  auto ctx = db.context("T1", &derived);
  auto order = add_order(ctx, 1, 10);
  ASSERT_TRUE(order.ok()) << order.error();
  ASSERT_TRUE(add_order(ctx, 2, 20).ok());
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  group_rebuilds.clear();
  ReferenceChecks checked;
  // The vouched row is the one the insert returned, with group 10 in column 4, so a payment of
  // order 1 can get its whole group key without a query.
  checked.vouch_row(db.table("orders"), *order);
  int order_reads = 0;
  // Counts the statements that begin with SELECT and read from orders. For this event SQLite
  // passes the pointer given at registration first and the prepared statement second.
  sqlite3_trace_v2(
      db.db, SQLITE_TRACE_STMT,
      [](unsigned, void* count, void* stmt, void*) {
        std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql.rfind("SELECT", 0) == 0 && sql.find("FROM \"orders\"") != std::string::npos) ++*static_cast<int*>(count);
        return 0;
      },
      &order_reads);
  RowInserter payments(ctx, db.table("order_payments"), &checked);
  ASSERT_TRUE(payments.add({{2, T("Centro")}, {3, I(1)}, {4, I(1)}, {5, I(100)}}).ok());
  // Zero covers the reference check too: neither it nor the key lookup went to orders for the
  // vouched order.
  EXPECT_EQ(order_reads, 0);
  ASSERT_TRUE(payments.add({{2, T("Centro")}, {3, I(2)}, {4, I(1)}, {5, I(100)}}).ok());
  EXPECT_GT(order_reads, 0);
  // Tracing stops before the flush, whose rebuild reads orders itself, and before the local
  // counter goes out of scope.
  sqlite3_trace_v2(db.db, 0, nullptr, nullptr);
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  ASSERT_EQ(group_rebuilds.size(), 1u);
  // The keys come from an ordered set, so group 10 comes before 20 whatever the order of the
  // writes.
  EXPECT_EQ(group_rebuilds[0], (std::vector<SqlRow>{{T("T1"), T("laundry"), T("Centro"), I(10)},
                                                    {T("T1"), T("laundry"), T("Centro"), I(20)}}));
}

TEST_F(Derived, AFailedRebuildKeepsItsKeysStale) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  fail_next = true;
  auto failed = flush_derived_outputs(ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "rebuild failed");
  // The keys of a failed rebuild stay marked, so the transaction still counts as unflushed.
  // Dropping them would let it commit with outdated rows.
  EXPECT_FALSE(ensure_derived_flushed(ctx).ok());
  // The retry gets the same key without any new write to orders.
  ASSERT_TRUE(flush_derived_outputs(ctx).ok());
  EXPECT_TRUE(ensure_derived_flushed(ctx).ok());
  EXPECT_EQ(groups_now(ctx).size(), 1u);
}

TEST_F(Derived, ARebuildMayOnlyWriteItsOwnOutputs) {
  auto ctx = db.context("T1", &derived);
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  write_elsewhere = true;
  auto r = flush_derived_outputs(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "derived rebuild may only write its own outputs");
}

TEST_F(Derived, ClientNamesFollowClientsOnly) {
  auto ctx = db.context("T1", &derived);
  auto client = insert_row(ctx, db.table("clients"), {{3, T("Ana")}});
  ASSERT_TRUE(client.ok()) << client.error();
  ASSERT_TRUE(add_order(ctx, 1, 10).ok());
  RowQuery q;
  // The read refreshes the derivation that owns this table and no other: the order above left
  // group 10 stale, yet group_rebuilds stays empty.
  ASSERT_TRUE(query_rows(ctx, db.table("query_client_names"), q).ok());
  EXPECT_EQ(client_rebuilds.size(), 1u);
  EXPECT_TRUE(group_rebuilds.empty());
  EXPECT_TRUE(ctx.tables_read.contains("query_client_names"));
}

TEST_F(Derived, BindingsAreChecked) {
  const auto& orders = db.table("orders");
  const auto& payments = db.table("order_payments");
  const auto& groups = db.table("query_order_groups");
  const auto& names = db.table("query_client_names");
  const auto& options = db.table("attribute_options");
  // Tax id, store type, location and group id of orders, in the order of the output's primary key.
  // The cases below break this match in different ways.
  std::vector<std::size_t> key = {0, 1, 2, 4};
  struct Case {
    std::vector<DerivedSource> sources;
    std::vector<const SchemaTable*> outputs;
    std::string message;
  };
  // The second case maps three columns to orders and leaves out the order id, so the path could
  // reach many orders. The fourth offers five columns for a key of four, the fifth only two.
  std::vector<Case> cases = {
      {{}, {&groups}, "derived binding requires sources and its key output"},
      {{{&payments, key, DerivedKeyPath{&orders, {{0, 0}, {1, 1}, {2, 2}}}}}, {&groups},
       "derived key path must be a complete forward foreign key"},
      {{{&names, {1}, DerivedKeyPath{&db.table("clients"), {{1, 1}, {2, 2}, {0, 0}}}}}, {&groups},
       "derived key path requires an immediate foreign key"},
      {{{&orders, {0, 1, 2, 3, 4}, std::nullopt}}, {&groups}, "derived source and output complete key types differ"},
      {{{&orders, {3, 1}, std::nullopt}}, {&groups}, "derived source and output complete key types differ"},
      {{{&options, {1}, std::nullopt}}, {&groups}, "attribute_options: cascading source changes cannot be captured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // No rebuild function is needed, because binding checks the declaration and runs nothing.
    auto b = bind_derivation(c.sources, c.outputs, nullptr);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, c.message);
  }
  auto a = bind_derivation({{&orders, key, std::nullopt}}, {&groups}, nullptr);
  auto b = bind_derivation({{&orders, key, std::nullopt}}, {&groups}, nullptr);
  // Reads column 3 of query_order_groups, which is itself an output. Each of the three bindings is
  // valid alone; the conflicts appear only when validate_derivations sees them together.
  auto c = bind_derivation({{&groups, {3}, std::nullopt}}, {&names}, nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(validate_derivations({*a, *b}).error().message, "derived output has multiple owners");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(validate_derivations({*a, *c}).error().message, "derived sources must not be derived outputs");
}

}  // namespace
}  // namespace velmora::crud

// Count and sums in one statement, the refusals of non-integer storage, and
// the rows that lead their group.

#include <gtest/gtest.h>

#include "tables/aggregates.hpp"
#include "tables/crud_test_support.hpp"

namespace velmora::crud {
namespace {

// The steps share one database, and each total builds on the rows left before it: clients a and b
// contribute 100 to every sum until b's balance is overwritten near the end.
TEST(Aggregates, CountAndSumsOverTheTenant) {
  testing::ShopDb db;
  // T2's 999 would make the count 3 and the sum 1099 if the tenant scope were lost. The -50
  // exercises the split into halves: its high half is -1 and its low half 4294967246, so with 150
  // the sums are -1 and 4294967396, and -1 * 4294967296 + 4294967396 gives 100.
  testing::exec(db.db, "INSERT INTO clients (tax_id, store_type, name, balance) VALUES "
                       "('T1','laundry','a',150),('T1','laundry','b',-50),('T2','laundry','c',999);");
  auto ctx = db.context("T1");
  const auto& clients = db.table("clients");
  const std::size_t balance = column_index(clients, "balance");
  auto all = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->count, 2);
  EXPECT_EQ(all->sums, std::vector<WideAmount>{100});
  // An aggregate without GROUP BY returns one row even when nothing matches. SUM is NULL there,
  // and the COALESCE in the statement makes it the 0 expected here.
  auto none = count_and_sum_columns(ctx, clients, filter::eq(column_index(clients, "name"), "zz"), {balance});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->sums, std::vector<WideAmount>{0});

  // Sums past 64 bits, of either sign, come out whole.
  testing::exec(db.db, "INSERT INTO clients (tax_id, store_type, name, balance) VALUES "
                       "('T1','laundry','d',9223372036854775807),('T1','laundry','e',9223372036854775807);");
  // Each of the two new rows adds 2147483647 to the high sum and 4294967295 to the low one, so
  // neither comes near the 64-bit limit that a plain SUM would exceed.
  auto wide = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(wide.ok()) << wide.error();
  EXPECT_EQ(wide->sums, std::vector<WideAmount>{WideAmount{INT64_MAX} * 2 + 100});
  // The 64-bit minimum splits into a high half of -2147483648 and a low half of 0, so the sign
  // travels in the high sum alone.
  testing::exec(db.db, "UPDATE clients SET balance = -9223372036854775807 - 1 WHERE name IN ('d', 'e');");
  auto negative = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ(negative->sums, std::vector<WideAmount>{WideAmount{INT64_MIN} * 2 + 100});

  // This refusal comes from the schema's column kind, before any statement runs.
  auto text_column = count_and_sum_columns(ctx, clients, filter::all(), {column_index(clients, "name")});
  ASSERT_FALSE(text_column.ok());
  EXPECT_EQ(text_column.error().message, "clients.name: sum requires integer storage");
  // The column's kind still passes, so only the typeof count in the statement can notice the
  // stored text. Without it 'x' would add as 0, and the 1.5 stored next as 1.
  testing::exec(db.db, "UPDATE clients SET balance = 'x' WHERE name = 'b';");
  auto text_value = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_FALSE(text_value.ok());
  testing::exec(db.db, "UPDATE clients SET balance = 1.5 WHERE name = 'b';");
  auto odd = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().detail, "sum encountered a non-integer value");
}

// Orders grouped by their group id, ranked by a void order above every other
// and then by the greater order id; the leaders asked for are the rejected
// orders, and the total of the one with the least order id.
TEST(Aggregates, GroupLeadersRankOverTheWholeGroup) {
  // A case's rows are pasted behind VALUES, so they must be complete tuples of five values; a null
  // pointer means that no order is inserted.
  struct Case {
    const char* name;
    const char* rows;  // (tax_id, order_id, order_group_id, total, status)
    std::int64_t count;
    std::int64_t total;  // of the least leader; 0 without one
  } cases[] = {
      {"a lone rejected order leads", "('T1',1,10,100,'rejected')", 1, 100},
      {"a later order of the group outranks it", "('T1',1,10,100,'rejected'),('T1',2,10,200,'open')", 0, 0},
      {"an earlier order does not", "('T1',1,10,100,'open'),('T1',2,10,200,'rejected')", 1, 200},
      {"an earlier void order does", "('T1',1,10,100,'void'),('T1',2,10,200,'rejected')", 0, 0},
      {"two rejected orders of a group count once, the later",
       "('T1',1,10,100,'rejected'),('T1',2,10,200,'rejected')", 1, 200},
      {"the least leader's value, not the least value",
       "('T1',7,10,100,'rejected'),('T1',3,20,900,'rejected'),('T1',5,30,50,'rejected')", 3, 900},
      {"another tenant's later order in the group counts for nothing",
       "('T1',1,10,100,'rejected'),('T2',2,10,200,'open'),('T2',3,11,300,'rejected')", 1, 100},
      {"rows without a group lead alone", "('T1',1,NULL,100,'rejected'),('T1',2,NULL,200,'rejected')", 2, 100},
      {"no rows", nullptr, 0, 0},
  };
  // A fresh database for each case lets the cases reuse the same order ids.
  for (const auto& c : cases) {
    testing::ShopDb db;
    testing::exec(db.db, "INSERT INTO store_locations VALUES ('T1','laundry','Centro'),('T2','laundry','Centro');");
    if (c.rows) {
      // SQLite names the columns of a bare VALUES list column1, column2 and so on; the outer
      // SELECT adds the store type and location that all cases share.
      testing::exec(db.db, std::string("INSERT INTO orders (tax_id, store_type, location_name, order_id, "
                                       "order_group_id, total, status) SELECT column1, 'laundry', 'Centro', column2, "
                                       "column3, column4, column5 FROM (VALUES ") +
                               c.rows + ");");
    }
    auto ctx = db.context("T1");
    const auto& orders = db.table("orders");
    const std::size_t status = column_index(orders, "status");
    RowRanking ranking;
    ranking.conditions = {filter::eq(status, "void")};
    ranking.columns = {column_index(orders, "order_id")};
    // The location is the same in every row, so the order group id decides the groups. Order id
    // serves twice: the greatest one leads within a group, and the least one among the leaders
    // picks the total. Leaders 3, 5 and 7 therefore give order 3's 900.
    auto got = count_group_leaders(ctx, orders, filter::eq(status, "rejected"),
                                   {column_index(orders, "location_name"), column_index(orders, "order_group_id")},
                                   ranking, column_index(orders, "order_id"), column_index(orders, "total"));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(got->count, c.count) << c.name;
    // With no leader, MIN and the plain column beside it are both NULL in the single result row.
    if (c.count == 0) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(got->value)) << c.name;
    } else {
      EXPECT_EQ(got->value, SqlValue{c.total}) << c.name;
    }
  }
  // A ranking value written into the statement keeps its quote and its
  // question mark.
  testing::ShopDb db;
  // Order 1 meets the condition and outranks the later order 2, leaving order 3 as the one
  // rejected leader. If the value were garbled, order 2 would lead too, giving a count of 2 and a
  // total of 200.
  testing::exec(db.db, "INSERT INTO store_locations VALUES ('T1','laundry','Centro');"
                       "INSERT INTO orders (tax_id, store_type, location_name, order_id, order_group_id, total, status) "
                       "VALUES ('T1','laundry','Centro',1,10,100,'it''s ?1 void'),"
                       "('T1','laundry','Centro',2,10,200,'rejected'),('T1','laundry','Centro',3,11,300,'rejected');");
  auto ctx = db.context("T1");
  const auto& orders = db.table("orders");
  const std::size_t status = column_index(orders, "status");
  RowRanking quoted;
  // The ?1 inside this value has the form of a numbered parameter. Substitution reads the compiled
  // condition once and does not rescan the literals it writes, so it stays plain text.
  quoted.conditions = {filter::eq(status, "it's ?1 void")};
  quoted.columns = {column_index(orders, "order_id")};
  auto got = count_group_leaders(ctx, orders, filter::eq(status, "rejected"), {column_index(orders, "order_group_id")},
                                 quoted, column_index(orders, "order_id"), column_index(orders, "total"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->count, 1);
  EXPECT_EQ(got->value, SqlValue{std::int64_t{300}});

  // The empty braces are a ranking without columns, which leaves no last column to identify a
  // group's first row by.
  auto unranked = count_group_leaders(ctx, orders, filter::all(), {column_index(orders, "order_group_id")}, {},
                                      column_index(orders, "order_id"), column_index(orders, "total"));
  ASSERT_FALSE(unranked.ok());
  EXPECT_EQ(unranked.error().message, "group leaders require a ranking");
}

}  // namespace
}  // namespace velmora::crud

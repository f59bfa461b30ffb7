// Count and sums in one statement, and the refusals of non-integer storage.

#include <gtest/gtest.h>

#include "tables/aggregates.hpp"
#include "tables/crud_test_support.hpp"

namespace velmora::crud {
namespace {

TEST(Aggregates, CountAndSumsOverTheTenant) {
  testing::ShopDb db;
  testing::exec(db.db, "INSERT INTO clients (tax_id, store_type, name, balance) VALUES "
                       "('T1','laundry','a',150),('T1','laundry','b',-50),('T2','laundry','c',999);");
  auto ctx = db.context("T1");
  const auto& clients = db.table("clients");
  const std::size_t balance = column_index(clients, "balance");
  auto all = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->count, 2);
  EXPECT_EQ(all->sums, std::vector<WideAmount>{100});
  auto none = count_and_sum_columns(ctx, clients, filter::eq(column_index(clients, "name"), "zz"), {balance});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->sums, std::vector<WideAmount>{0});

  // Sums past 64 bits, of either sign, come out whole.
  testing::exec(db.db, "INSERT INTO clients (tax_id, store_type, name, balance) VALUES "
                       "('T1','laundry','d',9223372036854775807),('T1','laundry','e',9223372036854775807);");
  auto wide = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(wide.ok()) << wide.error();
  EXPECT_EQ(wide->sums, std::vector<WideAmount>{WideAmount{INT64_MAX} * 2 + 100});
  testing::exec(db.db, "UPDATE clients SET balance = -9223372036854775807 - 1 WHERE name IN ('d', 'e');");
  auto negative = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ(negative->sums, std::vector<WideAmount>{WideAmount{INT64_MIN} * 2 + 100});

  auto text_column = count_and_sum_columns(ctx, clients, filter::all(), {column_index(clients, "name")});
  ASSERT_FALSE(text_column.ok());
  EXPECT_EQ(text_column.error().message, "clients.name: sum requires integer storage");
  testing::exec(db.db, "UPDATE clients SET balance = 'x' WHERE name = 'b';");
  auto text_value = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_FALSE(text_value.ok());
  testing::exec(db.db, "UPDATE clients SET balance = 1.5 WHERE name = 'b';");
  auto odd = count_and_sum_columns(ctx, clients, filter::all(), {balance});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().detail, "sum encountered a non-integer value");
}

}  // namespace
}  // namespace velmora::crud

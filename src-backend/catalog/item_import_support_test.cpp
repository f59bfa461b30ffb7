#include "catalog/item_import_support.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

TEST(ItemImportSupport, JobStatusKeepsItsMemberOrder) {
  JobStatus running{"j1", JobState::Running, ItemImportJobStage::Processing, 10, 3, std::nullopt, std::nullopt};
  const std::string text = write_job_status(running);
  EXPECT_EQ(text, R"({"job_id":"j1","status":"running","stage":"processing","total_rows":10,"processed_rows":3,)"
                  R"("error":null,"result":null})");
  EXPECT_EQ(*read_job_status(text), running);
  auto done = read_job_status(R"({"job_id":"j1","status":"succeeded","stage":"processing","total_rows":2,)"
                              R"("processed_rows":2,"error":null,"result":{"created":1,"updated":1}})");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->result, (CommitResult{1, 1}));
  EXPECT_FALSE(read_job_status(R"({"job_id":"j1","status":"paused","stage":"processing","total_rows":2,)"
                               R"("processed_rows":2,"error":null,"result": null})")
                   .ok());
}

TEST(ItemImportSupport, ExistingItemTakesItsCategoryAndNames) {
  items_Row item{};
  item.item_id = 4;
  item.location_name = "Centro";
  item.name = "Camisa";
  item.short_code = "C1";
  item.price = 1250;
  item.tax_rate = "21.00";
  item.unit = "piece";
  item.category_id = "gone";
  ItemNamesById names{{4, {{"cn", "衬衫"}}}, {5, {{"en", "Coat"}}}};
  auto [code, existing] = existing_import_item_from_row(item, {{{"Centro", "c1"}, "Ropa"}}, names);
  EXPECT_EQ(code, "C1");
  EXPECT_EQ(existing.price, "12.50");
  EXPECT_FALSE(existing.category);
  EXPECT_EQ(existing.names.at("cn"), "衬衫");
  EXPECT_EQ(names.size(), 1u);
  item.category_id = "c1";
  EXPECT_EQ(existing_import_item_from_row(item, {{{"Centro", "c1"}, "Ropa"}}, names).second.category, "Ropa");
}

}  // namespace
}  // namespace velmora::catalog

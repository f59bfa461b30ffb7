#include "catalog/item_import_support.hpp"

#include <gtest/gtest.h>

#include "catalog/item_import_records.hpp"
#include "catalog/item_import_rows.hpp"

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

struct StoredTextCase {
  const char* name;
  std::string text;
  bool reads;
  std::string named;  // a member the refusal names, when it must name one
};

constexpr std::string_view kJobHead =
    R"("job_id":"j1","status":"running","stage":"processing","total_rows":4,"processed_rows":1)";

std::string job(std::string_view members) { return "{" + std::string(kJobHead) + std::string(members) + "}"; }

TEST(ItemImportSupport, StoredJobTextsReadByTheirRules) {
  const StoredTextCase cases[] = {
      {"required members only", job(""), true, ""},
      {"absent error and result written as null", job(R"(,"error":null,"result":null)"), true, ""},
      {"an unknown member of any value is skipped", job(R"(,"note":{"a":[1,{"b":null}]})"), true, ""},
      {"an unknown member inside the result is skipped", job(R"(,"result":{"created":1,"updated":2,"x":"y"})"), true,
       ""},
      {"array form", R"(["j1","failed","processing",4,4,"boom",[1,2]])", true, ""},
      {"another stage", R"({"job_id":"j1","status":"running","stage":"done","total_rows":1,"processed_rows":0})",
       false, ""},
      {"a capital in the status", R"({"job_id":"j1","status":"Running","stage":"processing","total_rows":1,)"
                                  R"("processed_rows":0})",
       false, ""},
      {"a result without updated", job(R"(,"result":{"created":1})"), false, "updated"},
      {"an empty result", job(R"(,"result":{})"), false, "created"},
      {"a fraction", R"({"job_id":"j1","status":"running","stage":"processing","total_rows":1.5,"processed_rows":0})",
       false, ""},
      {"an exponent", R"({"job_id":"j1","status":"running","stage":"processing","total_rows":1e2,"processed_rows":0})",
       false, ""},
      {"a null job_id", R"({"job_id":null,"status":"running","stage":"processing","total_rows":1,"processed_rows":0})",
       false, ""},
      {"a repeated member", job(R"(,"error":"a","error":"b")"), false, "error"},
      {"text after the object", job("") + " x", false, ""},
      {"white space after the object", job("") + " \t\r\n", true, ""},
      {"negative counts", R"({"job_id":"j1","status":"failed","stage":"processing","total_rows":-1,)"
                          R"("processed_rows":-2,"result":{"created":-3,"updated":-4}})",
       true, ""},
      {"the largest counts", R"({"job_id":"j1","status":"running","stage":"processing",)"
                             R"("total_rows":9223372036854775807,"processed_rows":0})",
       true, ""},
      {"a count beyond 64 signed bits",
       R"({"job_id":"j1","status":"running","stage":"processing","total_rows":9223372036854775808,)"
       R"("processed_rows":0})",
       false, "expected i64"},
      {"a created count beyond 64 signed bits", job(R"(,"result":{"created":9223372036854775808,"updated":0})"), false,
       "expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_job_status(c.text);
    EXPECT_EQ(read.ok(), c.reads) << (read.ok() ? std::string() : read.error());
    if (!read.ok() && !c.named.empty()) {
      EXPECT_NE(read.error().find(c.named), std::string::npos) << read.error();
    }
  }
  EXPECT_EQ(*read_job_status(job("")), *read_job_status(job(R"(,"error":null,"result":null)")));
  auto negative = read_job_status(R"({"job_id":"j1","status":"failed","stage":"processing","total_rows":-1,)"
                                  R"("processed_rows":-2,"result":{"created":-3,"updated":-4}})");
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ(negative->total_rows, -1);
  EXPECT_EQ(negative->processed_rows, -2);
  EXPECT_EQ(negative->result, (CommitResult{-3, -4}));
  for (auto error : {std::optional<std::string>(), std::optional<std::string>("")}) {
    for (auto result : {std::optional<CommitResult>(), std::optional<CommitResult>(CommitResult{0, 7})}) {
      JobStatus status{"j2", JobState::Failed, ItemImportJobStage::Processing, 9, 0, error, result};
      EXPECT_EQ(*read_job_status(write_job_status(status)), status);
    }
  }
}

constexpr std::string_view kRowHead = R"("import_row_id":"3","raw_row_index":3,"status":"new")";

std::string row(std::string_view members) {
  return "{" + std::string(kRowHead) + R"(,"name":"Camisa","price":"12.50","tax_rate":"21.00")" +
         std::string(members) + "}";
}

TEST(ItemImportSupport, StoredRowPayloadsReadByTheirRules) {
  const StoredTextCase cases[] = {
      {"an unknown member holding an object", row(R"(,"extra":{"a":[1,2,{"b":null}]})"), true, ""},
      {"short_code null", row(R"(,"short_code":null)"), true, ""},
      {"name_es null", row(R"(,"name_es":null)"), true, ""},
      {"no name", R"({"import_row_id":"3","raw_row_index":3,"status":"new","price":"1.00","tax_rate":"21.00"})",
       false, "name"},
      {"neither import_row_id nor name", R"({"raw_row_index":3,"status":"new","price":"1.00","tax_rate":"21.00"})",
       false, "import_row_id"},
      {"raw_row_index 3.0", R"({"import_row_id":"3","raw_row_index":3.0,"status":"new","name":"C","price":"1",)"
                            R"("tax_rate":"21.00"})",
       false, ""},
      {"raw_row_index as text", R"({"import_row_id":"3","raw_row_index":"3","status":"new","name":"C","price":"1",)"
                                R"("tax_rate":"21.00"})",
       false, ""},
      {"status New", R"({"import_row_id":"3","raw_row_index":3,"status":"New","name":"C","price":"1",)"
                     R"("tax_rate":"21.00"})",
       false, ""},
      {"price twice", row(R"(,"price":"2.00")"), false, "price"},
      {"name null", R"({"import_row_id":"3","raw_row_index":3,"status":"new","name":null,"price":"1",)"
                    R"("tax_rate":"21.00"})",
       false, ""},
      {"an issue in a field of any name", row(R"(,"issue_field":"weight","issue_reason":"IMPORT_X")"), true, ""},
      {"an issue field that is no text", row(R"(,"issue_field":7)"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_item_import_row(c.text);
    EXPECT_EQ(read.ok(), c.reads) << (read.ok() ? std::string() : read.error());
    if (!read.ok() && !c.named.empty()) {
      EXPECT_NE(read.error().find(c.named), std::string::npos) << read.error();
    }
  }
  EXPECT_EQ(read_item_import_row(row(""))->short_code, std::nullopt);
  EXPECT_EQ(read_item_import_row(row(R"(,"issue_field":"weight")"))->issue_field, "weight");
  EXPECT_EQ(*read_item_import_row(row("")), *read_item_import_row(row(R"(,"short_code":null,"name_es":null)")));
  ItemImportRow issue{"5", 5, ImportRowStatus::Issue, "tax_rate", "IMPORT_TAX_RATE_INVALID", "C1",
                      "Camisa", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1.00", "x",
                      std::nullopt, std::nullopt};
  const std::string written = write_item_import_row(issue);
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_EQ(*read_item_import_row(written), issue);
}

}  // namespace
}  // namespace velmora::catalog

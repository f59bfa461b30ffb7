/*
 * Exercises category saving, deletion and creation by name against the in-memory shop, checking
 * both the returned results and the tables through SQL. Each test builds its own fixture, so no
 * rows pass between tests. The SQL checks see writes of a transaction that is still open. Where a
 * test needs a link to a category, it creates the item through create_item.
 */
#include "catalog/categories.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "catalog/catalog_test_support.hpp"
#include "catalog/item_writes.hpp"

namespace velmora::catalog {
namespace {

using testing::body;
using testing::CatalogFixture;
using test_support::expect_error;
using Entries = std::vector<CategorySaveBody>;

// Goes through the JSON decoder, so the tests cover request shapes too: an omitted translations
// member arrives as absent.
Result<std::vector<CategoryPayload>> save(CatalogFixture& db, const std::string& json) {
  return save_categories(db.ctx(), body<Entries>(json));
}

TEST(Categories, SaveSwapsNamesKeepingIdsAndItemLinks) {
  CatalogFixture db;
  auto first = save(db, R"([{"name":"Ropa","display_order":1,"translations":[{"language":"cn","name":"衣服"}]},
                            {"name":"Hogar","display_order":2}])");
  ASSERT_TRUE(first.ok()) << app_error_display(first.error());
  ASSERT_EQ(first->size(), 2u);
  const auto ropa = (*first)[0].category_id, hogar = (*first)[1].category_id;
  // Generated ids are 32 characters long; the swap below needs both of them to name the stored
  // rows.
  EXPECT_EQ(ropa.size(), 32u);
  ASSERT_EQ((*first)[0].translations.size(), 1u);
  auto item = create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"Camisa","price":"1","category_id":")" + ropa + "\"}"));
  ASSERT_TRUE(item.ok()) << app_error_display(item.error());

  // Neither row may meet the other's name on the way: a plain update of the first to Hogar would
  // find the second still called Hogar.
  auto swapped = save(db, "[{\"category_id\":\"" + ropa + "\",\"name\":\"Hogar\",\"display_order\":1},"
                          "{\"category_id\":\"" + hogar + "\",\"name\":\"Ropa\",\"display_order\":2}]");
  ASSERT_TRUE(swapped.ok()) << app_error_display(swapped.error());
  EXPECT_EQ((*swapped)[0].category_id, ropa);
  EXPECT_EQ((*swapped)[0].name, "Hogar");
  EXPECT_EQ((*swapped)[1].category_id, hogar);
  // Names in other languages stay with the id when omitted.
  EXPECT_EQ((*swapped)[0].translations.size(), 1u);
  EXPECT_EQ(db.one("SELECT category_id FROM items"), ropa);
  // The save deletes and reinserts a category while an item refers to it, so this confirms that no
  // dangling reference is left.
  EXPECT_EQ(db.one("PRAGMA foreign_key_check"), "<none>");
}

TEST(Categories, SaveRefusals) {
  CatalogFixture db;
  auto stored = save(db, R"([{"name":"Ropa","display_order":1},{"name":"Hogar","display_order":1}])");
  ASSERT_TRUE(stored.ok());
  const auto ropa = (*stored)[1].category_id, hogar = (*stored)[0].category_id;  // same order: by name
  EXPECT_EQ((*stored)[0].name, "Hogar");
  struct Case {
    std::string json;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"name":" A ","display_order":1},{"name":"A","display_order":2}])", "INVALID_INPUT",
       "category name must be nonempty and unique"},
      {R"([{"name":"A","display_order":0}])", "INVALID_INPUT", "display_order must be a positive integer"},
      {R"([{"category_id":" ","name":"A","display_order":1}])", "INVALID_INPUT",
       "category_id must be nonempty and unique"},
      {"[{\"category_id\":\"" + ropa + "\",\"name\":\"Ropa\",\"display_order\":1}]", "CONFLICT",
       "category list is out of date"},
      {"[{\"category_id\":\"" + ropa + "\",\"name\":\"Ropa\",\"display_order\":1},{\"category_id\":\"gone\","
       "\"name\":\"X\",\"display_order\":1},{\"category_id\":\"" + hogar + "\",\"name\":\"H\",\"display_order\":1}]",
       "CONFLICT", "category list is out of date"},
      {"[]", "CONFLICT", "category list is out of date"},
  };
  // The cases run against the same stored list, so each must refuse before writing; the query
  // after the loop would show a change left behind. The conflict cases are a missing stored id, an
  // unknown id and an empty list.
  for (const auto& c : cases) expect_error(save(db, c.json), c.code, c.message);
  EXPECT_EQ(db.one("SELECT group_concat(name) FROM (SELECT name FROM categories ORDER BY name)"), "Hogar,Ropa");
  // Case differs: two names.
  EXPECT_TRUE(save_categories(*db.norte, body<Entries>(R"([{"name":"a","display_order":1},{"name":"A","display_order":1}])")).ok());
  // An empty list saves only while the location has none.
  auto sur = db.open("Sur");
  EXPECT_TRUE(save_categories(*sur, {}).ok());
}

TEST(Categories, DeleteUncategorisesItemsAndDropsNames) {
  CatalogFixture db;
  auto stored = save(db, R"([{"name":"Ropa","display_order":1,"translations":[{"language":"cn","name":"衣服"}]}])");
  ASSERT_TRUE(stored.ok());
  const auto id = (*stored)[0].category_id;
  ASSERT_TRUE(create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"Camisa","price":"1","category_id":")" + id + "\"}")).ok());
  // Blank text is refused as missing input, and Norte cannot delete Centro's category; the padded
  // id then works because it is trimmed.
  expect_error(delete_category(db.ctx(), {"  "}), "INVALID_INPUT", "category_id is required");
  expect_error(delete_category(*db.norte, {id}), "INVALID_INPUT", "category does not exist");
  auto done = delete_category(db.ctx(), {" " + id + " "});
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->deleted);
  EXPECT_EQ(done->message, "分类已删除");
  EXPECT_EQ(json::write_sorted(json::encode(*done)), R"({"deleted":true,"message":"分类已删除"})");
  EXPECT_EQ(db.one("SELECT category_id FROM items"), "<null>");
  EXPECT_EQ(db.one("SELECT count(*) FROM catalog_translations"), "0");
  // A second delete finds no row and is an error, not a quiet success.
  expect_error(delete_category(db.ctx(), {id}), "INVALID_INPUT", "category does not exist");
}

TEST(Categories, EnsureByNameCreatesEachMissingNameOnce) {
  CatalogFixture db;
  ASSERT_TRUE(save(db, R"([{"name":"B","display_order":1}])").ok());
  std::int64_t counter = 7;
  // B exists and the second A is already in the map, so one category is created: it takes order 7
  // and moves the counter to 8.
  auto map = ensure_categories_by_name(db.ctx(), {"A", "B", "A"}, counter);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(counter, 8);
  EXPECT_EQ(db.one("SELECT display_order FROM categories WHERE name = 'A'"), "7");
}

}  // namespace
}  // namespace velmora::catalog

/*
 * Runs the attribute group functions against the catalog fixture's database, with bodies parsed
 * from JSON, and checks both the answers and the rows left behind. The tests cover saving and
 * updating, refusals with their exact code and message, the order of new bindings, large binding
 * lists, and separation between locations. Raw SQL sets up items and states that the functions
 * under test would not produce themselves.
 */
#include "catalog/attribute_groups.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "catalog/catalog_test_support.hpp"

namespace velmora::catalog {
namespace {

using testing::body;
using testing::CatalogFixture;
using test_support::expect_error;

// extra is put before the first field, so it must be empty or end with a comma. The options are
// deliberately untidy: " Mate " needs trimming, "1.5" needs a second decimal, and Mate comes first
// in the text but has the higher display order.
std::string group_json(const std::string& extra, const std::string& name = "Acabado",
                       const std::string& mode = "single") {
  return "{" + extra + "\"group_name\":\"" + name + "\",\"is_required\":true,\"selection_mode\":\"" + mode +
         "\",\"group_order\":1,\"options\":[{\"option_value\":\" Mate \",\"price_delta\":\"1.5\",\"is_default\":true,"
         "\"display_order\":2},{\"option_value\":\"Brillo\",\"price_delta\":\"-1\",\"is_default\":false,"
         "\"display_order\":1}]}";
}

// Inserts items 1 to count in one statement. The recursion always yields its first row, so count
// must be at least 1. The tax id, store type and location are those of the context the tests save
// with.
void add_items(CatalogFixture& db, int count) {
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
          ") INSERT INTO items (item_id, tax_id, store_type, location_name, name, price) "
          "SELECT i, 'B12345678', 'laundry', 'Centro', 'Item ' || i, 100 FROM n");
}

// Follows one group through a create and two updates, so the later checks depend on the rows left
// by the earlier steps.
TEST(AttributeGroups, CreateStoresTrimmedNamesAndCanonicalDeltas) {
  CatalogFixture db;
  add_items(db, 7);
  auto group = create_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json(R"("item_ids":[7,7,3],)", " Acabado ")));
  ASSERT_TRUE(group.ok()) << app_error_display(group.error());
  EXPECT_EQ(group->group_name, "Acabado");
  ASSERT_EQ(group->options.size(), 2u);
  // Brillo comes first because its display order is 1, although Mate was written first.
  EXPECT_EQ(group->options[0].option_value, "Brillo");
  EXPECT_EQ(group->options[0].price_delta, "-1.00");
  EXPECT_EQ(group->options[1].option_value, "Mate");
  EXPECT_EQ(group->options[1].price_delta, "1.50");
  // The request listed 7 twice, and one binding per item is stored.
  EXPECT_EQ(db.one("SELECT group_concat(item_id) FROM (SELECT item_id FROM item_attribute_groups ORDER BY item_id)"),
            "3,7");
  // The update keeps the id, renews the options and keeps the bindings when item_ids is left out.
  const std::string id = std::to_string(group->attribute_group_id);
  // Taken before the update, because the options are about to be replaced.
  const auto old_option = group->options[0].attribute_option_id;
  auto updated = update_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json("\"attribute_group_id\":" + id + ",", "Acabado", "multiple")));
  ASSERT_TRUE(updated.ok()) << app_error_display(updated.error());
  EXPECT_EQ(updated->attribute_group_id, group->attribute_group_id);
  EXPECT_EQ(updated->selection_mode, AttributeSelectionMode::Multiple);
  // Brillo was inserted after Mate and so held the group's highest option id. A greater id now
  // shows that the row is new and that freed ids were not used again.
  EXPECT_GT(updated->options[0].attribute_option_id, old_option);
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups"), "2");
  // An empty list, unlike one left out, clears the two bindings.
  ASSERT_TRUE(update_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json("\"attribute_group_id\":" + id + ",\"item_ids\":[],"))).ok());
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups"), "0");
}

// Runs each refusal against a shop that already holds one group, Acabado, and three items, then
// checks that none of them wrote anything.
TEST(AttributeGroups, RefusalsBeforeAnyWrite) {
  CatalogFixture db;
  add_items(db, 3);
  ASSERT_TRUE(create_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json(""))).ok());
  // The name is blank as well, so the expected message also shows that defaults are counted before
  // the name is looked at.
  const std::string two_defaults =
      R"({"group_name":" ","is_required":true,"selection_mode":"single","group_order":1,"options":[
        {"option_value":"a","price_delta":"1","is_default":true,"display_order":1},
        {"option_value":"b","price_delta":"1","is_default":true,"display_order":2}]})";
  // update chooses between update_attribute_group and create_attribute_group for the same kind of
  // body.
  struct Case {
    std::string json;
    bool update;
    const char* code;
    const char* message;
  };
  // Several cases fix an order or an exact rule: "Single" fails because the mode is
  // case-sensitive, " a" repeats "a" after trimming, and id 99 with the taken name Acabado answers
  // NOT_FOUND, not a name clash. Items [2,9] are refused because one of the two is missing.
  const Case cases[] = {
      {group_json("\"attribute_group_id\":0,", "X"), false, "INVALID_INPUT", "attribute_group_id is not allowed when creating"},
      {group_json("\"attribute_group_id\":-4,", "X"), true, "INVALID_INPUT", "attribute_group_id is required"},
      {group_json("", "X", "Single"), false, "INVALID_INPUT", "selection_mode must be single or multiple"},
      {two_defaults, false, "INVALID_INPUT", "single selection group allows at most one default option"},
      {R"({"group_name":"X","is_required":true,"selection_mode":"multiple","group_order":1,"options":[]})", false,
       "INVALID_INPUT", "group_name and options are required"},
      {R"({"group_name":"X","is_required":true,"selection_mode":"multiple","group_order":1,"options":[
        {"option_value":" ","price_delta":"1","is_default":true,"display_order":1}]})", false, "INVALID_INPUT",
       "option_value is required"},
      {R"({"group_name":"X","is_required":true,"selection_mode":"multiple","group_order":1,"options":[
        {"option_value":"a","price_delta":"","is_default":true,"display_order":1}]})", false, "INVALID_INPUT",
       "price_delta must be a finite number"},
      {R"({"group_name":"X","is_required":true,"selection_mode":"multiple","group_order":1,"options":[
        {"option_value":"a","price_delta":"1","is_default":true,"display_order":1},
        {"option_value":" a","price_delta":"1","is_default":true,"display_order":1}]})", false, "INVALID_INPUT",
       "option_value is duplicated"},
      {group_json("", "Acabado"), false, "INVALID_INPUT", "group_name already exists"},
      {group_json("\"attribute_group_id\":99,", "Acabado"), true, "NOT_FOUND", "attribute group does not exist"},
      {group_json("\"item_ids\":[2,9],", "X"), false, "ITEM_NOT_FOUND", "item does not exist"},
  };
  for (const auto& c : cases) {
    auto in = body<AttributeGroupBody>(c.json);
    auto r = c.update ? update_attribute_group(db.ctx(), in) : create_attribute_group(db.ctx(), in);
    expect_error(r, c.code, c.message);
  }
  // The one group is the Acabado made at the start, which was saved without items, hence no
  // bindings.
  EXPECT_EQ(db.one("SELECT count(*) FROM attribute_groups"), "1");
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups"), "0");
}

TEST(AttributeGroups, NewBindingsComeLastAmongTheItemsGroups) {
  CatalogFixture db;
  add_items(db, 2);
  db.exec("INSERT INTO attribute_groups (attribute_group_id, tax_id, store_type, location_name, group_name) VALUES "
          "(50,'B12345678','laundry','Centro','A'),(51,'B12345678','laundry','Centro','B')");
  // Item 1 has two links with a gap between their orders, 0 and 2. Counting links would give 2 for
  // the next one; the highest order plus one gives the expected 3. Item 2 has no links and starts
  // at 0.
  db.exec("INSERT INTO item_attribute_groups (tax_id, store_type, location_name, item_id, attribute_group_id, "
          "display_order) VALUES ('B12345678','laundry','Centro',1,50,0),('B12345678','laundry','Centro',1,51,2)");
  auto group = create_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json(R"("item_ids":[1,2],)")));
  ASSERT_TRUE(group.ok());
  EXPECT_EQ(db.one("SELECT display_order FROM item_attribute_groups WHERE item_id = 1 AND attribute_group_id = " +
                   std::to_string(group->attribute_group_id)),
            "3");
  EXPECT_EQ(db.one("SELECT display_order FROM item_attribute_groups WHERE item_id = 2"), "0");
}

// Saves 1200 bindings and then half of them, so the id filters and the removal of old links are
// tried with long lists.
TEST(AttributeGroups, ResavingManyBindingsKeepsExactlyTheListed) {
  CatalogFixture db;
  add_items(db, 1200);
  std::string all, half;
  for (int i = 1; i <= 1200; ++i) {
    all += (i > 1 ? "," : "") + std::to_string(i);
    // half collects the even ids, 600 of them.
    if (i % 2 == 0) half += (half.empty() ? "" : ",") + std::to_string(i);
  }
  auto group = create_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json("\"item_ids\":[" + all + "],")));
  ASSERT_TRUE(group.ok()) << app_error_display(group.error());
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups"), "1200");
  const std::string id = std::to_string(group->attribute_group_id);
  auto again = update_attribute_group(
      db.ctx(), body<AttributeGroupBody>(group_json("\"attribute_group_id\":" + id + ",\"item_ids\":[" + half + "],")));
  ASSERT_TRUE(again.ok()) << app_error_display(again.error());
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups"), "600");
  // The count alone could hide the wrong half being kept; no odd id may remain.
  EXPECT_EQ(db.one("SELECT count(*) FROM item_attribute_groups WHERE item_id % 2 = 1"), "0");
}

// The same database is read through two contexts, Centro and Norte, and the group belongs to
// Centro.
TEST(AttributeGroups, ListAndDeleteStayInTheLocation) {
  CatalogFixture db;
  add_items(db, 1);
  auto group = create_attribute_group(db.ctx(), body<AttributeGroupBody>(group_json(R"("item_ids":[1],)")));
  ASSERT_TRUE(group.ok());
  EXPECT_TRUE(list_attribute_groups(*db.norte)->empty());
  EXPECT_EQ(list_attribute_groups(db.ctx())->size(), 1u);
  // The refused delete must also leave the group in place, which the successful delete from Centro
  // below confirms.
  expect_error(delete_attribute_group(*db.norte, {group->attribute_group_id}), "NOT_FOUND", "attribute group does not exist");
  auto done = delete_attribute_group(db.ctx(), {group->attribute_group_id});
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->deleted);
  // The sum is 0 when neither options nor bindings are left, so deleting the group took both with
  // it.
  EXPECT_EQ(db.one("SELECT (SELECT count(*) FROM attribute_options) + (SELECT count(*) FROM item_attribute_groups)"), "0");
  expect_error(delete_attribute_group(db.ctx(), {group->attribute_group_id}), "NOT_FOUND", "attribute group does not exist");
  db.exec("INSERT INTO attribute_groups (tax_id, store_type, location_name, group_name, selection_mode) VALUES "
          "('B12345678','laundry','Centro','Z','single')");
  db.exec("PRAGMA ignore_check_constraints = 1; UPDATE attribute_groups SET selection_mode = 'one'");
  auto bad = list_attribute_groups(db.ctx());
  // The expected text is a general message for this code, not the wording parse_selection_mode
  // gives, so the column name does not appear in it.
  expect_error(bad, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
}

}  // namespace
}  // namespace velmora::catalog

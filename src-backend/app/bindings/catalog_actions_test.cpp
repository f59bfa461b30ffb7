// The catalog actions over the in-process router: the bounds of the names
// a catalog takes in, and the items the store's tickets keep.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Fixture for the catalog tests: a seeded store without items of its own, which is why the first
// item created in a test gets id 1.
class CatalogActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
};

// Checks both sides of the bound: 120 characters pass and 121 are refused. The cases share one
// store, so the rename can name item 1, made by the first case.
TEST_F(CatalogActionsTest, NamesAreBoundedAndFreeOfControlCharacters) {
  const std::string name(120, 'a');
  const std::string longer(121, 'a');
  // Adds the price and the braces; the caller passes the other members as JSON text, with nothing
  // escaped.
  auto item = [](const std::string& members) { return R"({"price":"3.00",)" + members + "}"; };
  // A complete group with a single option, so that a case changes just the one name it is about.
  auto group = [](const std::string& group_name, const std::string& option) {
    return R"({"group_name":")" + group_name + R"(","is_required":false,"selection_mode":"single","group_order":0,)"
           R"("options":[{"option_value":")" + option + R"(","price_delta":"0.00","is_default":false,"display_order":0}]})";
  };
  // The trimmed name is 124 characters as sent, two spaces on either side of 120 letters, and
  // still passes: the length is taken after trimming. In the raw literals the escapes reach the
  // JSON parser untouched, so the control character first appears in the decoded name.
  const ActionCase cases[] = {
      {"item name at the bound", "items/create", kWorker, item(R"("name":")" + name + R"(")"), 200, "", "",
       {{"data.item_id", "1"}}},
      {"item name", "items/create", kWorker, item(R"("name":")" + longer + R"(")"), 400, "INVALID_INPUT",
       "name is too long"},
      {"item name trimmed first", "items/create", kWorker, item(R"("name":"  )" + std::string(120, 'b') + R"(  ")"), 200, "", ""},
      {"item name control", "items/create", kWorker, item(R"("name":"Cami\u0007sa")"), 400, "INVALID_INPUT",
       "name contains a control character"},
      {"short code", "items/create", kWorker, item(R"("name":"Camisa","short_code":")" + longer + R"(")"), 400,
       "INVALID_INPUT", "short_code is too long"},
      {"translation", "items/create", kWorker,
       item(R"("name":"Camisa","translations":[{"language":"en","name":"Sh\nirt"}])"), 400, "INVALID_INPUT",
       "name contains a control character"},
      {"item rename", "items/update", kWorker, R"({"item_id":1,"name":")" + longer + R"("})", 400, "INVALID_INPUT",
       "name is too long"},
      {"category", "categories/save", kWorker, R"([{"name":")" + longer + R"(","display_order":1}])", 400, "INVALID_INPUT",
       "name is too long"},
      {"category at the bound", "categories/save", kWorker, R"([{"name":")" + name + R"(","display_order":1}])", 200, "", ""},
      {"price list", "price_lists/save", kWorker, R"({"name":"Ver\tano"})", 400, "INVALID_INPUT",
       "name contains a control character"},
      {"group name", "attribute_groups/create", kWorker, group(longer, "Rojo"), 400, "INVALID_INPUT",
       "group_name is too long"},
      {"option name", "attribute_groups/create", kWorker, group("Color", longer), 400, "INVALID_INPUT",
       "option_value is too long"},
      {"group at the bound", "attribute_groups/create", kWorker, group(name, name), 200, "", ""},
  };
  expect_action_cases(cases);
}

// items/delete asks the tickets: an item on a ticket of the caller's store
// stays, one on another store's ticket goes.
TEST_F(CatalogActionsTest, ItemsOnTheStoresTicketsStay) {
  const auto shirt = act("items/create", kWorker, R"({"name":"Camisa","price":"1"})");
  const auto suit = act("items/create", kWorker, R"({"name":"Traje","price":"2"})");
  // Both items must exist, as their ids go into the SQL and the request bodies below.
  ASSERT_EQ(shirt.status, 200) << shirt.text;
  ASSERT_EQ(suit.status, 200) << suit.text;
  // Serializing the number gives its bare digits, which fit the SQL text and the JSON list alike.
  const std::string shirt_id = boost::json::serialize(*member_at(shirt.json, "data.item_id"));
  const std::string suit_id = boost::json::serialize(*member_at(suit.json, "data.item_id"));
  // Written straight into the tables, because the second ticket belongs to another store: t1 in
  // Centro, the caller's store, holds the shirt, and t2 in Norte holds the suit.
  exec("INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, status) VALUES "
       "('t1','B12345678','laundry','Centro',1,'received'), ('t2','B12345678','laundry','Norte',1,'received');"
       "INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, item_id, name, price, quantity, "
       "tax_rate, position) VALUES ('B12345678','laundry','Centro','t1'," + shirt_id + ",'Camisa',100,1,21,1), "
       "('B12345678','laundry','Norte','t2'," + suit_id + ",'Traje',200,1,21,1);");
  // The first request lists both items and is refused as a whole. The second shows it: the suit is
  // still there and counts as one deleted item, although a ticket in Norte uses it.
  const ActionCase cases[] = {
      {"on a ticket of the store", "items/delete", kWorker, "{\"item_ids\":[" + suit_id + "," + shirt_id + "]}", 409,
       "CONFLICT", "item is used by an open order"},
      {"on another store's ticket", "items/delete", kWorker, "{\"item_ids\":[" + suit_id + "]}", 200, "", "",
       {{"data.deleted_count", "1"}}},
  };
  expect_action_cases(cases);
}

}  // namespace
}  // namespace velmora::app

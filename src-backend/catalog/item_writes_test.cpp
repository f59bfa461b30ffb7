/*
 * Runs the item create, batch create, update, delete and list calls on a fixture database, then
 * compares the returned values with what raw SQL finds in the tables. Each test builds its own
 * CatalogFixture, whose main context works in the location Centro while norte is a second location
 * used to show that items do not cross over. Refusals are checked by code and exact message, so a
 * reworded message fails here. Deleting needs an answer from the tickets, which a small query over
 * the ticket lines supplies. The batch path is held to the same refusals and the same stored
 * columns as the single create.
 */
#include "catalog/item_writes.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "catalog/catalog_test_support.hpp"
#include "catalog/categories.hpp"
#include "catalog/items.hpp"
#include "catalog/catalog_unique_violations.hpp"
#include "database/entry_transaction.hpp"
#include "database/unique_violations.hpp"
#include "tables/rows/open_order_items.hpp"

namespace velmora::catalog {
namespace {

using testing::body;
using testing::CatalogFixture;
using test_support::expect_error;

// The tickets' answer to items/delete, over the ticket lines a test writes.
Result<std::optional<std::int64_t>> first_item_on_ticket(CrudContext& ctx, const std::set<std::int64_t>& ids) {
  using OI = rows::open_order_items_Row;
  // Limited to the caller's location: a ticket line elsewhere that names the same item id does not
  // block the delete.
  FilterNode on_tickets = f::all({at_location<OI>(ctx), f::in({rows::open_order_items_col::item_id}, id_tuples(ids))});
  // Ascending order with a limit of one row yields the smallest id, as FirstItemOnTicket requires.
  // With 4 and 9 both on tickets, the answer is 4.
  VELMORA_ASSIGN_OR_RETURN(auto used,
                           select_rows<OI>(ctx, std::move(on_tickets), {sort_by(rows::open_order_items_col::item_id)}, 1));
  // No ticket line is a success that holds no id. A failed read is something else and has already
  // been returned by the macro above.
  if (used.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(used.front().item_id);
}

// The result refers to the fixture's context instead of owning one, so the fixture must outlive
// it.
ItemDeleteContext deleting(CatalogFixture& db) { return ItemDeleteContext{db.ctx(), &first_item_on_ticket}; }

// Creates an item that a test needs as its starting point. It throws on a refusal because ASSERT
// macros cannot be used in a function that returns a value; the error text then shows up in the
// failed test.
ItemPayload create(CatalogFixture& db, std::string_view json) {
  auto r = create_item(db.ctx(), body<ItemCreateBody>(json));
  if (!r) throw std::runtime_error(app_error_display(r.error()));
  return std::move(*r);
}

TEST(ItemWrites, CreateFillsDefaultsAndAppendsToTheOrder) {
  CatalogFixture db;
  // Covers trimming and rounding at once: the outer spaces go, and the half cent in 12.345 rounds
  // up to 12.35.
  auto first = create(db, R"({"name":"  Camisa ","price":"12.345"})");
  EXPECT_EQ(first.name, "Camisa");
  EXPECT_EQ(first.price, "12.35");
  // The body names no rate, so this one comes from the store's tax_rate setting.
  EXPECT_EQ(first.tax_rate, "21.00");
  EXPECT_EQ(first.unit, ItemUnit::Piece);
  EXPECT_FALSE(first.icon);
  EXPECT_FALSE(first.category_id);
  EXPECT_EQ(first.display_order, 1);
  EXPECT_TRUE(first.attribute_groups.empty());
  EXPECT_TRUE(first.translations.empty());
  // The column holds whole cents, so 12.35 is stored as 1235.
  EXPECT_EQ(db.one("SELECT price FROM items"), "1235");
  auto second = create(db, R"({"name":"Pantalón","price":"8","icon":"trousers","unit":"kg","tax_rate":"21"})");
  EXPECT_EQ(second.display_order, 2);
  EXPECT_EQ(second.icon, garment_icon_from_name("trousers"));
  EXPECT_EQ(second.unit, ItemUnit::Kg);
  // Deletes leave gaps; new items still go after the highest.
  auto delete_ctx = deleting(db);
  // This leaves only the item with order 2, so the next one gets 2 + 1 = 3. An order taken from
  // the number of rows would give 2 again and collide.
  ASSERT_TRUE(delete_items(delete_ctx, {first.item_id}).ok());
  EXPECT_EQ(create(db, R"({"name":"Abrigo","price":"1"})").display_order, 3);
  // The other location counts on its own.
  auto elsewhere = create_item(*db.norte, body<ItemCreateBody>(R"({"name":"Camisa","price":"1"})"));
  ASSERT_TRUE(elsewhere.ok());
  // Centro has already reached 3, so an order counted over both locations would be 4.
  EXPECT_EQ(elsewhere->display_order, 1);
}

// Most bodies break more than one rule, and the expected message shows which check comes first:
// price, form of the rate, group ids, name, and then what depends on the store's data. The first
// body has a blank name, a negative price and a bad rate, yet only the price is reported.
TEST(ItemWrites, CreateRefusalsInCheckOrder) {
  CatalogFixture db;
  // Holds the short code C1 for the repeated code at the end of the test.
  create(db, R"({"name":"Camisa","price":"1","short_code":"C1"})");
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":" ","price":"-1","tax_rate":"x"})", "item price must be a non-negative decimal"},
      {R"({"name":" ","price":"abc"})", "item price must be a non-negative decimal"},
      {R"({"name":" ","price":"1","tax_rate":"x"})", "tax_rate must be a finite number"},
      {R"({"name":" ","price":"1","attribute_group_ids":[3,3]})", "attribute_group_ids must contain unique positive integers"},
      {R"({"name":"B","price":"1","attribute_group_ids":[0]})", "attribute_group_ids must contain unique positive integers"},
      {R"({"name":" ","price":"1","tax_rate":"10"})", "item name is required"},
      {R"({"name":"B","price":"1","tax_rate":"10"})", "tax_rate must be included in tax_rates"},
      {R"({"name":"B","price":"1","category_id":"nope"})", "category does not exist"},
      {R"({"name":"B","price":"1","attribute_group_ids":[9]})", "attribute group does not exist"},
  };
  for (const auto& c : cases) {
    expect_error(create_item(db.ctx(), body<ItemCreateBody>(c.json)), "INVALID_INPUT", c.message);
    // The import's batch refuses the same, a first row or after others.
    ItemCreateBatch fresh(db.ctx());
    // A fresh batch has nothing kept yet, so this row makes it read the tax rates itself.
    expect_error(create_item_in_batch(fresh, body<ItemCreateBody>(c.json)), "INVALID_INPUT", c.message);
    ItemCreateBatch used(db.ctx());
    // The accepted row fills what the batch keeps, so the refused row after it is checked against
    // kept values. Each round stores one more item named X, which shows that names may repeat
    // within a location.
    ASSERT_TRUE(create_item_in_batch(used, body<ItemCreateBody>(R"({"name":"X","price":"1","tax_rate":"21"})")).ok());
    expect_error(create_item_in_batch(used, body<ItemCreateBody>(c.json)), "INVALID_INPUT", c.message);
  }
  // Icons match exactly: the body does not decode.
  auto shirt = json::decode_request_body<ItemCreateBody>(R"({"name":"B","price":"1","icon":"Shirt"})");
  // The refusal carries one general message for the whole body and comes before create_item is
  // reached.
  expect_error(shirt, "INVALID_INPUT", "请求内容无效");
  // A stored default rate that is no decimal text is no rate of the store:
  // the request named no rate, so it is not "tax_rate must be a finite number".
  db.exec("UPDATE store_settings SET value = 'veintiuno' WHERE key = 'tax_rate' AND location_name = 'Centro'");
  expect_error(create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"B","price":"1"})")), "INVALID_INPUT",
               "tax_rate must be included in tax_rates");
  // A batch reads the store's tax rates once, so the changed setting is tried on one that has read
  // nothing yet.
  ItemCreateBatch batch(db.ctx());
  expect_error(create_item_in_batch(batch, body<ItemCreateBody>(R"({"name":"B","price":"1"})")), "INVALID_INPUT",
               "tax_rate must be included in tax_rates");
  db.exec("UPDATE store_settings SET value = '21' WHERE key = 'tax_rate' AND location_name = 'Centro'");
  auto plain = create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"D","price":"1"})"));
  ASSERT_TRUE(plain.ok()) << app_error_display(plain.error());
  // The setting holds 21 without decimals; the default rate is brought to its canonical form just
  // like a rate from a body.
  EXPECT_EQ(plain->tax_rate, "21.00");
  // A repeated short code fails on the unique key, mapped by the entry transaction.
  auto repeated = create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"B","price":"1","short_code":" C1 "})"));
  // The spaces around C1 are trimmed before storing, which is why it meets the existing code. No
  // entry transaction runs here, so the error is still the unmapped one from the database.
  ASSERT_FALSE(repeated.ok());
  // The catalog's entries are registered before the mapping, which needs them to turn the key
  // violation into the short_code message.
  db::register_unique_violations(kCatalogUniqueViolations);
  expect_error(Result<void>(db::map_unique_violation(repeated.error())), "INVALID_INPUT", "short_code already exists");
}

// The item made by create_item is the yardstick: the batch rows get the same fields and must end
// up with the same stored values.
TEST(ItemWrites, ABatchStoresWhatCreateStoresInOrder) {
  CatalogFixture db;
  auto category = save_categories(db.ctx(), {body<CategorySaveBody>(R"({"name":"Ropa","display_order":1})")});
  ASSERT_TRUE(category.ok());
  const std::string id = category->front().category_id;
  // Everything but the short code, which has to differ from item to item. The object is left open
  // so that each use can append its own code and the closing brace.
  const std::string fields = R"("name":"  Camisa ","price":"12.345","tax_rate":"21","unit":"kg","icon":"shirt",)"
                             R"("category_id":")" + id + R"(")";
  auto single = create(db, "{" + fields + R"(,"short_code":"A1"})");
  // The batch works out its next display order once and then counts on by itself. The single item
  // is therefore created first; one created by other means while the batch is in use would not be
  // noticed.
  ItemCreateBatch batch(db.ctx());
  std::vector<items_Row> made;
  for (const char* code : {"B1", "B2"}) {
    auto row = create_item_in_batch(batch, body<ItemCreateBody>("{" + fields + R"(,"short_code":")" + code + R"("})"));
    ASSERT_TRUE(row.ok()) << app_error_display(row.error());
    made.push_back(*row);
  }
  // With the single item at order 1, the batch rows take 2 and 3, and B3 below takes 4.
  EXPECT_EQ(made[0].display_order, single.display_order + 1);
  EXPECT_EQ(made[1].display_order, single.display_order + 2);
  // Added without the read-back: the same stored values, the next order, its own id.
  auto added = add_item_in_batch(batch, body<ItemCreateBody>("{" + fields + R"(,"short_code":"B3"})"));
  ASSERT_TRUE(added.ok()) << app_error_display(added.error());
  // Joins id and order in one text, so a single query proves that the returned id belongs to the
  // row with code B3.
  EXPECT_EQ(db.one("SELECT item_id || '/' || display_order FROM items WHERE short_code = 'B3'"),
            std::to_string(*added) + "/" + std::to_string(single.display_order + 3));
  EXPECT_GT(*added, made[1].item_id);
  ASSERT_TRUE(add_new_item_translation(batch, made[0].item_id, "en", "Shirt").ok());
  // Every stored column but the key, the code and the order, with its storage class.
  const std::string columns =
      "SELECT group_concat(x, '|') FROM (SELECT quote(tax_id) || quote(store_type) || quote(location_name) || "
      "quote(category_id) || quote(name) || quote(price) || quote(tax_rate) || typeof(tax_rate) || quote(notes) || "
      "quote(unit) || quote(icon) AS x FROM items WHERE short_code = ";
  // The query ends at the comparison, and each use adds the code and the closing parenthesis.
  // quote() writes a null as the word NULL, where a bare null would turn the whole joined text
  // into null, and it keeps the text '21' apart from the number 21.
  EXPECT_EQ(db.one(columns + "'B1')"), db.one(columns + "'A1')"));
  EXPECT_EQ(db.one(columns + "'B2')"), db.one(columns + "'A1')"));
  EXPECT_EQ(db.one(columns + "'B3')"), db.one(columns + "'A1')"));
  auto read = read_items_by_ids(db.ctx(), {made[0].item_id});
  ASSERT_TRUE(read.ok());
  // The batch hands back the row as stored, so its timestamp must equal the one read from the
  // table.
  EXPECT_EQ(read->front().created_at, made[0].created_at);
  // target_id holds the item id as text, hence the quotes around the number.
  EXPECT_EQ(db.one("SELECT name FROM catalog_translations WHERE target_id = '" + std::to_string(made[0].item_id) +
                   "' AND language = 'en'"),
            "Shirt");
}

TEST(ItemWrites, TranslationsAndLinksComeWithTheItem) {
  CatalogFixture db;
  // The group ids are fixed so that a list can go against id order, as [5,2] does below.
  db.exec("INSERT INTO attribute_groups (attribute_group_id, tax_id, store_type, location_name, group_name) VALUES "
          "(2,'B12345678','laundry','Centro','Acabado'),(5,'B12345678','laundry','Centro','Tela'),"
          "(7,'B12345678','laundry','Centro','Color')");
  auto item = create(db, R"({"name":"Camisa","price":"1","attribute_group_ids":[2,7],
      "translations":[{"language":"cn","name":" 衬衫 "},{"language":"en","name":"Shirt"}]})");
  ASSERT_EQ(item.attribute_groups.size(), 2u);
  EXPECT_EQ(item.translations.size(), 2u);
  // Both lists replace what was stored. From [2,7] to [5,2], group 7 is dropped, 5 is added and 2
  // moves from position 0 to 1, while the empty translations list removes both names. Name and
  // price are left out and so stay.
  auto updated = update_item(db.ctx(), body<ItemUpdateBody>(
      "{\"item_id\":" + std::to_string(item.item_id) + ",\"attribute_group_ids\":[5,2],\"translations\":[]}"));
  ASSERT_TRUE(updated.ok()) << app_error_display(updated.error());
  ASSERT_EQ(updated->attribute_groups.size(), 2u);
  // Group 5 comes first despite its higher id: the reply follows the position in the list.
  EXPECT_EQ(updated->attribute_groups[0].attribute_group_id, 5);
  EXPECT_EQ(updated->attribute_groups[1].attribute_group_id, 2);
  EXPECT_TRUE(updated->translations.empty());
  // Positions count from zero, and no row for group 7 remains.
  EXPECT_EQ(db.one("SELECT group_concat(attribute_group_id || ':' || display_order) FROM "
                   "(SELECT * FROM item_attribute_groups ORDER BY attribute_group_id)"),
            "2:1,5:0");
  // A duplicated language fails and leaves nothing of a create behind.
  auto twice = create_item(db.ctx(), body<ItemCreateBody>(R"({"name":"X","price":"1",
      "translations":[{"language":"cn","name":"a"},{"language":"cn","name":"b"}]})"));
  expect_error(twice, "INVALID_INPUT", "translation language is duplicated");
}

TEST(ItemWrites, UpdateChecksTheBasePriceItStartedFrom) {
  CatalogFixture db;
  auto item = create(db, R"({"name":"Camisa","price":"12.00","icon":"shirt","short_code":"C1"})");
  const std::string id = std::to_string(item.item_id);
  // The members start with a comma because they are appended right after the item id.
  auto update = [&](const std::string& members) {
    return update_item(db.ctx(), body<ItemUpdateBody>("{\"item_id\":" + id + members + "}"));
  };
  // The caller started from 11.00 but 12.00 is stored, so someone else's change would be
  // overwritten.
  expect_error(update(R"(,"price":"13","price_from":"11.00","name":"Otra")"), "CONFLICT",
               "base price was changed elsewhere");
  // The new name came in the same body and was not stored either: a conflict refuses the whole
  // update.
  EXPECT_EQ(db.one("SELECT name || ' ' || price FROM items"), "Camisa 1200");
  // Without price_from there is nothing to compare the stored price with, and without price there
  // is nothing to change, so either one alone is refused.
  expect_error(update(R"(,"price":"13")"), "INVALID_INPUT", "price and price_from are given together");
  expect_error(update(R"(,"price_from":"13")"), "INVALID_INPUT", "price and price_from are given together");
  expect_error(update(R"(,"price":"-1","price_from":"12")"), "INVALID_INPUT",
               "item price must be a non-negative decimal");
  // Same price: nothing to compare.
  ASSERT_TRUE(update(R"(,"price":"12","price_from":"99")").ok());
  // price_from matches because the update before left the price at 12.00. A null icon and a blank
  // short code both clear the stored value.
  auto changed = update(R"(,"price":"13.5","price_from":"12.00","icon":null,"short_code":" ")");
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->price, "13.50");
  EXPECT_FALSE(changed->icon);
  EXPECT_FALSE(changed->short_code);
  // Left out keeps; the stored unit and name stay.
  auto kept = update(R"(,"name":null)");
  ASSERT_TRUE(kept.ok());
  // A null name counts as left out, unlike the null icon above, which clears the field.
  EXPECT_EQ(kept->name, "Camisa");
  // Another location's item does not exist here.
  auto other = update_item(*db.norte, body<ItemUpdateBody>("{\"item_id\":" + id + ",\"name\":\"X\"}"));
  // The caller gets the same answer as for an id that was never used.
  expect_error(other, "ITEM_NOT_FOUND", "item does not exist");
  // A stored rate no longer among the store's rates must be replaced.
  db.exec("UPDATE store_settings SET value = '[\"10.00\"]' WHERE key = 'tax_rates'");
  // The body does not mention the rate, yet even a rename is refused: the stored 21.00 is checked
  // against the new list, which holds only 10.00.
  expect_error(update(R"(,"name":"X")"), "INVALID_INPUT", "tax_rate must be included in tax_rates");
}

TEST(ItemWrites, ListOrdersByNameWithoutCase) {
  CatalogFixture db;
  // Created out of alphabetical order, so a list in creation order would fail.
  for (const char* name : {"bata", "Abrigo", "camisa"}) create(db, std::string(R"({"price":"1","name":")") + name + "\"}");
  auto listed = list_items(db.ctx());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "Abrigo");
  EXPECT_EQ((*listed)[1].name, "bata");
  EXPECT_EQ((*listed)[2].name, "camisa");
  // The three items belong to Centro, so the other location lists none.
  EXPECT_TRUE(list_items(*db.norte)->empty());
}

TEST(ItemWrites, StoredTextsOutsideTheSetsFailTheRead) {
  CatalogFixture db;
  create(db, R"({"name":"Camisa","price":"1"})");
  // Written with SQL to get past the body decoding, which checks icon names on the way in.
  db.exec("UPDATE items SET icon = ''");
  auto r = list_items(db.ctx());
  // One bad row fails the whole list. The caller sees a general database message, and the cause is
  // kept in detail.
  expect_error(r, "DB_RUNTIME_UNAVAILABLE", "数据库暂时不可用，请重试");
  EXPECT_EQ(r.error().detail, "garment icon is invalid: ");
}

TEST(ItemWrites, DeleteChecksIdsInAscendingOrder) {
  CatalogFixture db;
  auto a = create(db, R"({"name":"A","price":"1","translations":[{"language":"cn","name":"甲"}]})");
  auto b = create(db, R"({"name":"B","price":"1"})");
  auto delete_ctx = deleting(db);
  // Goes through the action, not delete_items, because the checks on the list itself belong to the
  // action; a set could not even carry a duplicate.
  auto del = [&](std::string json) { return delete_items_action(delete_ctx, body<ItemDeleteBody>(json)); };
  expect_error(del(R"({"item_ids":[]})"), "INVALID_INPUT", "item_ids must contain positive item ids");
  expect_error(del(R"({"item_ids":[1,0]})"), "INVALID_INPUT", "item_ids must contain positive item ids");
  expect_error(del(R"({"item_ids":[1,1]})"), "INVALID_INPUT", "item_ids must not contain duplicates");
  db.exec("INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, status) "
          "VALUES ('t1','B12345678','laundry','Centro',1,'received')");
  // Puts item B on a ticket, which is what first_item_on_ticket will find.
  db.exec("INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, item_id, name, price, "
          "quantity, tax_rate, position) VALUES ('B12345678','laundry','Centro','t1'," + std::to_string(b.item_id) +
          ",'B',100,1,21,1)");
  // Ten above B's id, so no item has it and it sorts after B.
  const auto missing = std::to_string(b.item_id + 10), used = std::to_string(b.item_id);
  // The missing id is sent first, but ids are checked in ascending order. If B is 2, the ids are 2
  // and 12: 2 is on a ticket, so the conflict is reported before 12 is found missing.
  expect_error(del("{\"item_ids\":[" + missing + "," + used + "]}"), "CONFLICT", "item is used by an open order");
  db.exec("DELETE FROM open_order_items");
  // With the ticket line gone, B passes and the missing id is reported. B itself is not deleted,
  // as the later delete still counts two items.
  expect_error(del("{\"item_ids\":[" + missing + "," + used + "]}"), "ITEM_NOT_FOUND", "item does not exist");
  db.exec("INSERT INTO price_lists (price_list_id, tax_id, store_type, location_name, name) VALUES "
          "(1,'B12345678','laundry','Centro','L')");
  // Gives item A a price in a list, next to its translation, so that the delete has dependent rows
  // to remove.
  db.exec("INSERT INTO price_list_prices VALUES ('B12345678','laundry','Centro',1," + std::to_string(a.item_id) + ",5)");
  auto done = del("{\"item_ids\":[" + std::to_string(a.item_id) + "," + used + "]}");
  ASSERT_TRUE(done.ok()) << app_error_display(done.error());
  EXPECT_EQ(done->deleted_count, 2u);
  // Three counts joined as text: items, list prices and translations must each be 0.
  EXPECT_EQ(db.one("SELECT count(*) FROM items") + db.one("SELECT count(*) FROM price_list_prices") +
                db.one("SELECT count(*) FROM catalog_translations"),
            "000");
}

}  // namespace
}  // namespace velmora::catalog

/*
 * Runs the price list and sale line functions against a fixture database and checks the payloads,
 * the stored rows and the exact error texts. The price list tests build on a fixture that already
 * owns one saved list, then send cell edits as JSON so that decoding is covered too. One test
 * follows a list price into the order entry catalog and back out when the list is deleted. The
 * sale line tests cover attribute selections, first with options written in place and then with
 * options loaded from bound groups. Stored prices are integer cents, while payloads carry decimal
 * text.
 */
#include "catalog/price_lists.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "catalog/catalog_test_support.hpp"
#include "catalog/order_entry.hpp"

namespace velmora::catalog {
namespace {

using testing::body;
using testing::CatalogFixture;
using test_support::expect_error;

// Starts from two items at Centro, one at Norte, and one empty price list at Centro whose id is
// kept in `list`. Tests that count lists or take `front()` rely on that single list being there.
struct PriceFixture : CatalogFixture {
  std::int64_t list = 0;
  PriceFixture() {
    // Prices are cents, so 1000 reads back as "10.00". Item 3 sits at Norte so that a Centro edit
    // can be shown not to find it, and item 2 has the lower display_order so that sorting by id
    // would be noticed.
    exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, price, display_order) VALUES "
         "(1,'B12345678','laundry','Centro','Camisa',1000,2),(2,'B12345678','laundry','Centro','Abrigo',2000,1),"
         "(3,'B12345678','laundry','Norte','Otra',100,1)");
    // The blanks around the name are deliberate: a later check expects plain "Verano", which
    // proves the save trims it.
    auto saved = save_price_list(ctx(), body<PriceListBody>(R"({"name":" Verano "})"));
    // Throws because GoogleTest's fatal ASSERT macros return from the function and so cannot be
    // used in a constructor.
    if (!saved || saved->size() != 1) throw std::runtime_error("no list");
    list = saved->front().price_list_id;
  }
  // Takes the JSON array of cells and wraps it in the request object, so each test writes only the
  // cells.
  Result<std::vector<PriceListPayload>> cells(const std::string& json) {
    return set_price_list_cells(ctx(), body<PriceListsSetPricesInput>("{\"cells\":" + json + "}"));
  }
  // Adds the fixture's list id to the given members. A cell written without this helper and
  // without `price_list_id` addresses the item's base price instead.
  std::string cell(const std::string& members) {
    return "{\"price_list_id\":" + std::to_string(list) + "," + members + "}";
  }
};

TEST(PriceLists, CellsApplyAgainstWhatTheEditorSaw) {
  PriceFixture db;
  // No `from` means the editor saw an empty cell, which matches the new list. The price "3.5"
  // comes back in canonical form as "3.50".
  auto r = db.cells("[" + db.cell(R"("item_id":1,"price":"3.5")") + "]");
  ASSERT_TRUE(r.ok()) << app_error_display(r.error());
  ASSERT_EQ(r->front().prices.size(), 1u);
  EXPECT_EQ(r->front().prices.front().price, "3.50");
  EXPECT_EQ(r->front().name, "Verano");
  // Sent again: equal, nothing changes.
  ASSERT_TRUE(db.cells("[" + db.cell(R"("item_id":1,"price":"3.5")") + "]").ok());
  // Stale `from`: conflict.
  expect_error(db.cells("[" + db.cell(R"("item_id":1,"from":"3.80","price":"4")") + "]"),
               "CONFLICT", "price list cell was changed elsewhere");
  // A price that is gone while the editor saw one.
  expect_error(db.cells("[" + db.cell(R"("item_id":2,"from":"1","price":"4")") + "]"), "CONFLICT",
               "price list cell was changed elsewhere");
  // Clearing a cell someone already cleared changes nothing.
  ASSERT_TRUE(db.cells("[" + db.cell(R"("item_id":2,"from":"3.50")") + "]").ok());
  // A `from` without a `price` clears the cell. It succeeds because 3.50 is still the stored
  // price; the refused edits above left it alone.
  auto cleared = db.cells("[" + db.cell(R"("item_id":1,"from":"3.50")") + "]");
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->front().prices.empty());
  // One batch changes both the base price and the list price of item 2. The base `from` of 20.00
  // matches the stored 2000, and 2.345 rounds to 235 cents.
  auto base = db.cells(R"([{"item_id":2,"from":"20.00","price":"2.345"},)" + db.cell(R"("item_id":2,"price":"1")") + "]");
  ASSERT_TRUE(base.ok()) << app_error_display(base.error());
  EXPECT_EQ(db.one("SELECT price FROM items WHERE item_id = 2"), "235");
  // The base price is 235 by now, so an editor still holding 20.00 is refused; the wanted 900 is
  // not the stored price either, so the edit cannot pass as a repeat.
  expect_error(db.cells(R"([{"item_id":2,"from":"20.00","price":"9"}])"), "CONFLICT", "base price was changed elsewhere");
  EXPECT_TRUE(db.cells("[]").ok());
}

TEST(PriceLists, CellRefusals) {
  PriceFixture db;
  // One refused batch with the error code and message it must produce.
  struct Case {
    std::string json;
    const char* code;
    const char* message;
  };
  // The first batch names the same list and item twice, which is refused even though each cell
  // would pass alone. The last one uses an item that exists, but at Norte, so for Centro it counts
  // as missing.
  const Case cases[] = {
      {"[" + db.cell(R"("item_id":1,"price":"1")") + "," + db.cell(R"("item_id":1,"price":"2")") + "]",
       "INVALID_INPUT", "price list cell is duplicated"},
      {R"([{"item_id":1,"from":"x","price":"1"}])", "INVALID_INPUT", "price must be a finite number"},
      {R"([{"item_id":1,"price":"-1"}])", "INVALID_INPUT", "price must be non-negative"},
      {R"([{"item_id":1,"price":"1"}])", "INVALID_INPUT", "a base price needs the price it replaces"},
      {R"([{"price_list_id":999,"item_id":1,"price":"1"}])", "NOT_FOUND", "price list does not exist"},
      {"[" + db.cell(R"("item_id":3,"price":"1")") + "]", "NOT_FOUND", "item does not exist"},
  };
  for (const auto& c : cases) expect_error(db.cells(c.json), c.code, c.message);
  // Base column and a list column of one item are different cells.
  EXPECT_TRUE(db.cells(R"([{"item_id":1,"from":"10","price":"10"},)" + db.cell(R"("item_id":1,"price":"2")") + "]").ok());
  expect_error(save_price_list(db.ctx(), body<PriceListBody>(R"({"name":" "})")), "INVALID_INPUT",
               "price list name is required");
}

TEST(PriceLists, CurrentListPricesTheOrderEntryCatalog) {
  PriceFixture db;
  // Both cn and en names are stored, yet the order entry catalog is expected to carry just the cn
  // one.
  db.exec("INSERT INTO catalog_translations VALUES ('B12345678','laundry','Centro','item','1','cn','衬衫'),"
          "('B12345678','laundry','Centro','item','1','en','Shirt')");
  // Item 1 gets a list price and item 2 does not, so the later checks can tell a list price from
  // the fallback to the base price.
  ASSERT_TRUE(db.cells("[" + db.cell(R"("item_id":1,"price":"7")") + "]").ok());
  // The list is not current yet, so its 7.00 must not show: item 1 still costs 10.00.
  auto base = load_order_entry_catalog(db.ctx());
  ASSERT_TRUE(base.ok()) << app_error_display(base.error());
  ASSERT_EQ(base->items.size(), 2u);
  EXPECT_EQ(base->items[0].item_id, 2);  // display order
  EXPECT_EQ(base->items[1].price, "10.00");
  ASSERT_EQ(base->items[1].translations.size(), 1u);
  EXPECT_EQ(base->items[1].translations[0].language, CustomerLanguage::Cn);

  // The id is real but belongs to Centro, so the Norte context must not be able to select it.
  expect_error(set_current_price_list(*db.norte, {db.list}), "NOT_FOUND", "price list does not exist");
  auto current = set_current_price_list(db.ctx(), {db.list});
  ASSERT_TRUE(current.ok());
  EXPECT_TRUE(current->front().is_current);
  // With the list current, item 1 takes its 7.00, while item 2, having no cell in the list, keeps
  // its base price of 20.00.
  auto priced = load_order_entry_catalog(db.ctx());
  EXPECT_EQ(priced->items[1].price, "7.00");
  EXPECT_EQ(priced->items[0].price, "20.00");

  // A second list may share the name "Verano". Deleting it must leave the current list setting
  // alone, since that still points to the first list.
  auto other = save_price_list(db.ctx(), body<PriceListBody>(R"({"name":"Verano"})"));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(delete_price_list(db.ctx(), {other->back().price_list_id}).ok());
  EXPECT_EQ(db.one("SELECT value FROM store_settings WHERE key = 'active_price_list_id' AND location_name = 'Centro'"),
            std::to_string(db.list));
  // Deleting the current list must also release the setting, after which item 1 falls back to
  // 10.00.
  auto gone = delete_price_list(db.ctx(), {db.list});
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->empty());
  EXPECT_EQ(db.one("SELECT value FROM store_settings WHERE key = 'active_price_list_id' AND location_name = 'Centro'"), "");
  EXPECT_EQ(load_order_entry_catalog(db.ctx())->items[1].price, "10.00");
  // The leading blank makes the stored id malformed. Reading the lists must then fail rather than
  // trim the value or act as if no list were current.
  db.exec("UPDATE store_settings SET value = ' 7' WHERE key = 'active_price_list_id'");
  expect_error(list_price_lists(db.ctx()), "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
}

TEST(SaleLines, SelectionsAreCheckedAgainstTheItemsGroups) {
  // Acabado is required and takes one option; Extras is optional and takes several.
  const std::vector<SelectableOption> options = {
      {"Acabado", "Mate", "1.50", true, AttributeSelectionMode::Single},
      {"Acabado", "Brillo", "2.00", true, AttributeSelectionMode::Single},
      {"Extras", "Perfume", "0.50", false, AttributeSelectionMode::Multiple},
      {"Extras", "Plancha", "1.00", false, AttributeSelectionMode::Multiple},
  };
  using In = CheckoutSelectedAttributeInput;
  struct Case {
    std::vector<In> selected;
    const char* message;  // empty: accepted
  };
  // The Color row also lacks the required Acabado, so it fixes the order of checks: an unbound
  // group is reported before a missing required one.
  const Case cases[] = {
      {{{"Color", "Rojo", "0"}}, "selected attribute group is not bound to item"},
      {{{"Acabado", "Mate", "0"}, {"Acabado", "Brillo", "0"}}, "single selection group allows one option"},
      {{{"Acabado", "Mate", "0"}, {"Extras", "Perfume", "0"}, {"Extras", "Perfume", "0"}},
       "selected attribute option is duplicated"},
      {{{"Acabado", "Lila", "0"}}, "selected attribute option does not exist"},
      {{{"Extras", "Perfume", "0"}}, "required item attribute is not selected"},
      {{}, "required item attribute is not selected"},
      {{{"Acabado", "Mate", "9.99"}, {"Extras", "Perfume", "0"}, {"Extras", "Plancha", "0"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = validate_selected_attributes(options, c.selected);
    // An empty message has the terminating zero as its first character, so this test is false for
    // the accepted case.
    if (*c.message) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ((*r)->size(), 3u);
      // The line sent 9.99 for Mate, but the result carries 1.50: the delta comes from the option,
      // not from the input.
      EXPECT_EQ((**r)[0].price_delta, "1.50");
    }
  }
  // With just an optional group and nothing chosen, the result is a success holding no list.
  auto none = validate_selected_attributes({{"Extras", "Perfume", "0.50", false, AttributeSelectionMode::Multiple}}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // Both texts lose their outer blanks, and 1.505 rounds to 1.51.
  auto normalized = normalize_selected_attributes(std::vector<In>{{" Acabado ", " Mate", "1.505"}});
  ASSERT_TRUE(normalized.ok());
  EXPECT_EQ((**normalized)[0], (In{"Acabado", "Mate", "1.51"}));
  EXPECT_FALSE(*normalize_selected_attributes(std::vector<In>{}));
  EXPECT_EQ(normalize_selected_attributes(std::vector<In>{{" ", "x", "1"}}).error(),
            "selected attribute key and value are required");
  EXPECT_EQ(normalize_selected_attributes(std::vector<In>{{"a", "x", "y"}}).error(),
            "selected attribute price_delta must be a finite number");
}

TEST(SaleLines, SaleLineCatalogListsOptionsInBindingOrder) {
  CatalogFixture db;
  db.exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, price) VALUES "
          "(1,'B12345678','laundry','Centro','Camisa',1000)");
  // Group 3 is required but gets no options below, which sets up the last check of this test.
  db.exec("INSERT INTO attribute_groups (attribute_group_id, tax_id, store_type, location_name, group_name, "
          "selection_mode, is_required) VALUES (1,'B12345678','laundry','Centro','A','single',1),"
          "(2,'B12345678','laundry','Centro','B','multiple',0),(3,'B12345678','laundry','Centro','Empty','single',1)");
  db.exec("INSERT INTO attribute_options (tax_id, store_type, location_name, attribute_group_id, option_value, "
          "price_delta, display_order) VALUES ('B12345678','laundry','Centro',1,'x',100,2),"
          "('B12345678','laundry','Centro',1,'y',0,1),('B12345678','laundry','Centro',2,'z',50,0)");
  // The bindings put B first, then A, then Empty. Inside A, y comes before x, so the expected
  // sequence is z, y, x, which differs from both id and insertion order.
  db.exec("INSERT INTO item_attribute_groups (tax_id, store_type, location_name, item_id, attribute_group_id, "
          "display_order) VALUES ('B12345678','laundry','Centro',1,1,1),('B12345678','laundry','Centro',1,2,0),"
          "('B12345678','laundry','Centro',1,3,2)");
  // Item 5 does not exist; it is simply left out of the result rather than failing the load.
  auto catalog = load_sale_line_catalog(db.ctx(), {1, 5});
  ASSERT_TRUE(catalog.ok()) << app_error_display(catalog.error());
  EXPECT_EQ(catalog->items.size(), 1u);
  const auto& opts = catalog->options.at(1);
  ASSERT_EQ(opts.size(), 3u);
  EXPECT_EQ(opts[0].option_value, "z");
  EXPECT_EQ(opts[1].option_value, "y");
  EXPECT_EQ(opts[2].price_delta, "1.00");
  // The required group without options is never missing.
  EXPECT_TRUE(validate_selected_attributes(opts, std::vector<CheckoutSelectedAttributeInput>{{"A", "y", "0"}}).ok());
}

}  // namespace
}  // namespace velmora::catalog

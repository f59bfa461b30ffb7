/*
 * Pins the outward face of the catalog records: the exact TypeScript texts, and which JSON bodies
 * decode. One helper collects the declarations that the first test compares, the second test
 * decodes bodies straight from text, and the third covers the garment icon and unit helpers that
 * the records use. A failure in the first two usually means that clients would see a different
 * contract.
 */
#include "catalog/catalog_records.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"

namespace velmora::catalog {
namespace {

// Registers the top-level records only; nested types such as CatalogTranslationPayload, ItemUnit
// and GarmentIcon are expected to arrive through the records that use them. The "number" setting
// is what makes 64-bit ids appear as number.
json::TsCollector collect_catalog_types() {
  json::TsCollector c(json::TsConfig{"number"});
  json::ts_type<ItemsListInput>(c);
  json::ts_type<ItemCreateBody>(c);
  json::ts_type<ItemUpdateBody>(c);
  json::ts_type<ItemDeleteBody>(c);
  json::ts_type<ItemDeletePayload>(c);
  json::ts_type<ItemPayload>(c);
  json::ts_type<OrderEntryCatalogPayload>(c);
  json::ts_type<AttributeGroupBody>(c);
  json::ts_type<ManagedAttributeGroup>(c);
  json::ts_type<PriceListBody>(c);
  json::ts_type<PriceListsSetPricesInput>(c);
  json::ts_type<PriceListPayload>(c);
  return c;
}

TEST(CatalogContract, DeclarationTexts) {
  auto c = collect_catalog_types();
  // Checked first and fatally, since the text comparisons mean little if two types claimed one
  // name. The at() calls below throw if a declaration was not collected.
  ASSERT_FALSE(c.conflict());
  const auto& d = c.declarations();
  EXPECT_EQ(d.at("ItemsListInput"), "type ItemsListInput = Record<symbol, never>;");
  EXPECT_EQ(d.at("ItemDeleteBody"), "type ItemDeleteBody = { item_ids: Array<number>, };");
  EXPECT_EQ(d.at("CatalogTranslationPayload"),
            "type CatalogTranslationPayload = { language: CustomerLanguage, name: string, };");
  EXPECT_EQ(d.at("AttributeSelectionMode"), R"(type AttributeSelectionMode = "single" | "multiple";)");
  EXPECT_EQ(d.at("ItemUnit"), R"(type ItemUnit = "piece" | "kg" | "m2";)");
  const auto& update = d.at("ItemUpdateBody");
  // One "| null" for each level of optional, after a key marked with "?".
  EXPECT_NE(update.find("icon?: GarmentIcon | null | null,"), std::string::npos);
  EXPECT_NE(update.find("category_id?: string | null | null,"), std::string::npos);
  // Covers a doc text in place: the comment stands on lines of its own between two members.
  EXPECT_NE(d.at("ItemCreateBody").find(
                "short_code?: string | null, attribute_group_ids?: Array<number> | null, \n/**\n * Omitted, the garment "
                "is priced per piece.\n */\nunit?: ItemUnit | null,"),
            std::string::npos);
  EXPECT_NE(d.at("ItemPayload").find("icon: GarmentIcon | null, created_at"), std::string::npos);
  EXPECT_NE(d.at("AttributeGroupBody").find("selection_mode: AttributeSelectionMode,"), std::string::npos);
  // PriceListBody is found under its contract name.
  EXPECT_TRUE(d.count("PriceListsSaveInput"));
  const auto& icons = d.at("GarmentIcon");
  EXPECT_EQ(icons.rfind(R"(type GarmentIcon = "shirt" | "blouse" | )", 0), 0u);
  EXPECT_NE(icons.find(R"("dry_cleaning" | "stain_removal";)"), std::string::npos);
  // 78 separators mean 79 icon names, which agrees with the last name, "stain_removal", having the
  // value 78 when counted from zero.
  EXPECT_EQ(std::count(icons.begin(), icons.end(), '|'), 78);
}

TEST(CatalogContract, BodiesDecodeStrictly) {
  // Three states of the clearable members.
  auto update = json::decode_request_body<ItemUpdateBody>(R"({"item_id":1,"icon":null,"short_code":"A"})");
  ASSERT_TRUE(update.ok());
  // The outer level says that the key was sent, the inner one that it was null.
  EXPECT_TRUE(update->icon.has_value());
  EXPECT_FALSE(update->icon->has_value());
  // The key was absent, so even the outer level is empty.
  EXPECT_FALSE(update->category_id.has_value());
  EXPECT_EQ(**update->short_code, "A");
  // Free-text selection modes decode; money given as a number does not.
  EXPECT_TRUE(json::decode_request_body<AttributeGroupBody>(
                  R"({"group_name":"a","is_required":true,"selection_mode":"Single","group_order":1,"options":[]})")
                  .ok());
  // Fails because of the bare 12.5; the same amount in quotes would be text.
  EXPECT_FALSE(json::decode_request_body<PriceListsSetPricesInput>(R"({"cells":[{"item_id":1,"price":12.5}]})").ok());
  EXPECT_FALSE(json::decode_request_body<ItemDeleteBody>(R"({"item_ids":[1],"x":1})").ok());
  // Bodies may be arrays read by position, which makes the order of each member list part of the
  // format.
  EXPECT_TRUE(json::decode_request_body<OrderEntryCatalogQuery>("[]").ok());
  EXPECT_TRUE(json::decode_request_body<PriceListBody>(R"([null,"L"])").ok());
}

TEST(GarmentIcons, KeysAndUnits) {
  EXPECT_EQ(garment_icon_from_name("stain_removal"), GarmentIcon{78});
  EXPECT_EQ(garment_icon_from_name("wash_kg"), GarmentIcon{74});
  // Names must match exactly: neither a capital nor a trailing blank is forgiven.
  EXPECT_FALSE(garment_icon_from_name("Shirt"));
  EXPECT_FALSE(garment_icon_from_name("shirt "));
  // A null column is a valid "no icon", whereas a present but empty text is an error.
  EXPECT_FALSE(decode_garment_icon_column(std::nullopt)->has_value());
  auto bad = decode_garment_icon_column(std::string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail, "garment icon is invalid: ");
  EXPECT_EQ(decode_item_unit_column("ton").error().detail, "unit is invalid: ton");
  // The result is in hundredths of a piece: 3.75 kg counts as one piece, 100, while 2.00 pieces
  // give 200.
  EXPECT_EQ(line_piece_count(ItemUnit::Kg, "3.75"), 100);
  EXPECT_EQ(line_piece_count(ItemUnit::Piece, "2.00"), 200);
  EXPECT_EQ(append_unit_label(ItemUnit::Kg, "Edredón"), "Edredón (kg)");
  EXPECT_EQ(append_unit_label(ItemUnit::M2, "Edredón"), "Edredón (m²)");
  EXPECT_EQ(append_unit_label(ItemUnit::Piece, "Edredón"), "Edredón");
  EXPECT_EQ(append_unit_suffix(ItemUnit::M2, "1.20"), "1.20 m²");
}

}  // namespace
}  // namespace velmora::catalog

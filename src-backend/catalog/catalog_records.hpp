/*
 * Gives the catalog messages plain structs and, beside each, a member list from which the JSON
 * codec and the TypeScript declaration are made. A request body is decoded into one record and a
 * reply is encoded from another; larger records nest smaller ones, so items carry attribute groups
 * and these carry options. Overloads of velmora_json_record_meta, chosen by the record's pointer
 * type alone, add optional keys and doc texts to the contract. Member order matters, because a
 * body may also be sent as a JSON array read by position.
 */
#pragma once

// Request and reply records of the catalog actions, described once for
// decoding, encoding and the client contract. Money and tax rates travel as
// decimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "catalog/garment_icons.hpp"
#include "preferences/enumerations.hpp"

namespace velmora::catalog {

using preferences::CustomerLanguage;

// Replies hold this enum, while AttributeGroupBody takes SelectionModeText instead. The contract
// shows it as the union "single" | "multiple", in lower case.
enum class AttributeSelectionMode { Single, Multiple };
VELMORA_JSON_ENUM(AttributeSelectionMode, (Single, "single"), (Multiple, "multiple"))

// A selection mode as sent: free text, refused by the handler when it is not
// one of the modes; declared as AttributeSelectionMode in the contract.
struct SelectionModeText {
  // Kept exactly as sent: "Single" with a capital decodes, although the contract offers only the
  // lower-case texts. Code that reads it has to check it first.
  std::string text;
};

struct CatalogTranslationPayload {
  // The codecs know only the members named in the record's list below, so a new member must be
  // added in both places to travel.
  CustomerLanguage language = CustomerLanguage::Es;
  std::string name;
  friend bool operator==(const CatalogTranslationPayload&, const CatalogTranslationPayload&) = default;
};
VELMORA_JSON_RECORD(CatalogTranslationPayload, (), (language, name))

// ---- items ---------------------------------------------------------------

struct ItemsListInput {};
// A record without members is declared as Record<symbol, never>, so a typed client cannot put a
// key in it.
VELMORA_JSON_RECORD_NAMED(ItemsListInput, "Input", "ItemsListInput", (), ())

struct ItemCreateBody {
  std::string name;
  // Text, as the other amounts here: the decoder refuses a JSON number such as 12.5, so no price
  // passes through binary floating point.
  std::string price;
  std::optional<std::string> tax_rate;
  // Category ids are text, unlike the 64-bit whole numbers that identify items, groups, options
  // and price lists.
  std::optional<std::string> category_id;
  std::optional<std::string> short_code;
  std::optional<std::vector<std::int64_t>> attribute_group_ids;
  // Stays none when omitted: the record does not fill in the per-piece default that the contract
  // promises, so the code that uses it must.
  std::optional<ItemUnit> unit;
  std::optional<GarmentIcon> icon;
  std::optional<std::vector<CatalogTranslationPayload>> translations;
};
VELMORA_JSON_RECORD(ItemCreateBody, (),
                    (name, price, tax_rate, category_id, short_code, attribute_group_ids, unit, icon, translations))
inline json::RecordMeta velmora_json_record_meta(const ItemCreateBody*) {
  // An entry with ts_optional puts "?" on the key, so a client may leave it out. std::optional
  // alone only adds "| null" and the key stays required, as with icon in ItemPayload. The doc
  // texts start with a space because they are placed right after the "*" of a comment line. The
  // array is static so that it outlives the call and the returned value may refer to it.
  static constexpr json::MemberMeta m[] = {
      {.member = "tax_rate", .ts_optional = true},
      {.member = "category_id", .ts_optional = true},
      {.member = "short_code", .ts_optional = true},
      {.member = "attribute_group_ids", .ts_optional = true},
      {.member = "unit", .ts_optional = true, .doc = " Omitted, the garment is priced per piece."},
      {.member = "icon", .ts_optional = true, .doc = " Omitted, the garment has no icon."},
      {.member = "translations", .ts_optional = true}};
  return {.members = m};
}

// A partial change: item_id picks the item, and every other member is optional so that none can
// mean "leave as it is". Members that can also be cleared have two levels of optional, because a
// single level has only one empty state.
struct ItemUpdateBody {
  std::int64_t item_id = 0;
  std::optional<std::string> name;
  std::optional<std::string> price;
  // Lets a stale edit be noticed: if the editor showed "10.00" and the stored price is now
  // "11.00", the two differ. The type itself does not tie this member to price, so the pairing is
  // a rule for the code that reads the record.
  std::optional<std::string> price_from;
  std::optional<std::string> tax_rate;
  std::optional<std::optional<std::string>> category_id;  // absent, null (clear) or a value
  // Test the outer level before the inner one. For {"item_id":1,"short_code":"A"} category_id has
  // no outer value, while short_code has both levels set; after a null the outer level is set and
  // the inner one is empty.
  std::optional<std::optional<std::string>> short_code;
  // One level only, so "not given" is the single empty state; an empty list is a given value and
  // differs from it.
  std::optional<std::vector<std::int64_t>> attribute_group_ids;
  std::optional<ItemUnit> unit;
  std::optional<std::optional<GarmentIcon>> icon;
  // An empty list is not the same as omission: as the given names are the whole set, it stands for
  // no names in other languages.
  std::optional<std::vector<CatalogTranslationPayload>> translations;
};
VELMORA_JSON_RECORD(ItemUpdateBody, (),
                    (item_id, name, price, price_from, tax_rate, category_id, short_code, attribute_group_ids, unit,
                     icon, translations))
inline json::RecordMeta velmora_json_record_meta(const ItemUpdateBody*) {
  // The two-level members appear in the contract as "| null | null", one for each optional. This
  // is harmless to TypeScript and the tests expect it.
  static constexpr json::MemberMeta m[] = {
      {.member = "name", .ts_optional = true},
      {.member = "price", .ts_optional = true},
      {.member = "price_from",
       .ts_optional = true,
       .doc = " The base price the editor showed when it was opened: given with `price`, never without it."},
      {.member = "tax_rate", .ts_optional = true},
      {.member = "category_id", .ts_optional = true},
      {.member = "short_code", .ts_optional = true},
      {.member = "attribute_group_ids", .ts_optional = true},
      {.member = "unit", .ts_optional = true},
      {.member = "icon", .ts_optional = true, .doc = " Omitted, the icon stays; null clears it."},
      {.member = "translations",
       .ts_optional = true,
       .doc = " Omitted, the names in other languages stay; given, they are the whole set."}};
  return {.members = m};
}

struct ItemDeleteBody {
  // The type allows an empty list and repeated ids. An unknown key next to it is refused:
  // {"item_ids":[1],"x":1} does not decode.
  std::vector<std::int64_t> item_ids;
};
VELMORA_JSON_RECORD(ItemDeleteBody, (), (item_ids))

struct ItemDeletePayload {
  // A count without ids, so a client can compare it with the number it sent but cannot tell which
  // items were removed.
  std::uint64_t deleted_count = 0;
};
VELMORA_JSON_RECORD(ItemDeletePayload, (), (deleted_count))

// ---- attribute groups as items carry them --------------------------------

struct AttributeOptionPayload {
  std::int64_t attribute_option_id = 0;
  std::string option_value;
  // Decimal text, like the item price it adjusts.
  std::string price_delta;
  bool is_default = false;
  std::int64_t display_order = 0;
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string created_at;
  std::string updated_at;
  // Compares every member, timestamps included, and amounts as text: "1.0" and "1.00" are
  // different here.
  friend bool operator==(const AttributeOptionPayload&, const AttributeOptionPayload&) = default;
};
VELMORA_JSON_RECORD(AttributeOptionPayload, (),
                    (attribute_option_id, option_value, price_delta, is_default, display_order, tax_id, store_type,
                     location_name, created_at, updated_at))

struct AttributeGroupPayload {
  std::int64_t attribute_group_id = 0;
  std::string group_name;
  bool is_required = false;
  // An enum rather than free text, so a reply can carry only the declared modes.
  AttributeSelectionMode selection_mode = AttributeSelectionMode::Single;
  std::int64_t group_order = 0;
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string created_at;
  std::string updated_at;
  std::vector<AttributeOptionPayload> options;
  // Includes the options in their order, so two groups with the same options in a different
  // sequence are unequal.
  friend bool operator==(const AttributeGroupPayload&, const AttributeGroupPayload&) = default;
};
VELMORA_JSON_RECORD(AttributeGroupPayload, (),
                    (attribute_group_id, group_name, is_required, selection_mode, group_order, tax_id, store_type,
                     location_name, created_at, updated_at, options))

struct ItemPayload {
  // These three columns appear on the item and again on each nested group and option.
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::int64_t item_id = 0;
  std::int64_t display_order = 0;
  std::optional<std::string> category_id;
  std::string name;
  std::optional<std::string> short_code;
  std::string price;
  std::string tax_rate;
  ItemUnit unit = ItemUnit::Piece;
  // No metadata entry makes this key optional, so the contract reads "icon: GarmentIcon | null"
  // and a client can rely on the key being declared.
  std::optional<GarmentIcon> icon;
  std::string created_at;
  std::string updated_at;
  std::vector<AttributeGroupPayload> attribute_groups;
  std::vector<CatalogTranslationPayload> translations;
};
VELMORA_JSON_RECORD(ItemPayload, (),
                    (tax_id, store_type, location_name, item_id, display_order, category_id, name, short_code, price,
                     tax_rate, unit, icon, created_at, updated_at, attribute_groups, translations))
inline json::RecordMeta velmora_json_record_meta(const ItemPayload*) {
  // Only members that need more than the default declaration are listed; the others are still
  // declared from the record's own list.
  static constexpr json::MemberMeta m[] = {
      {.member = "translations", .doc = " The names in other languages the reader asked for."}};
  return {.members = m};
}

// ---- order entry ---------------------------------------------------------

struct OrderEntryCatalogQuery {};
// With no members to place, an empty JSON array is accepted as this query too.
VELMORA_JSON_RECORD(OrderEntryCatalogQuery, (), ())

struct OrderEntryItemPayload {
  // The members are those of ItemPayload without the three owner columns and the timestamps. The
  // nested groups are the full AttributeGroupPayload and still carry both.
  std::int64_t item_id = 0;
  std::int64_t display_order = 0;
  std::optional<std::string> category_id;
  std::string name;
  std::optional<std::string> short_code;
  // Already resolved to the price in force, so the record does not show whether it came from a
  // list or from the item itself.
  std::string price;
  std::string tax_rate;
  ItemUnit unit = ItemUnit::Piece;
  std::optional<GarmentIcon> icon;
  std::vector<AttributeGroupPayload> attribute_groups;
  std::vector<CatalogTranslationPayload> translations;
};
VELMORA_JSON_RECORD(OrderEntryItemPayload, (),
                    (item_id, display_order, category_id, name, short_code, price, tax_rate, unit, icon,
                     attribute_groups, translations))
inline json::RecordMeta velmora_json_record_meta(const OrderEntryItemPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "price", .doc = " The price of the store's current price list, or the base price."},
      {.member = "translations", .doc = " The Chinese name, the only other name the staff screens show."}};
  return {.members = m};
}

// ---- categories ----------------------------------------------------------

struct CategoryPayload {
  // The text that items refer to in their own category_id.
  std::string category_id;
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string name;
  std::int64_t display_order = 0;
  std::string created_at;
  std::string updated_at;
  std::vector<CatalogTranslationPayload> translations;
};
VELMORA_JSON_RECORD(CategoryPayload, (),
                    (category_id, tax_id, store_type, location_name, name, display_order, created_at, updated_at,
                     translations))

struct OrderEntryCatalogPayload {
  // Two flat lists, joined by category_id. An item may have none, so a client that walks only the
  // categories would miss it.
  std::vector<CategoryPayload> categories;
  std::vector<OrderEntryItemPayload> items;
};
VELMORA_JSON_RECORD(OrderEntryCatalogPayload, (), (categories, items))

struct CategoriesListInput {};
VELMORA_JSON_RECORD_NAMED(CategoriesListInput, "Input", "CategoriesListInput", (), ())

struct CategorySaveBody {
  std::optional<std::string> category_id;
  std::string name;
  std::int64_t display_order = 0;
  // None keeps the stored names; an empty list is a complete set without names.
  std::optional<std::vector<CatalogTranslationPayload>> translations;
};
VELMORA_JSON_RECORD(CategorySaveBody, (), (category_id, name, display_order, translations))
inline json::RecordMeta velmora_json_record_meta(const CategorySaveBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "category_id", .ts_optional = true},
      {.member = "translations",
       .ts_optional = true,
       .doc = " Omitted, the names in other languages stay; given, they are the whole set."}};
  return {.members = m};
}

// Names one category per call, while ItemDeleteBody takes a list of ids.
struct CategoryDeleteQuery {
  std::string category_id;
};
VELMORA_JSON_RECORD(CategoryDeleteQuery, (), (category_id))

struct CategoriesDeleteOutput {
  // False by default, so a reply that was not filled in does not report a deletion.
  bool deleted = false;
  std::string message;
};
VELMORA_JSON_RECORD(CategoriesDeleteOutput, (), (deleted, message))

// ---- attribute groups ----------------------------------------------------

struct AttributeGroupsListInput {};
VELMORA_JSON_RECORD_NAMED(AttributeGroupsListInput, "Input", "AttributeGroupsListInput", (), ())

struct AttributeOptionInput {
  // Options are sent without an id, so a sent option can be matched to a stored one only by its
  // contents.
  std::string option_value;
  std::string price_delta;
  bool is_default = false;
  std::int64_t display_order = 0;
};
VELMORA_JSON_RECORD(AttributeOptionInput, (), (option_value, price_delta, is_default, display_order))

struct AttributeGroupBody {
  std::optional<std::int64_t> attribute_group_id;
  // None and an empty list are different values: the first says nothing about the items, the
  // second names a set with no items.
  std::optional<std::vector<std::int64_t>> item_ids;
  std::string group_name;
  bool is_required = false;
  // Must be turned into AttributeSelectionMode before it can go into ManagedAttributeGroup or
  // AttributeGroupPayload, which hold the enum.
  SelectionModeText selection_mode;
  std::int64_t group_order = 0;
  std::vector<AttributeOptionInput> options;
};
VELMORA_JSON_RECORD(AttributeGroupBody, (),
                    (attribute_group_id, item_ids, group_name, is_required, selection_mode, group_order, options))
inline json::RecordMeta velmora_json_record_meta(const AttributeGroupBody*) {
  // selection_mode needs no entry here: its declared type comes from the codec of
  // SelectionModeText at the end.
  static constexpr json::MemberMeta m[] = {{.member = "attribute_group_id", .ts_optional = true},
                                           {.member = "item_ids", .ts_optional = true}};
  return {.members = m};
}

struct AttributeGroupsDeleteInput {
  std::int64_t attribute_group_id = 0;
};
VELMORA_JSON_RECORD_NAMED(AttributeGroupsDeleteInput, "Input", "AttributeGroupsDeleteInput", (),
                          (attribute_group_id))

struct AttributeGroupsDeleteOutput {
  bool deleted = false;
};
VELMORA_JSON_RECORD(AttributeGroupsDeleteOutput, (), (deleted))

struct ManagedAttributeOption {
  // The members of AttributeOptionPayload without the owner columns and timestamps.
  std::int64_t attribute_option_id = 0;
  std::string option_value;
  std::string price_delta;
  bool is_default = false;
  std::int64_t display_order = 0;
  friend bool operator==(const ManagedAttributeOption&, const ManagedAttributeOption&) = default;
};
VELMORA_JSON_RECORD(ManagedAttributeOption, (),
                    (attribute_option_id, option_value, price_delta, is_default, display_order))

struct ManagedAttributeGroup {
  std::int64_t attribute_group_id = 0;
  std::string group_name;
  bool is_required = false;
  AttributeSelectionMode selection_mode = AttributeSelectionMode::Single;
  std::int64_t group_order = 0;
  // Options can be compared with ==, but the group itself declares no comparison.
  std::vector<ManagedAttributeOption> options;
};
VELMORA_JSON_RECORD(ManagedAttributeGroup, (),
                    (attribute_group_id, group_name, is_required, selection_mode, group_order, options))

// ---- price lists ---------------------------------------------------------

struct PriceListsListInput {};
VELMORA_JSON_RECORD_NAMED(PriceListsListInput, "Input", "PriceListsListInput", (), ())

struct PriceListBody {
  std::optional<std::int64_t> price_list_id;
  std::string name;
};
// Clients see this record as PriceListsSaveInput, not under its C++ name. The order of the list is
// also the order of an array body: [null,"L"] gives no price_list_id and the name "L", so swapping
// the two members would change how such a body is read.
VELMORA_JSON_RECORD_NAMED(PriceListBody, "PriceListBody", "PriceListsSaveInput", (), (price_list_id, name))
inline json::RecordMeta velmora_json_record_meta(const PriceListBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "price_list_id", .ts_optional = true}};
  return {.members = m};
}

// One cell of a grid of items by price lists, with the base prices as the column that has no list
// id. For example, {"item_id":1,"from":"10.00","price":"12.00"} asks to change the base price of
// item 1 from 10.00 to 12.00; with a price_list_id it would address that list's cell.
struct PriceListCell {
  std::optional<std::int64_t> price_list_id;
  std::int64_t item_id = 0;
  std::optional<std::string> from;
  std::optional<std::string> price;
};
VELMORA_JSON_RECORD(PriceListCell, (), (price_list_id, item_id, from, price))
inline json::RecordMeta velmora_json_record_meta(const PriceListCell*) {
  // All three keys are optional in the contract because one record serves both kinds of cell. That
  // a base price needs both amounts is said only in the doc texts; the types do not express it.
  static constexpr json::MemberMeta m[] = {
      {.member = "price_list_id", .ts_optional = true, .doc = " None is the base price column."},
      {.member = "from",
       .ts_optional = true,
       .doc = " The value seen before the change: none for a list cell without a price; required for a base price."},
      {.member = "price",
       .ts_optional = true,
       .doc = " None clears a list cell back to the base price; required for a base price."}};
  return {.members = m};
}

struct PriceListsSetPricesInput {
  // Nothing in the type rules out two cells for the same list and item.
  std::vector<PriceListCell> cells;
};
VELMORA_JSON_RECORD_NAMED(PriceListsSetPricesInput, "Input", "PriceListsSetPricesInput", (), (cells))

struct PriceListsSetCurrentInput {
  // One level of optional is enough, since having no list is itself a choice: the base prices.
  std::optional<std::int64_t> price_list_id;
};
VELMORA_JSON_RECORD_NAMED(PriceListsSetCurrentInput, "Input", "PriceListsSetCurrentInput", (), (price_list_id))
inline json::RecordMeta velmora_json_record_meta(const PriceListsSetCurrentInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "price_list_id", .ts_optional = true, .doc = " None switches the store back to the base prices."}};
  return {.members = m};
}

// The id is not optional here, unlike in PriceListsSetCurrentInput: the base prices are not a list
// that could be deleted.
struct PriceListsDeleteInput {
  std::int64_t price_list_id = 0;
};
VELMORA_JSON_RECORD_NAMED(PriceListsDeleteInput, "Input", "PriceListsDeleteInput", (), (price_list_id))

struct PriceListPriceEntry {
  std::int64_t item_id = 0;
  std::string price;
  friend bool operator==(const PriceListPriceEntry&, const PriceListPriceEntry&) = default;
};
VELMORA_JSON_RECORD(PriceListPriceEntry, (), (item_id, price))

struct PriceListPayload {
  std::int64_t price_list_id = 0;
  std::string name;
  bool is_current = false;
  // An entry's price is not optional, so an item without a price of its own in this list can only
  // be shown by having no entry.
  std::vector<PriceListPriceEntry> prices;
};
VELMORA_JSON_RECORD(PriceListPayload, (), (price_list_id, name, is_current, prices))
inline json::RecordMeta velmora_json_record_meta(const PriceListPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "is_current", .doc = " The list whose prices the whole store is using."}};
  return {.members = m};
}

// ---- sale lines ----------------------------------------------------------

struct CheckoutSelectedAttributeInput {
  std::string attribute_key;
  std::string attribute_value;
  std::string price_delta;
  // Compares the amounts as text, so "0.5" and "0.50" count as different choices.
  friend bool operator==(const CheckoutSelectedAttributeInput&, const CheckoutSelectedAttributeInput&) = default;
};
VELMORA_JSON_RECORD(CheckoutSelectedAttributeInput, (), (attribute_key, attribute_value, price_delta))

}  // namespace velmora::catalog

namespace velmora::json {

// Splits what is accepted from what is declared: reading and writing treat the mode as a plain
// string, while the contract borrows the enum's type. The specialisation has to be seen before
// anything instantiates this codec, so it stands ahead of the compiled codecs below,
// AttributeGroupBody among them.
template <>
struct codec<catalog::SelectionModeText> {
  static bool read(Reader& r, catalog::SelectionModeText& out) { return codec<std::string>::read(r, out.text); }
  static boost::json::value write(const catalog::SelectionModeText& v) { return boost::json::string(v.text); }
  // Passing the same collector on gives AttributeGroupBody a selection_mode of type
  // AttributeSelectionMode.
  static std::string ts(TsCollector& c) { return codec<catalog::AttributeSelectionMode>::ts(c); }
};

}  // namespace velmora::json

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::catalog::AttributeGroupBody)
VELMORA_JSON_COMPILED(velmora::catalog::AttributeGroupsDeleteInput)
VELMORA_JSON_COMPILED(velmora::catalog::AttributeGroupsDeleteOutput)
VELMORA_JSON_COMPILED(velmora::catalog::AttributeGroupsListInput)
VELMORA_JSON_COMPILED(velmora::catalog::CategoriesDeleteOutput)
VELMORA_JSON_COMPILED(velmora::catalog::CategoriesListInput)
VELMORA_JSON_COMPILED(velmora::catalog::CategoryDeleteQuery)
VELMORA_JSON_COMPILED(velmora::catalog::CategoryPayload)
VELMORA_JSON_COMPILED(velmora::catalog::CategorySaveBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemCreateBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemDeleteBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemDeletePayload)
VELMORA_JSON_COMPILED(velmora::catalog::ItemPayload)
VELMORA_JSON_COMPILED(velmora::catalog::ItemUpdateBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemsListInput)
VELMORA_JSON_COMPILED(velmora::catalog::ManagedAttributeGroup)
VELMORA_JSON_COMPILED(velmora::catalog::OrderEntryCatalogPayload)
VELMORA_JSON_COMPILED(velmora::catalog::OrderEntryCatalogQuery)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListBody)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListPayload)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListsDeleteInput)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListsListInput)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListsSetCurrentInput)
VELMORA_JSON_COMPILED(velmora::catalog::PriceListsSetPricesInput)

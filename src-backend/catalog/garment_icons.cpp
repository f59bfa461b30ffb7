/*
 * Converts garment icons and pricing units between enum values, wire texts and stored columns, and
 * formats quantities by unit. An icon's value is its index in kGarmentIconKeys, so key lookup,
 * JSON reading and the TypeScript type all draw on that one table, while unit texts come from the
 * JSON codec's entries. Unknown icon text fails as a decoding error in a request but as an
 * unavailable database in a stored column.
 */
#include "catalog/garment_icons.hpp"

#include <vector>

#include "base/money.hpp"

namespace velmora::catalog {

// The position is the enum value, from 0 for shirt to 78 for stain_removal, so inserting in the
// middle would renumber every later icon. The count in the header has to grow with the list: one
// key too many does not compile, and a count too large leaves empty keys at the end.
const std::array<std::string_view, kGarmentIconCount> kGarmentIconKeys = {
    "shirt",        "blouse",        "t_shirt",       "polo",         "sweater",       "cardigan",
    "hoodie",       "waistcoat",     "tank_top",      "trousers",     "jeans",         "shorts",
    "joggers",      "skirt",         "suit_2pc",      "suit_3pc",     "blazer",        "dress",
    "evening_dress", "jumpsuit",     "coat",          "down_jacket",  "jacket",        "trench_coat",
    "padded_vest",  "tie",           "bow_tie",       "scarf",        "gloves",        "hat",
    "cap",          "socks",         "underwear",     "bra",          "swimsuit",      "belt",
    "shoes",        "sneakers",      "boots",         "heels",        "handbag",       "backpack",
    "duvet",        "duvet_cover",   "sheet",         "blanket",      "pillow",        "pillowcase",
    "cushion",      "curtain",       "blinds",        "rug",          "tablecloth",    "towel",
    "bathrobe",     "sofa_cover",    "leather_jacket", "fur_coat",    "wedding_dress", "communion_dress",
    "kids_clothes", "kids_dress",    "baby_bodysuit", "stuffed_toy",  "work_overalls", "chef_jacket",
    "apron",        "lab_coat",      "hem",           "zipper",       "mending",       "take_in",
    "button",       "alterations",   "wash_kg",       "wash_dry",     "ironing",       "dry_cleaning",
    "stain_removal"};

// The enum names no values, so any byte can be cast to it; 79 and above give an empty key.
std::string_view garment_icon_key(GarmentIcon icon) {
  auto i = static_cast<std::size_t>(icon);
  return i < kGarmentIconKeys.size() ? kGarmentIconKeys[i] : std::string_view{};
}

std::optional<GarmentIcon> garment_icon_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kGarmentIconKeys.size(); ++i) {
    if (kGarmentIconKeys[i] == text) return static_cast<GarmentIcon>(i);
  }
  return std::nullopt;
}

std::string_view item_unit_text(ItemUnit unit) { return json::codec<ItemUnit>::text(unit); }

std::optional<ItemUnit> item_unit_from_name(std::string_view text) {
  for (const auto& [value, wire] : json::codec<ItemUnit>::info().entries) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

Result<std::optional<GarmentIcon>> decode_garment_icon_column(const std::optional<std::string>& text) {
  // NULL means the item has no icon and is a valid answer; text that matches no key is an error.
  if (!text) return std::optional<GarmentIcon>{};
  auto icon = garment_icon_from_name(*text);
  if (!icon) return db_unavailable("garment icon is invalid: " + *text);
  return icon;
}

Result<ItemUnit> decode_item_unit_column(std::string_view text) {
  auto unit = item_unit_from_name(text);
  if (!unit) return db_unavailable("unit is invalid: " + std::string(text));
  return *unit;
}

bool is_measured(ItemUnit unit) { return unit != ItemUnit::Piece; }

std::int64_t line_piece_count(ItemUnit unit, std::string_view quantity) {
  // A kg line of "2.50" counts as one piece, 100, and its quantity is not even parsed; a piece
  // line of "3" gives 300.
  if (is_measured(unit)) return 100;
  auto cents = parse_decimal_cents(quantity);
  return cents.ok() ? *cents : 0;
}

namespace {
std::string_view unit_label(ItemUnit unit) {
  switch (unit) {
    case ItemUnit::Kg: return "kg";
    case ItemUnit::M2: return "m\u00B2";
    case ItemUnit::Piece: break;
  }
  return {};
}
}  // namespace

std::string append_unit_label(ItemUnit unit, std::string_view text) {
  if (unit == ItemUnit::Piece) return std::string(text);
  return std::string(text) + " (" + std::string(unit_label(unit)) + ")";
}

std::string append_unit_suffix(ItemUnit unit, std::string_view text) {
  if (unit == ItemUnit::Piece) return std::string(text);
  return std::string(text) + " " + std::string(unit_label(unit));
}

}  // namespace velmora::catalog

namespace velmora::json {

bool codec<catalog::GarmentIcon>::read(Reader& r, catalog::GarmentIcon& out) {
  auto c = r.peek_nonblank();
  if (!c) return r.fail_peek("EOF while parsing a value");
  // Checked on the peeked character, so null or a number is reported as a wrong type before a
  // string is read.
  if (*c != '"') return r.invalid_type("a garment icon key");
  std::string s;
  if (!r.read_string(s)) return false;
  auto icon = catalog::garment_icon_from_name(s);
  if (!icon) return r.fail("unknown variant `" + s + "`, expected a garment icon key");
  out = *icon;
  return true;
}

std::string codec<catalog::GarmentIcon>::ts(TsCollector& c) {
  // The declaration is added on the first visit alone; later uses get just the name.
  if (c.first_visit(typeid(catalog::GarmentIcon))) {
    std::vector<std::string_view> keys(catalog::kGarmentIconKeys.begin(), catalog::kGarmentIconKeys.end());
    c.declare("GarmentIcon", ts_declaration("GarmentIcon", ts_string_union(keys)));
  }
  return "GarmentIcon";
}

}  // namespace velmora::json

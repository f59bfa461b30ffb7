#pragma once

// The two closed sets of an item: its garment icon and its pricing unit.
// Both travel and are stored as their wire texts; matching is exact.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora::catalog {

// 79 keys; the list only grows at its end (stored rows keep their keys).
enum class GarmentIcon : std::uint8_t {};
inline constexpr std::size_t kGarmentIconCount = 79;
extern const std::array<std::string_view, kGarmentIconCount> kGarmentIconKeys;

std::string_view garment_icon_key(GarmentIcon icon);
std::optional<GarmentIcon> garment_icon_from_name(std::string_view text);

enum class ItemUnit { Piece, Kg, M2 };
VELMORA_JSON_ENUM(ItemUnit, (Piece, "piece"), (Kg, "kg"), (M2, "m2"))

std::string_view item_unit_text(ItemUnit unit);
std::optional<ItemUnit> item_unit_from_name(std::string_view text);

// Stored texts read back; DB_RUNTIME_UNAVAILABLE "garment icon is invalid: {text}"
// and "unit is invalid: {text}".
Result<std::optional<GarmentIcon>> decode_garment_icon_column(const std::optional<std::string>& text);
Result<ItemUnit> decode_item_unit_column(std::string_view text);

// True for kg and m2 lines.
bool is_measured(ItemUnit unit);
// Pieces a line counts for, in hundredths: the quantity for piece lines
// (0 when it is no decimal text), one piece (100) for kg and m2 lines.
std::int64_t line_piece_count(ItemUnit unit, std::string_view quantity);
// "Edredón (kg)", "Edredón (m²)"; piece lines unchanged.
std::string append_unit_label(ItemUnit unit, std::string_view text);
// "2.50 kg", "1.20 m²"; piece lines unchanged.
std::string append_unit_suffix(ItemUnit unit, std::string_view text);

}  // namespace velmora::catalog

namespace velmora::json {

template <>
struct codec<catalog::GarmentIcon> {
  static bool read(Reader& r, catalog::GarmentIcon& out);
  static boost::json::value write(catalog::GarmentIcon v) {
    return boost::json::string(catalog::garment_icon_key(v));
  }
  static std::string ts(TsCollector& c);
};

}  // namespace velmora::json

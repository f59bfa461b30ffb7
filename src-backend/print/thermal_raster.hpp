#pragma once

// Painting a thermal document into a bitmap and its ESC/POS raster stream.

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "print/thermal_document.hpp"
#include "print/thermal_fonts.hpp"

// The document painted into a grey bitmap, and its ESC/POS raster stream.
namespace velmora::print {

struct ThermalRasterImage {
  std::vector<std::uint8_t> pixels;  // rows from the top; 255 white, 0 black
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

TextResult<ThermalRasterImage> paint_thermal_raster(
    const ThermalDocument& doc, const ThermalFontSettings& fonts = default_thermal_font_settings());

// ESC @, left alignment, GS v 0 bands of at most 128 rows, five feeds and
// an optional full cut.
TextResult<std::vector<std::uint8_t>> encode_escpos_raster(const ThermalRasterImage& image, bool cut);

}  // namespace velmora::print

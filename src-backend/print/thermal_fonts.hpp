#pragma once

// The font faces of the raster painter.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

// The regular and bold font faces of the raster painter, parsed once per
// process for each set of font settings.
namespace velmora::print {

struct ThermalFontFile {
  std::string path;
  unsigned face_index = 0;  // face within a collection
  bool embolden = false;    // synthetic bold when the file has no bold face
  friend auto operator<=>(const ThermalFontFile&, const ThermalFontFile&) = default;
};

struct ThermalFontSettings {
  ThermalFontFile regular;
  ThermalFontFile bold;
  friend auto operator<=>(const ThermalFontSettings&, const ThermalFontSettings&) = default;
};

// "msyh.ttc" and "msyhbd.ttc" in the Fonts folder below WINDIR where that
// variable is set; otherwise WenQuanYi Micro Hei (fonts-wqy-microhei), whose
// bold is drawn by emboldening the regular outlines.
ThermalFontSettings default_thermal_font_settings();

// Both faces, ready for drawing (opaque).
struct ThermalFonts;

// Loads the faces on first use of these settings; the result, good or bad,
// is kept for the life of the process. Thread-safe.
TextResult<std::shared_ptr<ThermalFonts>> load_thermal_fonts(const ThermalFontSettings& settings);

// A grey image to draw into: 255 white, 0 black, rows from the top.
struct GreyCanvas {
  std::uint8_t* pixels;
  unsigned width;
  unsigned height;
};

// Draws a run of characters from x, one cell of `column_dots` per column
// (two for characters outside windows-1252), glyphs `pixel_height` tall with
// the baseline at y_top + ascender; returns the x after the run.
long draw_thermal_text(ThermalFonts& fonts, GreyCanvas& canvas, std::u32string_view text, bool bold,
                       long x, long y_top, unsigned column_dots, unsigned pixel_height);

// Checks that one face loads: "font <file name>: <reason>" otherwise.
TextResult<bool> load_thermal_font_face(const ThermalFontFile& file);

}  // namespace velmora::print

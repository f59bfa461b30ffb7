#include "print/thermal_fonts.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "print/charset.hpp"

namespace velmora::print {

struct ThermalFonts {
  struct Face {
    std::string bytes;  // the font file, kept alive for FreeType
    FT_Face face = nullptr;
    bool embolden = false;
  };
  FT_Library library = nullptr;
  Face regular;
  Face bold;
  std::mutex mutex;  // FreeType glyph slots are written while drawing

  ~ThermalFonts() {
    if (regular.face) FT_Done_Face(regular.face);
    if (bold.face) FT_Done_Face(bold.face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

std::string freetype_reason(FT_Error error) {
  if (const char* s = FT_Error_String(error)) return s;
  return "FreeType error " + std::to_string(error);
}

std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

TextResult<bool> read_font_file(const std::string& path, std::string& bytes) {
  const std::string prefix = "font " + file_name_of(path) + ": ";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return prefix + std::strerror(errno);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return prefix + std::strerror(err);
  return true;
}

TextResult<bool> open_face(FT_Library library, const ThermalFontFile& file, ThermalFonts::Face& out) {
  VELMORA_TRY(read_font_file(file.path, out.bytes));
  FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(out.bytes.data()),
                                      static_cast<FT_Long>(out.bytes.size()),
                                      static_cast<FT_Long>(file.face_index), &out.face);
  if (error) {
    out.face = nullptr;
    return "font " + file_name_of(file.path) + ": " + freetype_reason(error);
  }
  if (!FT_IS_SCALABLE(out.face) || out.face->ascender - out.face->descender <= 0)
    return "font " + file_name_of(file.path) + ": not a scalable outline font";
  out.embolden = file.embolden;
  return true;
}

TextResult<std::shared_ptr<ThermalFonts>> load_fonts(const ThermalFontSettings& settings) {
  auto fonts = std::make_shared<ThermalFonts>();
  if (FT_Error error = FT_Init_FreeType(&fonts->library)) return "font: " + freetype_reason(error);
  VELMORA_TRY(open_face(fonts->library, settings.regular, fonts->regular));
  VELMORA_TRY(open_face(fonts->library, settings.bold, fonts->bold));
  return fonts;
}

struct SpanTarget {
  GreyCanvas* canvas;
};

void paint_spans(int y, int count, const FT_Span* spans, void* user) {
  auto* canvas = static_cast<SpanTarget*>(user)->canvas;
  const long row = -static_cast<long>(y) - 1;  // outline y grows upwards
  if (row < 0 || row >= static_cast<long>(canvas->height)) return;
  std::uint8_t* line = canvas->pixels + static_cast<std::size_t>(row) * canvas->width;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t value = static_cast<std::uint8_t>(255 - spans[i].coverage);
    for (long x = spans[i].x; x < spans[i].x + spans[i].len; ++x)
      if (x >= 0 && x < static_cast<long>(canvas->width)) line[x] = std::min(line[x], value);
  }
}

}  // namespace

ThermalFontSettings default_thermal_font_settings() {
  const char* windir = std::getenv("WINDIR");
  if (windir && *windir) {
    const auto fonts = std::filesystem::path(windir) / "Fonts";
    return {{(fonts / "msyh.ttc").string(), 0, false}, {(fonts / "msyhbd.ttc").string(), 0, false}};
  }
  const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  return {{wqy, 0, false}, {wqy, 0, true}};
}

TextResult<std::shared_ptr<ThermalFonts>> load_thermal_fonts(const ThermalFontSettings& settings) {
  static std::mutex mutex;
  static std::map<ThermalFontSettings, TextResult<std::shared_ptr<ThermalFonts>>> stores;
  std::lock_guard lock(mutex);
  auto it = stores.find(settings);
  if (it == stores.end()) it = stores.emplace(settings, load_fonts(settings)).first;
  return it->second;
}

TextResult<bool> load_thermal_font_face(const ThermalFontFile& file) {
  ThermalFonts fonts;
  if (FT_Error error = FT_Init_FreeType(&fonts.library)) return "font: " + freetype_reason(error);
  return open_face(fonts.library, file, fonts.regular);
}

long draw_thermal_text(ThermalFonts& fonts, GreyCanvas& canvas, std::u32string_view text, bool bold,
                       long x, long y_top, unsigned column_dots, unsigned pixel_height) {
  std::lock_guard lock(fonts.mutex);
  ThermalFonts::Face& face = bold ? fonts.bold : fonts.regular;
  FT_Face f = face.face;
  const double units = static_cast<double>(f->ascender - f->descender);
  const double vs = pixel_height / units;  // pixels per font unit
  const double baseline = static_cast<double>(y_top) + f->ascender * vs;
  SpanTarget target{&canvas};
  for (char32_t c : text) {
    const double cell = static_cast<double>(column_dots * thermal_char_columns(c));
    const FT_UInt glyph = FT_Get_Char_Index(f, c);
    if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      const double advance = static_cast<double>(f->glyph->metrics.horiAdvance) * vs;
      const double h = advance > 0 ? std::min(cell / advance, 1.0) : 1.0;
      const double left = static_cast<double>(x) + (cell - h * advance) / 2;
      FT_Outline* outline = &f->glyph->outline;
      if (face.embolden) FT_Outline_Embolden(outline, f->units_per_EM / 20);
      for (short i = 0; i < outline->n_points; ++i) {
        FT_Vector& p = outline->points[i];
        const double px = left + static_cast<double>(p.x) * h * vs;
        const double py = -baseline + static_cast<double>(p.y) * vs;
        p.x = std::lround(px * 64);
        p.y = std::lround(py * 64);
      }
      FT_Raster_Params params{};
      params.source = outline;
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
      params.gray_spans = paint_spans;
      params.user = &target;
      params.clip_box = {0, -static_cast<FT_Pos>(canvas.height), static_cast<FT_Pos>(canvas.width), 0};
      FT_Outline_Render(fonts.library, outline, &params);
    }
    x += static_cast<long>(cell);
  }
  return x;
}

}  // namespace velmora::print

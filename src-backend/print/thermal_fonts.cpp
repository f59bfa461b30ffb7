/*
 * Loads a regular and a bold font through FreeType and draws text in fixed-width cells onto a grey
 * canvas. load_thermal_fonts hands out one shared store per settings value. In draw_thermal_text
 * each character passes through two caches: glyph_of keeps outlines in font units, independent of
 * size, and renders keeps the coverage of scaled outlines. paint_glyph then darkens the canvas
 * with that coverage. Drawing holds the store's mutex throughout, because the FreeType faces, both
 * caches and the scratch points are shared.
 */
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
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "print/charset.hpp"

namespace velmora::print {

// One loaded font pair with its FreeType library and caches. The faces belong to this library and
// read from their own bytes strings, so those must stay unchanged while a face is open.
struct ThermalFonts {
  struct Face {
    std::string bytes;  // the font file, kept alive for FreeType
    FT_Face face = nullptr;
    bool embolden = false;
  };
  // A glyph's outline in font units (emboldened where the face asks).
  struct Glyph {
    bool drawable = false;  // loaded as an outline
    FT_Pos advance = 0;
    // Copies, since FreeType reuses a face's glyph slot for the next glyph loaded.
    std::vector<FT_Vector> points;
    // The element types are taken from FT_Outline itself, so the code follows whatever integer
    // types the FreeType headers declare.
    std::vector<std::remove_pointer_t<decltype(FT_Outline::tags)>> tags;
    std::vector<std::remove_pointer_t<decltype(FT_Outline::contours)>> contours;
    int flags = 0;
  };
  // One run of coverage from rendering, in outline pixel coordinates.
  struct Span {
    int y;
    int x;
    int len;
    unsigned char coverage;
  };
  FT_Library library = nullptr;
  Face regular;
  Face bold;
  std::mutex mutex;  // guards FreeType's glyph slots and both caches
  // Glyphs by face (0 regular, 1 bold) and code point.
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  // Rendered coverage by face, code point and the scaled outline moved to
  // the pixel grid's origin: a glyph drawn again at a whole-pixel offset of
  // the same sub-pixel outline reuses the spans.
  std::unordered_map<std::string, std::vector<Span>> renders;
  // Scaled points of the glyph being drawn, kept between glyphs to reuse the allocation; also
  // covered by the mutex.
  std::vector<FT_Vector> scratch;

  // Faces go before the library that owns them. The null checks let a partly loaded store be
  // destroyed, and the bytes strings outlive this body, as members are destroyed after it.
  ~ThermalFonts() {
    if (regular.face) FT_Done_Face(regular.face);
    if (bold.face) FT_Done_Face(bold.face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

std::string freetype_reason(FT_Error error) {
  // FT_Error_String returns null when FreeType was built without its error texts; the number is
  // reported then.
  if (const char* s = FT_Error_String(error)) return s;
  return "FreeType error " + std::to_string(error);
}

std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The content is appended to `bytes`; the returned true only marks success, and failures carry the
// file's name without its folder.
TextResult<bool> read_font_file(const std::string& path, std::string& bytes) {
  const std::string prefix = "font " + file_name_of(path) + ": ";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return prefix + std::strerror(errno);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // The error state is saved before fclose, which closes the stream and may change errno.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return prefix + std::strerror(err);
  return true;
}

TextResult<bool> open_face(FT_Library library, const ThermalFontFile& file, ThermalFonts::Face& out) {
  VELMORA_TRY(read_font_file(file.path, out.bytes));
  // FT_New_Memory_Face doesn't copy the data, which is why the file is read into the face's own
  // string first.
  FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(out.bytes.data()),
                                      static_cast<FT_Long>(out.bytes.size()),
                                      static_cast<FT_Long>(file.face_index), &out.face);
  if (error) {
    out.face = nullptr;
    return "font " + file_name_of(file.path) + ": " + freetype_reason(error);
  }
  // Drawing divides by ascender minus descender, so a height of zero or less is refused here. The
  // face stays set in `out` and is released with its store.
  if (!FT_IS_SCALABLE(out.face) || out.face->ascender - out.face->descender <= 0)
    return "font " + file_name_of(file.path) + ": not a scalable outline font";
  out.embolden = file.embolden;
  return true;
}

TextResult<std::shared_ptr<ThermalFonts>> load_fonts(const ThermalFontSettings& settings) {
  // An early return drops this pointer, and the destructor then releases whatever was already
  // opened.
  auto fonts = std::make_shared<ThermalFonts>();
  if (FT_Error error = FT_Init_FreeType(&fonts->library)) return "font: " + freetype_reason(error);
  VELMORA_TRY(open_face(fonts->library, settings.regular, fonts->regular));
  VELMORA_TRY(open_face(fonts->library, settings.bold, fonts->bold));
  return fonts;
}

}  // namespace

ThermalFontSettings default_thermal_font_settings() {
  const char* windir = std::getenv("WINDIR");
  // A WINDIR that is set and not empty selects the Windows font folder, with separate regular and
  // bold files.
  if (windir && *windir) {
    const auto fonts = std::filesystem::path(windir) / "Fonts";
    return {{(fonts / "msyh.ttc").string(), 0, false}, {(fonts / "msyhbd.ttc").string(), 0, false}};
  }
  const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  // Both weights come from the same file; the bold one is made by thickening its outlines.
  return {{wqy, 0, false}, {wqy, 0, true}};
}

TextResult<std::shared_ptr<ThermalFonts>> load_thermal_fonts(const ThermalFontSettings& settings) {
  static std::mutex mutex;
  static std::map<ThermalFontSettings, TextResult<std::shared_ptr<ThermalFonts>>> stores;
  std::lock_guard lock(mutex);
  auto it = stores.find(settings);
  // Failures are stored like successes, so a font file that appears later isn't noticed by this
  // process under the same settings. The lock is held while loading, which keeps two threads from
  // loading the same fonts twice.
  if (it == stores.end()) it = stores.emplace(settings, load_fonts(settings)).first;
  return it->second;
}

// Tries a font without keeping it: the store is local and everything is released on return.
TextResult<bool> load_thermal_font_face(const ThermalFontFile& file) {
  ThermalFonts fonts;
  if (FT_Error error = FT_Init_FreeType(&fonts.library)) return "font: " + freetype_reason(error);
  return open_face(fonts.library, file, fonts.regular);
}

namespace {

// Both caches are emptied completely on reaching their limit, which bounds memory without tracking
// which entries were used.
constexpr std::size_t kMaxCachedGlyphs = 8192;
constexpr std::size_t kMaxCachedRenders = 32768;

// The returned reference holds only until the next call, which may clear the cache; the caller
// must hold the store's mutex.
const ThermalFonts::Glyph& glyph_of(ThermalFonts& fonts, ThermalFonts::Face& face, bool bold, char32_t c) {
  // Code points stay below bit 32, so the weight bit above them can't collide.
  const std::uint64_t key = (std::uint64_t(bold) << 32) | std::uint64_t(c);
  if (auto it = fonts.glyphs.find(key); it != fonts.glyphs.end()) return it->second;
  if (fonts.glyphs.size() >= kMaxCachedGlyphs) fonts.glyphs.clear();
  ThermalFonts::Glyph glyph;
  FT_Face f = face.face;
  // A character the font lacks gives index 0, the font's missing-glyph shape, which is drawn like
  // any other.
  const FT_UInt index = FT_Get_Char_Index(f, c);
  // Without scaling or hinting the points are in font units, so one cached glyph serves every
  // pixel height. A glyph that fails to load is cached too, as not drawable, and isn't tried
  // again.
  if (FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline* outline = &f->glyph->outline;
    // The strength is a twentieth of the em, 102 units for an em of 2048. It changes only the
    // outline; the advance read below remains that of the regular glyph.
    if (face.embolden) FT_Outline_Embolden(outline, f->units_per_EM / 20);
    glyph.drawable = true;
    glyph.advance = f->glyph->metrics.horiAdvance;
    glyph.points.assign(outline->points, outline->points + outline->n_points);
    glyph.tags.assign(outline->tags, outline->tags + outline->n_points);
    glyph.contours.assign(outline->contours, outline->contours + outline->n_contours);
    glyph.flags = outline->flags;
  }
  return fonts.glyphs.emplace(key, std::move(glyph)).first->second;
}

// FreeType calls this with the runs of one scan line at a time; `user` is the vector set in
// render_glyph.
void record_spans(int y, int count, const FT_Span* spans, void* user) {
  auto* out = static_cast<std::vector<ThermalFonts::Span>*>(user);
  for (int i = 0; i < count; ++i) out->push_back({y, spans[i].x, spans[i].len, spans[i].coverage});
}

// Renders the outline whose points are `points`, moved by whole pixels.
std::vector<ThermalFonts::Span> render_glyph(FT_Library library, const ThermalFonts::Glyph& glyph,
                                             std::vector<FT_Vector>& points) {
  FT_Outline outline{};
  outline.n_points = static_cast<decltype(outline.n_points)>(points.size());
  outline.n_contours = static_cast<decltype(outline.n_contours)>(glyph.contours.size());
  outline.points = points.data();
  // The outline borrows the cached arrays; the casts are there because FT_Outline has no const
  // pointers.
  outline.tags = const_cast<std::remove_const_t<std::remove_pointer_t<decltype(outline.tags)>>*>(glyph.tags.data());
  outline.contours =
      const_cast<std::remove_const_t<std::remove_pointer_t<decltype(outline.contours)>>*>(glyph.contours.data());
  outline.flags = glyph.flags;
  std::vector<ThermalFonts::Span> spans;
  FT_Raster_Params params{};
  params.source = &outline;
  // Direct mode delivers coverage runs to the callback in place of filling a bitmap, and the clip
  // flag makes FreeType use clip_box.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = record_spans;
  params.user = &spans;
  // Wide enough for any glyph near the origin: the painter clips to the canvas.
  params.clip_box = {-16384, -16384, 16384, 16384};
  FT_Outline_Render(library, &outline, &params);
  return spans;
}

void paint_glyph(GreyCanvas& canvas, const std::vector<ThermalFonts::Span>& spans, long dx, long dy) {
  for (const auto& span : spans) {
    // The outline row just below zero, -1, is canvas row 0, and -10 is row 9.
    const long row = -(static_cast<long>(span.y) + dy) - 1;  // outline y grows upwards
    if (row < 0 || row >= static_cast<long>(canvas.height)) continue;
    std::uint8_t* line = canvas.pixels + static_cast<std::size_t>(row) * canvas.width;
    const std::uint8_t value = static_cast<std::uint8_t>(255 - span.coverage);
    const long from = std::max(0L, span.x + dx);
    const long to = std::min(static_cast<long>(canvas.width), span.x + dx + span.len);
    // Keeping the darker value means overlapping glyphs never lighten each other. A run wholly
    // outside the canvas has `from` at or past `to` and paints nothing.
    for (long x = from; x < to; ++x) line[x] = std::min(line[x], value);
  }
}

}  // namespace

// Draws the text from x with its top at y_top and returns the x after the last cell, so a caller
// can continue the line there.
long draw_thermal_text(ThermalFonts& fonts, GreyCanvas& canvas, std::u32string_view text, bool bold,
                       long x, long y_top, unsigned column_dots, unsigned pixel_height) {
  std::lock_guard lock(fonts.mutex);
  ThermalFonts::Face& face = bold ? fonts.bold : fonts.regular;
  FT_Face f = face.face;
  const double units = static_cast<double>(f->ascender - f->descender);
  const double vs = pixel_height / units;  // pixels per font unit
  // With ascender 800, descender -200 and a height of 24, vs is 0.024 and the baseline lies 19.2
  // pixels below y_top.
  const double baseline = static_cast<double>(y_top) + f->ascender * vs;
  std::vector<FT_Vector>& points = fonts.scratch;
  std::string key;
  for (char32_t c : text) {
    const double cell = static_cast<double>(column_dots * thermal_char_columns(c));
    const ThermalFonts::Glyph& glyph = glyph_of(fonts, face, bold, c);
    // A glyph without points, such as a space, paints nothing but still takes its cell.
    if (glyph.drawable && !glyph.points.empty()) {
      const double advance = static_cast<double>(glyph.advance) * vs;
      // Glyphs are squeezed to fit but never widened: an advance of 30 in a cell of 24 gives 0.8.
      // A narrower one is centred, so an advance of 18 starts 3 pixels in.
      const double h = advance > 0 ? std::min(cell / advance, 1.0) : 1.0;
      const double left = static_cast<double>(x) + (cell - h * advance) / 2;
      points.resize(glyph.points.size());
      for (std::size_t i = 0; i < points.size(); ++i) {
        const FT_Vector& p = glyph.points[i];
        const double px = left + static_cast<double>(p.x) * h * vs;
        const double py = -baseline + static_cast<double>(p.y) * vs;
        // FreeType's outline coordinates count 64 units to a pixel; the rounding happens here
        // once, so equal positions give equal cache keys.
        points[i].x = std::lround(px * 64);
        points[i].y = std::lround(py * 64);
      }
      // The rasteriser's coverage holds under whole-pixel moves that keep x
      // positive and y negative (canvas rows grow downwards): such an
      // outline is moved next to the origin and its coverage reused; one
      // that crosses an axis is rendered in place.
      FT_Pos min_x = points[0].x, max_y = points[0].y;
      for (const auto& p : points) {
        min_x = std::min(min_x, p.x);
        max_y = std::max(max_y, p.y);
      }
      if (min_x < 64 || max_y > -64) {
        paint_glyph(canvas, render_glyph(fonts.library, glyph, points), 0, 0);
        // The continue skips the advance at the end of the loop, so it is made here.
        x += static_cast<long>(cell);
        continue;
      }
      // Shifts by whole pixels, so the fraction survives: min_x 650 gives dx 9 and becomes 74,
      // still 10/64 into a pixel. Likewise max_y -650 gives dy -9 and becomes -74, which stays
      // below zero.
      const FT_Pos dx = (min_x >> 6) - 1;
      const FT_Pos dy = (max_y >> 6) + 2;
      // Weight and code point fix the contours, and the moved points already contain height,
      // squeeze and sub-pixel position, so no size is needed in the key.
      key.assign(1, bold ? 'b' : 'r');
      key.append(reinterpret_cast<const char*>(&c), sizeof c);
      for (auto& p : points) {
        p.x -= dx * 64;
        p.y -= dy * 64;
        const std::int32_t xy[2] = {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
        key.append(reinterpret_cast<const char*>(xy), sizeof xy);
      }
      auto it = fonts.renders.find(key);
      if (it == fonts.renders.end()) {
        // Clearing comes before the insertion, so `it` refers to a live entry when it is painted.
        if (fonts.renders.size() >= kMaxCachedRenders) fonts.renders.clear();
        it = fonts.renders.emplace(key, render_glyph(fonts.library, glyph, points)).first;
      }
      // The shift taken off the points is added back while painting.
      paint_glyph(canvas, it->second, static_cast<long>(dx), static_cast<long>(dy));
    }
    x += static_cast<long>(cell);
  }
  return x;
}

}  // namespace velmora::print

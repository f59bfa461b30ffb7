/*
 * Paints a thermal document into a grey bitmap and encodes such a bitmap as ESC/POS raster bytes.
 * Painting takes two passes: the first lays out the document, builds each symbol and adds up the
 * slot heights, and the second draws the prepared lines into a bitmap of that size. Both passes
 * take heights from slot_of, which keeps the drawing inside the allocated rows. The encoder needs
 * nothing but the finished image, so it also works on bitmaps made elsewhere.
 */
#include "print/thermal_raster.hpp"

#include <limits>

#include "print/charset.hpp"
#include "print/symbols.hpp"
#include "print/thermal_layout.hpp"
#include "print/thermal_text.hpp"

namespace velmora::print {
namespace {

constexpr unsigned kBarHeight = 64;
constexpr unsigned kSymbolGap = 30;  // white dots below a QR code or barcode

// Column width, font pixel height and line slot of a text size.
struct SizeMetrics {
  unsigned column, pixel_height, slot;
};
// Keep these values in step with the formulas in render_text_line, which draws the preview. Sizes
// other than 1 and 2 get the normal metrics.
SizeMetrics metrics_of(std::uint8_t size) {
  switch (size) {
    case 1: return {18, 42, 42};
    case 2: return {24, 54, 54};
    default: return {12, 30, 30};
  }
}

using Prepared = std::variant<ThermalTextLine, ThermalQrCode, Code128Barcode>;

// Symbols are built here, before the bitmap exists, because their size decides its height and
// their errors must stop the paint. A line that is neither text nor QR must be a barcode, as
// std::get throws on another alternative.
TextResult<Prepared> prepare_line(const ThermalLine& line, unsigned width) {
  if (const auto* text = std::get_if<ThermalTextLine>(&line)) return Prepared{*text};
  if (const auto* qr = std::get_if<ThermalQrLine>(&line)) {
    VELMORA_ASSIGN_OR_RETURN(auto code, build_thermal_qr(qr->payload));
    return Prepared{std::move(code)};
  }
  VELMORA_ASSIGN_OR_RETURN(auto bc, prepare_code128(std::get<ThermalBarcodeLine>(line).payload, width, kBarHeight));
  return Prepared{std::move(bc)};
}

// Rows a line takes up, including the white gap below a symbol: a QR code of 264 dots needs 294, a
// barcode 64 + 30 = 94.
std::uint64_t slot_of(const Prepared& p) {
  if (const auto* text = std::get_if<ThermalTextLine>(&p)) return metrics_of(text->size).slot;
  if (const auto* qr = std::get_if<ThermalQrCode>(&p)) return qr->drawn_dots() + kSymbolGap;
  return kBarHeight + kSymbolGap;
}

void draw_text(ThermalFonts& fonts, GreyCanvas& canvas, const ThermalTextLine& line, long y_top) {
  const SizeMetrics m = metrics_of(line.size);
  long x = 0;
  if (line.align & 1) {
    long cols = 0;
    for (const auto& run : line.runs) cols += thermal_text_columns(run.text);
    x = (static_cast<long>(canvas.width) - static_cast<long>(m.column) * cols) / 2;
  }
  // The returned x is the start of the next run, so the runs must be drawn in order.
  for (const auto& run : line.runs)
    x = draw_thermal_text(fonts, canvas, decode_utf8(run.text), run.bold != 0, x, y_top, m.column, m.pixel_height);
}

// The drawn square includes a white border of 4 modules on each side. With 25 modules at 8 dots it
// is (25 + 8) * 8 = 264 dots, centred at x = 60 on 384, and the first dark module starts at 60 +
// 32 = 92. The square must not be wider than the canvas, since the subtraction is unsigned.
void draw_qr(GreyCanvas& canvas, const ThermalQrCode& qr, unsigned y_top) {
  const unsigned n = qr.drawn_dots();
  const unsigned x0 = (canvas.width - n) / 2;
  for (unsigned row = 0; row < n; ++row) {
    const unsigned my = row / qr.scale;
    if (my < 4 || my >= qr.size + 4) continue;
    for (unsigned col = 0; col < n; ++col) {
      const unsigned mx = col / qr.scale;
      if (mx >= 4 && mx < qr.size + 4 && qr.dark(mx - 4, my - 4))
        canvas.pixels[std::size_t(y_top + row) * canvas.width + x0 + col] = 0;
    }
  }
}

void draw_barcode(GreyCanvas& canvas, const Code128Barcode& bc, unsigned y_top) {
  const unsigned x0 = (canvas.width - bc.total_modules() * bc.module_width) / 2;
  for (const auto& bar : code128_bars(bc))
    for (unsigned y = y_top; y < y_top + bc.bar_height; ++y)
      for (unsigned x = x0 + bar.x; x < x0 + bar.x + bar.width; ++x)
        canvas.pixels[std::size_t(y) * canvas.width + x] = 0;
}

}  // namespace

TextResult<ThermalRasterImage> paint_thermal_raster(const ThermalDocument& doc,
                                                    const ThermalFontSettings& font_settings) {
  // Fonts are loaded before the layout, so a font error is reported ahead of an error in the
  // document, even if the document has no text.
  VELMORA_ASSIGN_OR_RETURN(auto fonts, load_thermal_fonts(font_settings));
  const unsigned width = thermal_printable_dots(doc.paper_size);
  VELMORA_ASSIGN_OR_RETURN(auto lines, layout_thermal_document(doc, true));
  std::vector<Prepared> prepared;
  prepared.reserve(lines.size());
  std::uint64_t height = 0;
  for (const auto& line : lines) {
    VELMORA_ASSIGN_OR_RETURN(auto p, prepare_line(line, width));
    height += slot_of(p);
    prepared.push_back(std::move(p));
  }
  // Heights are summed in 64 bits so that this check sees the true total. Once it passes, y_top
  // below cannot overflow either.
  if (height > std::numeric_limits<std::uint32_t>::max())
    return std::string("number too large to fit in target type");

  ThermalRasterImage image;
  image.width = width;
  image.height = static_cast<std::uint32_t>(height);
  // The paper starts out white because the QR and barcode painters write dark pixels and leave the
  // rest as it is.
  image.pixels.assign(std::size_t(width) * image.height, 255);
  // The canvas points into image.pixels, so that vector must not be resized while drawing goes on.
  GreyCanvas canvas{image.pixels.data(), image.width, image.height};
  unsigned y_top = 0;
  for (const auto& p : prepared) {
    if (const auto* text = std::get_if<ThermalTextLine>(&p))
      draw_text(*fonts, canvas, *text, y_top);
    else if (const auto* qr = std::get_if<ThermalQrCode>(&p))
      draw_qr(canvas, *qr, y_top);
    else
      draw_barcode(canvas, std::get<Code128Barcode>(p), y_top);
    y_top += static_cast<unsigned>(slot_of(p));
  }
  return image;
}

TextResult<std::vector<std::uint8_t>> encode_escpos_raster(const ThermalRasterImage& image, bool cut) {
  // The band header has two bytes for the bytes per row. A width of 524280 gives 65535, which
  // still fits; one dot more gives 65536.
  if (image.width >= 524281) return std::string("number too large to fit in target type");
  const unsigned bytes_per_row = (image.width + 7) / 8;
  std::vector<std::uint8_t> out = {0x1B, 0x40, 0x1B, 0x61, 0x00};
  out.reserve(out.size() + std::size_t(bytes_per_row) * image.height + 16 * (image.height / 128 + 1));
  // At most 128 rows keep the row count within one header byte, so its high byte can stay 0. An
  // image of 300 rows becomes bands of 128, 128 and 44.
  for (std::uint32_t band = 0; band < image.height; band += 128) {
    const std::uint32_t rows = std::min<std::uint32_t>(128, image.height - band);
    out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(bytes_per_row & 0xFF),
                           static_cast<std::uint8_t>(bytes_per_row >> 8), static_cast<std::uint8_t>(rows), 0x00});
    for (std::uint32_t y = band; y < band + rows; ++y) {
      const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width;
      for (unsigned k = 0; k < bytes_per_row; ++k) {
        std::uint8_t byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
          const unsigned x = 8 * k + bit;
          // The leftmost pixel is the highest bit, and values below 128 print black. Padding bits
          // past the image width stay 0, which is white.
          if (x < image.width && row[x] < 128) byte |= static_cast<std::uint8_t>(0x80 >> bit);
        }
        out.push_back(byte);
      }
    }
  }
  out.insert(out.end(), {0x0A, 0x0A, 0x0A, 0x0A, 0x0A});
  if (cut) out.insert(out.end(), {0x1D, 0x56, 0x00});
  return out;
}

}  // namespace velmora::print

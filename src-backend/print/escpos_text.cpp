/*
 * Turns a thermal document into one ESC/POS byte stream: printer set-up, the laid-out lines in
 * order, then a closing feed and an optional cut. Text goes out as printer-font characters, while
 * QR codes and barcodes are first drawn into a bitmap of the printable width and sent as raster
 * images. A line that changes alignment, size or bold puts the defaults back, so the next one can
 * rely on them. The first failure in layout or code building ends the render with that error and
 * no bytes.
 */
#include "print/escpos_text.hpp"

#include <initializer_list>

#include "base/text.hpp"
#include "print/charset.hpp"
#include "print/symbols.hpp"
#include "print/thermal_layout.hpp"

namespace velmora::print {
namespace {

void put(PrintBytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A one-bit image of the printable width, most significant bit leftmost.
struct MonoBitmap {
  // Width in dots over 8, rounded down, so the width must be a multiple of 8: 384 dots give 48.
  unsigned bytes_per_row;
  unsigned rows;
  std::vector<std::uint8_t> data;

  MonoBitmap(unsigned width_dots, unsigned row_count)
      : bytes_per_row(width_dots / 8), rows(row_count), data(std::size_t(bytes_per_row) * row_count, 0) {}
  void set(unsigned x, unsigned y) {
    data[std::size_t(y) * bytes_per_row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
};

// The bitmap already holds its centring margins, so it is sent left-aligned. GS v 0 takes the
// width in bytes and the height in dots, low byte first: 264 rows go out as 08 01.
void write_image(PrintBytes& out, const MonoBitmap& image) {
  put(out, {0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00});
  put(out, {static_cast<std::uint8_t>(image.bytes_per_row & 0xFF),
            static_cast<std::uint8_t>(image.bytes_per_row >> 8),
            static_cast<std::uint8_t>(image.rows & 0xFF), static_cast<std::uint8_t>(image.rows >> 8)});
  out.insert(out.end(), image.data.begin(), image.data.end());
  put(out, {0x0A, 0x1B, 0x61, 0x00});
}

MonoBitmap qr_bitmap(const ThermalQrCode& qr, unsigned width) {
  const unsigned n = qr.drawn_dots();
  MonoBitmap image(width, n);
  // Unsigned, so the symbol must not be wider than the paper: 264 dots on 384 leave 60 at each
  // side.
  const unsigned x0 = (width - n) / 2;
  for (unsigned y = 0; y < n; ++y) {
    const unsigned row = y / qr.scale;
    if (row < 4 || row >= qr.size + 4) continue;
    for (unsigned x = 0; x < n; ++x) {
      const unsigned col = x / qr.scale;
      if (col >= 4 && col < qr.size + 4 && qr.dark(col - 4, row - 4)) image.set(x0 + x, y);
    }
  }
  return image;
}

MonoBitmap barcode_bitmap(const Code128Barcode& bc, unsigned width) {
  MonoBitmap image(width, bc.bar_height);
  const unsigned x0 = (width - bc.total_modules() * bc.module_width) / 2;
  // The bars are the same at every height, so one row is drawn and then copied down.
  MonoBitmap row(width, 1);
  for (const auto& bar : code128_bars(bc))
    for (unsigned x = 0; x < bar.width; ++x) row.set(x0 + bar.x + x, 0);
  for (unsigned y = 0; y < bc.bar_height; ++y)
    std::copy(row.data.begin(), row.data.end(), image.data.begin() + std::ptrdiff_t(y) * image.bytes_per_row);
  return image;
}

// A run starts and ends in double-byte (Kanji) mode.
void write_run_text(PrintBytes& out, std::string_view text) {
  bool double_byte = true;
  for (char32_t c : decode_utf8(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    const auto single = windows_1252_byte(c);
    // Equal means the wrong mode for this character: FS . (1C 2E) leaves Kanji mode, FS & (1C 26)
    // enters it. ASCII never switches, so "Año" becomes 41 1C 2E F1 6F 1C 26.
    if (single.has_value() == double_byte) {
      put(out, {0x1C, static_cast<std::uint8_t>(single ? 0x2E : 0x26)});
      double_byte = !single;
    }
    if (single) {
      out.push_back(*single);
    } else if (auto gbk = gbk_bytes(c)) {
      out.insert(out.end(), gbk->bytes, gbk->bytes + gbk->size);
    } else {
      out.push_back('?');
    }
  }
  if (!double_byte) put(out, {0x1C, 0x26});
}

bool blank_line(const ThermalTextLine& line) {
  for (const auto& run : line.runs)
    if (!trim_white_space(run.text).empty()) return false;
  return true;
}

}  // namespace

TextResult<PrintBytes> render_thermal_escpos_text(const ThermalDocument& doc, bool cut) {
  PrintBytes out;
  put(out, {0x1B, 0x40, 0x1B, 0x74, 0x10, 0x1C, 0x26, 0x1B, 0x61, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x45, 0x00});
  VELMORA_ASSIGN_OR_RETURN(auto lines, layout_thermal_document(doc, false));
  const unsigned width = thermal_printable_dots(doc.paper_size);
  for (const auto& line : lines) {
    if (const auto* text = std::get_if<ThermalTextLine>(&line)) {
      if (blank_line(*text)) {
        out.push_back(0x0A);
        continue;
      }
      // Bit 0 alone is kept, so the printer is told left (0) or centre (1).
      put(out, {0x1B, 0x61, static_cast<std::uint8_t>(text->align & 1)});
      // Any size but 0 prints at double width and height.
      put(out, {0x1D, 0x21, static_cast<std::uint8_t>(text->size == 0 ? 0x00 : 0x11)});
      for (const auto& run : text->runs) {
        put(out, {0x1B, 0x45, static_cast<std::uint8_t>(run.bold ? 1 : 0)});
        write_run_text(out, run.text);
      }
      put(out, {0x0A, 0x1D, 0x21, 0x00, 0x1B, 0x45, 0x00, 0x1B, 0x61, 0x00});
    } else if (const auto* qr_line = std::get_if<ThermalQrLine>(&line)) {
      VELMORA_ASSIGN_OR_RETURN(auto qr, build_thermal_qr(qr_line->payload));
      write_image(out, qr_bitmap(qr, width));
    } else if (const auto* bc_line = std::get_if<ThermalBarcodeLine>(&line)) {
      VELMORA_ASSIGN_OR_RETURN(auto bc, prepare_code128(bc_line->payload, width, 64));
      write_image(out, barcode_bitmap(bc, width));
    }
  }
  put(out, {0x0A, 0x0A, 0x0A, 0x0A, 0x0A});
  if (cut) put(out, {0x1D, 0x56, 0x00});
  return out;
}

}  // namespace velmora::print

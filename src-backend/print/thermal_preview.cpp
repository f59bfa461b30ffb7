/*
 * Lays out a thermal document and turns each resulting line into an SVG or a div, then wraps them
 * in one HTML page as wide as the paper. Horizontal positions are counted in printer dots and
 * reach millimetres through the 203 dots per inch of dots_to_mm. The first layout, QR or barcode
 * error ends the work, so no partial page is returned.
 */
#include "print/thermal_preview.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "print/charset.hpp"
#include "print/symbols.hpp"
#include "print/thermal_layout.hpp"
#include "print/thermal_text.hpp"

namespace velmora::print {
namespace {

std::string escape_text(std::string_view text) {
  // The ampersand has to go first: replaced later, it would turn the "&lt;" made for "<" into
  // "&amp;lt;".
  std::string out = replace_char_with_text(text, '&', "&amp;");
  out = replace_char_with_text(out, '<', "&lt;");
  out = replace_char_with_text(out, '>', "&gt;");
  out = replace_char_with_text(out, '"', "&quot;");
  return replace_char_with_text(out, '\'', "&#39;");
}

double dots_to_mm(double dots) { return dots * 25.4 / 203; }

// The three linear formulas give 12, 18 and 24 dots per column and 30, 42 and 54 dots of height
// for sizes 0 to 2. These equal metrics_of in the raster painter, so change both together or the
// preview drifts from the print.
void render_text_line(std::string& out, const ThermalTextLine& line, unsigned dots) {
  const unsigned size = line.size;
  const unsigned column = 6 * size + 12;
  const unsigned height = 12 * size + 30;
  const unsigned font_size = 10 * size + 20;
  long x = 0;
  if (line.align & 1) {
    unsigned cols = 0;
    for (const auto& run : line.runs) cols += thermal_text_columns(run.text);
    // Signed arithmetic lets a line wider than the paper start at a negative x instead of wrapping
    // around. Ten Large columns on 384 dots give (384 - 240) / 2 = 72.
    x = (static_cast<long>(dots) - static_cast<long>(column * cols)) / 2;
  }
  std::string runs;
  for (const auto& run : line.runs) {
    // Each character gets its own x, so the browser's font widths cannot shift the columns, and
    // the next run starts where this one ended.
    ThermalTextPositions pos = thermal_text_x_positions(run.text, x, column);
    x = pos.next_x;
    fmt::format_to(std::back_inserter(runs),
                   "<text x=\"{}\" y=\"50%\" dominant-baseline=\"central\" font-weight=\"{}\" "
                   "xml:space=\"preserve\">{}</text>",
                   fmt::join(pos.xs, " "), run.bold ? "700" : "400", escape_text(run.text));
  }
  fmt::format_to(std::back_inserter(out),
                 "<svg class=\"thermal-line\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" "
                 "height=\"{}mm\" font-family=\"monospace\" font-size=\"{}\" style=\"white-space:pre\">{}</svg>",
                 dots, height, dots_to_mm(height), font_size, runs);
}

}  // namespace

ThermalTextPositions thermal_text_x_positions(std::string_view run_text, long start_x,
                                              unsigned column_dots) {
  ThermalTextPositions out;
  out.next_x = start_x;
  for (char32_t c : decode_utf8(run_text)) {
    out.xs.push_back(out.next_x);
    out.next_x += static_cast<long>(column_dots * thermal_char_columns(c));
  }
  return out;
}

TextResult<ThermalPreviewHtml> render_thermal_lines_svg(const ThermalDocument& doc) {
  VELMORA_ASSIGN_OR_RETURN(auto lines, layout_thermal_document(doc, true));
  const unsigned dots = thermal_printable_dots(doc.paper_size);
  std::string body;
  for (const auto& line : lines) {
    if (const auto* text = std::get_if<ThermalTextLine>(&line)) {
      render_text_line(body, *text, dots);
    } else if (const auto* qr_line = std::get_if<ThermalQrLine>(&line)) {
      VELMORA_ASSIGN_OR_RETURN(auto qr, build_thermal_qr(qr_line->payload));
      body += "<div class=\"thermal-qr\">";
      body += render_qr_svg(qr, dots_to_mm(qr.drawn_dots()));
      body += "</div>";
    } else if (const auto* bc_line = std::get_if<ThermalBarcodeLine>(&line)) {
      // The height of 64 matches kBarHeight in the raster painter.
      VELMORA_ASSIGN_OR_RETURN(auto bc, prepare_code128(bc_line->payload, dots, 64));
      body += "<div class=\"thermal-barcode\">";
      body += render_code128_svg(bc);
      body += "</div>";
    }
  }
  const double paper_mm = doc.paper_size == ThermalPaperSize::Mm80 ? 80 : 58;
  // Half of the unprintable width goes to each side: 384 dots are 48.05 mm, which leaves 4.98 mm
  // per side on 58 mm paper. With border-box the content is then exactly the printable width.
  const double padding_mm = (paper_mm - dots * 25.4 / 203) / 2;
  ThermalPreviewHtml page;
  // Doubled braces are literal CSS braces for fmt. The body goes in as an argument, so braces in
  // receipt text are not read as placeholders.
  page.html = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>Receipt</title><style>\n"
      "body{{margin:0;background:#fff;color:#111;}}\n"
      ".receipt-container{{box-sizing:border-box;width:{}mm;padding:{}mm;margin:0 auto;}}\n"
      ".thermal-line{{display:block;width:100%;}}\n"
      ".thermal-qr,.thermal-barcode{{display:flex;justify-content:center;}}\n"
      "</style></head><body><div class=\"receipt-container\">{}</div></body></html>",
      paper_mm, padding_mm, body);
  return page;
}

}  // namespace velmora::print

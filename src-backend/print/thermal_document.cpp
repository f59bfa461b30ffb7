/*
 * Appends blocks to a ThermalDocument in call order, and maps paper sizes, print modes and text
 * sizes to texts, dots and columns. The push functions drop text, key-value, title and table
 * blocks that have no content, while separators, blank lines and codes are appended
 * unconditionally. The size functions agree with one another: printable dots divided by normal
 * columns is 12 for both papers, the Normal column width.
 */
#include "print/thermal_document.hpp"

#include "base/text.hpp"
#include "print/charset.hpp"

namespace velmora::print {
namespace {

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

void push_thermal_text(ThermalDocument& doc, std::string text, ThermalTextAlign align,
                       std::uint8_t bold, ThermalTextSize size) {
  // Trimming serves only this test; the text is stored with its outer white space.
  if (blank(text)) return;
  doc.blocks.emplace_back(ThermalTextBlock{std::move(text), align, bold, size});
}

void push_thermal_key_value(ThermalDocument& doc, std::string left, std::string right,
                            unsigned right_width, unsigned gap, std::uint8_t bold,
                            ThermalTextSize size) {
  // One filled side is enough: a label without a value still yields a block, and so does a value
  // without a label.
  if (blank(left) && blank(right)) return;
  doc.blocks.emplace_back(
      ThermalKeyValueBlock{std::move(left), std::move(right), right_width, gap, bold, size});
}

void push_thermal_title(ThermalDocument& doc, std::string first, std::string second) {
  if (blank(first) && blank(second)) return;
  doc.blocks.emplace_back(ThermalTitleBlock{std::move(first), std::move(second)});
}

void push_thermal_table_row(ThermalDocument& doc, ThermalTableStyle style, ThermalRow header,
                            std::vector<ThermalRow> rows, std::vector<ThermalRow> footer_rows) {
  // Only the number of cells and rows counts here, not their text, so a header holding one empty
  // cell is still appended.
  if (header.empty() && rows.empty() && footer_rows.empty()) return;
  doc.blocks.emplace_back(
      ThermalTableBlock{std::move(header), std::move(rows), std::move(footer_rows), style});
}

void push_thermal_separator(ThermalDocument& doc) { doc.blocks.emplace_back(ThermalSeparatorBlock{}); }
void push_thermal_blank_line(ThermalDocument& doc) { doc.blocks.emplace_back(ThermalBlankLineBlock{}); }
// The payload isn't examined here; an empty one is appended as well.
void push_thermal_qr(ThermalDocument& doc, std::string payload) {
  doc.blocks.emplace_back(ThermalQrBlock{std::move(payload)});
}
void push_thermal_barcode(ThermalDocument& doc, std::string payload) {
  doc.blocks.emplace_back(ThermalBarcodeBlock{std::move(payload)});
}

TextResult<ThermalPaperSize> parse_thermal_paper_size(std::string_view text) {
  // After trimming, the match is exact and case-sensitive: " 80mm " is accepted, "80MM" is not.
  std::string_view t = trim_white_space(text);
  if (t == "58mm") return ThermalPaperSize::Mm58;
  if (t == "80mm") return ThermalPaperSize::Mm80;
  return std::string("thermal paper_size is invalid");
}

std::string_view thermal_paper_size_text(ThermalPaperSize paper) {
  return paper == ThermalPaperSize::Mm80 ? "80mm" : "58mm";
}

std::string_view receipt_print_mode_text(ReceiptPrintMode mode) {
  return mode == ReceiptPrintMode::Image ? "image" : "text";
}

unsigned thermal_printable_dots(ThermalPaperSize paper) {
  return paper == ThermalPaperSize::Mm80 ? 576 : 384;
}

unsigned thermal_normal_columns(ThermalPaperSize paper) {
  return paper == ThermalPaperSize::Mm80 ? 48 : 32;
}

// Medium decides how many columns fit: on 384 dots, 24-dot columns give 16 in text, and 18-dot
// columns give 21 in the image layout.
unsigned thermal_column_dots(ThermalTextSize size, bool image_layout) {
  switch (size) {
    case ThermalTextSize::Normal: return 12;
    case ThermalTextSize::Medium: return image_layout ? 18 : 24;
    case ThermalTextSize::Large: return 24;
  }
  // Reached only by a value outside the enumerators, which gets the Normal width.
  return 12;
}

std::string_view thermal_paper_size_ts_name() { return "ThermalPaperSize"; }
std::string_view receipt_print_mode_ts_name() { return "ReceiptPrintMode"; }

// Collects the declarations for E and picks one by name, so the name functions above must return
// the name under which ts_type records the enumeration.
template <class E>
static std::string ts_declaration_of(std::string_view name) {
  json::TsCollector collector;
  json::ts_type<E>(collector);
  return collector.declarations().at(std::string(name));
}

std::string thermal_paper_size_ts_declaration() {
  return ts_declaration_of<ThermalPaperSize>(thermal_paper_size_ts_name());
}
std::string receipt_print_mode_ts_declaration() {
  return ts_declaration_of<ReceiptPrintMode>(receipt_print_mode_ts_name());
}

}  // namespace velmora::print

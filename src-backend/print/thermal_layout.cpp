/*
 * Turns a document's blocks, in order, into lines measured in printer columns, with the alignment
 * spaces of padded text already in place. layout_thermal_document picks a helper by block type:
 * text, titles and separators end in layout_text, while a table first gets its column widths and
 * then goes row by row through layout_thermal_table_row. Text is sanitised before it is measured
 * or wrapped, so that widths are counted on the characters that are kept. Key-value and table
 * blocks can fail, and the first failure ends the whole layout with no lines returned.
 */
#include "print/thermal_layout.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "print/charset.hpp"
#include "print/thermal_text.hpp"

namespace velmora::print {
namespace {

using Lines = std::vector<ThermalLine>;

ThermalTextLine text_line(std::string text, std::uint8_t bold, ThermalTextAlign align,
                          ThermalTextSize size) {
  ThermalTextLine line;
  line.runs.push_back(ThermalRun{std::move(text), bold});
  line.align = static_cast<std::uint8_t>(align);
  line.size = static_cast<std::uint8_t>(size);
  return line;
}

// The division rounds down, so dots too few for a whole column stay unused.
unsigned columns_for(ThermalPaperSize paper, ThermalTextSize size, bool image_layout) {
  return thermal_printable_dots(paper) / thermal_column_dots(size, image_layout);
}

// Splits at "\n", dropping a "\r" before it; a final "\n" starts no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\r\nb" gives "a", ""
  // and "b"; empty text gives no lines at all.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // The last piece has to leave the loop here: npos + 1 wraps to 0, so remove_prefix would drop
    // nothing and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

void layout_text(Lines& out, ThermalPaperSize paper, bool image_layout, std::string_view text,
                 ThermalTextAlign align, std::uint8_t bold, ThermalTextSize size) {
  const unsigned cols = columns_for(paper, size, image_layout);
  for (std::string_view raw : split_lines(text)) {
    // Lines first: the sanitiser turns the line break itself into "?".
    const std::string line = sanitize_thermal_text(raw);
    std::vector<std::string> wrapped = wrap_thermal_text(line, cols, cols);
    // Wrapping an empty string yields no pieces, so one is put back to keep blank lines inside a
    // text.
    if (wrapped.empty()) wrapped.emplace_back();
    for (auto& w : wrapped) out.emplace_back(text_line(std::move(w), bold, align, size));
  }
}

// Puts both texts on one line if they fit, otherwise each on lines of its own with the right text
// still flush right. The lines so far are moved in and handed back with the new ones added.
TextResult<Lines> layout_key_value(Lines out, ThermalPaperSize paper, bool image_layout,
                                   const ThermalKeyValueBlock& kv) {
  const unsigned cols = columns_for(paper, kv.size, image_layout);
  // At least one column must remain for the left text beside the reserved right width and the gap.
  if (kv.right_width + kv.gap >= cols) return std::string("thermal columns layout is invalid");
  const std::string left(trim_white_space(sanitize_thermal_text(kv.left)));
  const std::string right(trim_white_space(sanitize_thermal_text(kv.right)));
  // A right text wider than its reserved width takes columns from the left side instead of being
  // cut.
  const unsigned rw = std::max(kv.right_width, thermal_text_columns(right));
  // This test also keeps the unsigned subtraction below from wrapping. With 32 columns, "TOTAL",
  // "12,50 €", width 10 and gap 1, the left part is padded to 21, then come one space and the
  // right part padded to 10.
  if (thermal_text_columns(left) + rw + kv.gap <= cols) {
    std::string text = pad_thermal_right(left, cols - rw - kv.gap);
    text.append(kv.gap, ' ');
    text += pad_thermal_left(right, rw);
    out.emplace_back(text_line(std::move(text), kv.bold, ThermalTextAlign::Left, kv.size));
    return out;
  }
  for (auto& l : wrap_thermal_text(left, cols, cols))
    out.emplace_back(text_line(std::move(l), kv.bold, ThermalTextAlign::Left, kv.size));
  for (auto& r : wrap_thermal_text(right, cols, cols))
    out.emplace_back(text_line(pad_thermal_left(r, cols), kv.bold, ThermalTextAlign::Left, kv.size));
  return out;
}

// Empty parts are dropped, so a title with one part gets no stray space or line break, and a title
// with none adds no line.
void layout_title(Lines& out, ThermalPaperSize paper, bool image_layout, const ThermalTitleBlock& t) {
  std::vector<std::string> parts;
  for (const auto* part : {&t.first, &t.second}) {
    // Each part is sanitised before the two are joined, because the "\n" put between them below
    // must survive until layout_text splits on it.
    std::string clean = sanitize_thermal_text(trim_white_space(*part));
    if (!clean.empty()) parts.push_back(std::move(clean));
  }
  std::string text;
  if (parts.size() == 1) {
    text = parts[0];
  } else if (parts.size() == 2) {
    // The limits are half of the 48 and 32 Normal columns. On narrow paper "FACTURA" and "F1-0001"
    // need 7 + 1 + 7 = 15 and share a line.
    const unsigned limit = paper == ThermalPaperSize::Mm80 ? 24 : 16;
    const bool one_line =
        thermal_text_columns(parts[0]) + 1 + thermal_text_columns(parts[1]) <= limit;
    text = parts[0] + (one_line ? " " : "\n") + parts[1];
  }
  layout_text(out, paper, image_layout, text, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
}

// Returns the leading spaces together with the first word, "  ab" for "  ab cd", since the indent
// takes up columns too. A cell without a later space comes back whole.
std::string first_word_prefix(std::string_view cell) {
  std::size_t i = 0;
  while (i < cell.size() && cell[i] == ' ') ++i;
  std::size_t end = cell.find(' ', i);
  return std::string(cell.substr(0, end));
}

TextResult<Lines> layout_table(Lines out, ThermalPaperSize paper, const ThermalTableBlock& table) {
  auto clean_row = [](const ThermalRow& row) {
    ThermalRow r;
    for (const auto& cell : row) r.push_back(sanitize_thermal_text(cell));
    return r;
  };
  // The longest row among header, body and footer sets the column count, and shorter rows are
  // filled with empty cells.
  std::size_t x = table.header.size();
  for (const auto& row : table.rows) x = std::max(x, row.size());
  for (const auto& row : table.footer_rows) x = std::max(x, row.size());
  if (x == 0) return out;
  const auto widths = thermal_table_widths(paper, table.style, x);
  // Cells are sanitised here, because layout_thermal_table_row measures and pads them just as they
  // are.
  auto add_row = [&](const ThermalRow& row, const std::set<std::size_t>& bold) -> TextResult<bool> {
    VELMORA_ASSIGN_OR_RETURN(Lines lines, layout_thermal_table_row(widths, clean_row(row), bold));
    for (auto& l : lines) out.push_back(std::move(l));
    return true;
  };
  if (!table.header.empty()) {
    std::set<std::size_t> all;
    for (std::size_t k = 0; k < x; ++k) all.insert(k);
    VELMORA_TRY(add_row(table.header, all));
  }
  for (const auto& row : table.rows) VELMORA_TRY(add_row(row, {}));
  std::set<std::size_t> footer_bold;
  // With a single column both entries are 0 and the set holds just one. Other table styles leave
  // the footer plain.
  if (table.style == ThermalTableStyle::Totals) footer_bold = {0, x - 1};
  for (const auto& row : table.footer_rows) VELMORA_TRY(add_row(row, footer_bold));
  return out;
}

}  // namespace

// For one or more columns the widths add up to the Normal columns of the paper, fixed sets
// included, such as 7 + 8 + 8 + 9 = 32. layout_thermal_table_row takes that sum as the full line
// width.
std::vector<unsigned> thermal_table_widths(ThermalPaperSize paper, ThermalTableStyle style,
                                           std::size_t columns) {
  const bool wide = paper == ThermalPaperSize::Mm80;
  if (columns == 4 && style == ThermalTableStyle::Totals)
    return wide ? std::vector<unsigned>{14, 10, 10, 14} : std::vector<unsigned>{7, 8, 8, 9};
  if (!wide && columns == 3 && style == ThermalTableStyle::Plain) return {8, 12, 12};
  const unsigned total = thermal_normal_columns(paper);
  std::vector<unsigned> widths(columns, 0);
  // Zero columns must leave before the code below touches widths[0] and divides by the count.
  if (columns == 0) return widths;
  if (columns > total) {
    widths[0] = total;
    return widths;
  }
  const unsigned each = total / static_cast<unsigned>(columns);
  std::fill(widths.begin(), widths.end(), each);
  // The first column takes the remainder: 32 over 5 columns is 6 each with 2 left, giving 8, 6, 6,
  // 6, 6.
  widths[0] += total - static_cast<unsigned>(columns) * each;
  return widths;
}

// Places the cells from right to left, so that a wide right cell pushes its left neighbours
// further left, then writes the line from left to right. The first cell gets what is left and may
// continue on full-width lines below.
TextResult<std::vector<ThermalLine>> layout_thermal_table_row(const std::vector<unsigned>& widths,
                                                              const ThermalRow& cells,
                                                              const std::set<std::size_t>& bold_columns) {
  struct RightCell {
    std::string text;
    // Column just past the cell's text, counted from the left edge of the paper.
    long end;
    bool bold;
  };
  auto cell_at = [&](std::size_t k) { return k < cells.size() ? cells[k] : std::string(); };
  auto full_line = [](std::string text, bool bold) {
    return text_line(std::move(text), bold ? 1 : 0, ThermalTextAlign::Left, ThermalTextSize::Normal);
  };

  long total = 0;
  for (unsigned w : widths) total += w;
  // end_limit is where the text to the right begins, and span is the right edge of the current
  // column. Starting one past the total lets a filled last cell reach the edge despite the blank
  // column taken off below.
  long end_limit = total + 1;
  long span = total;
  std::vector<RightCell> right;  // last column first
  bool any_right_text = false;
  for (std::size_t k = widths.size(); k-- > 1;) {
    std::string cell = cell_at(k);
    const long cols = thermal_text_columns(cell);
    // A filled cell stops one column short of the text on its right, while an empty one needs no
    // such gap. With widths 8, 12, 12 and a last cell of 20, the middle cell must end at 11
    // instead of 20. The values are signed because end_limit - 1 can be -1.
    long avail = std::max(0L, std::min(cell.empty() ? end_limit : end_limit - 1, span));
    if (cols > avail) return std::string("thermal table row is wider than the paper");
    any_right_text = any_right_text || !cell.empty();
    right.push_back(RightCell{std::move(cell), avail, bold_columns.count(k) > 0});
    end_limit = avail - cols;
    span -= widths[k];
  }

  Lines out;
  const long w0 = widths.empty() ? 0 : widths[0];
  const bool bold0 = bold_columns.count(0) > 0;
  const unsigned first_width = static_cast<unsigned>(std::max(0L, std::min(end_limit - 1, w0)));
  const unsigned full = static_cast<unsigned>(total);
  std::string first = cell_at(0);
  // Beside other text only the first word has to fit, as the rest can wrap below. With nothing to
  // the right, the whole cell must fit or it moves to full-width lines.
  const std::string prefix = any_right_text ? first_word_prefix(first) : first;
  if (thermal_text_columns(prefix) > first_width) {
    for (auto& l : wrap_thermal_text(first, full, full)) out.emplace_back(full_line(std::move(l), bold0));
    if (!any_right_text) return out;
    // The first cell is already printed above, so the line with the right cells starts blank.
    first.clear();
  }

  std::vector<std::string> wrapped = wrap_thermal_text(first, first_width, full);
  ThermalTextLine line = full_line("", bold0);
  const long first_end = std::max(0L, std::min(end_limit, w0));
  line.runs[0].text = pad_thermal_right(wrapped.empty() ? "" : wrapped[0], static_cast<unsigned>(first_end));
  long prev_end = first_end;
  // The cells were stored last column first, so walking backwards gives paper order. Each run is
  // padded from the previous end to its own, which makes the run widths add up to the full line.
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    const long width = std::max(0L, it->end - prev_end);
    line.runs.push_back(ThermalRun{pad_thermal_left(it->text, static_cast<unsigned>(width)),
                                   static_cast<std::uint8_t>(it->bold ? 1 : 0)});
    prev_end = it->end;
  }
  out.emplace_back(std::move(line));
  // Later pieces were wrapped to the full width and stand under the row, without padding.
  for (std::size_t i = 1; i < wrapped.size(); ++i) out.emplace_back(full_line(std::move(wrapped[i]), bold0));
  return out;
}

TextResult<std::vector<ThermalLine>> layout_thermal_document(const ThermalDocument& doc,
                                                             bool image_layout) {
  const ThermalPaperSize paper = doc.paper_size;
  Lines out;
  for (const auto& block : doc.blocks) {
    if (const auto* t = std::get_if<ThermalTextBlock>(&block)) {
      layout_text(out, paper, image_layout, t->text, t->align, t->bold, t->size);
    } else if (const auto* kv = std::get_if<ThermalKeyValueBlock>(&block)) {
      // The lines move through the helper and come back in its result; on failure they are dropped
      // with it.
      VELMORA_ASSIGN_OR_RETURN(out, layout_key_value(std::move(out), paper, image_layout, *kv));
    } else if (const auto* table = std::get_if<ThermalTableBlock>(&block)) {
      VELMORA_ASSIGN_OR_RETURN(out, layout_table(std::move(out), paper, *table));
    } else if (const auto* title = std::get_if<ThermalTitleBlock>(&block)) {
      layout_title(out, paper, image_layout, *title);
    } else if (std::holds_alternative<ThermalSeparatorBlock>(block)) {
      layout_text(out, paper, image_layout, std::string(thermal_normal_columns(paper), '-'),
                  ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
    } else if (std::holds_alternative<ThermalBlankLineBlock>(block)) {
      out.emplace_back(ThermalTextLine{});
    } else if (const auto* qr = std::get_if<ThermalQrBlock>(&block)) {
      out.emplace_back(ThermalQrLine{qr->payload});
    } else if (const auto* bc = std::get_if<ThermalBarcodeBlock>(&block)) {
      out.emplace_back(ThermalBarcodeLine{bc->payload});
    }
  }
  return out;
}

}  // namespace velmora::print

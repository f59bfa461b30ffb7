/*
 * Checks thermal layout from pushed blocks to finished lines, along with the paper-size parser,
 * padding and wrapping it builds on. Most layout tests fill a document through the push functions,
 * run it through lay and compare the flattened strings from texts, looking at single runs where
 * bold, alignment or size matters. Failure cases call layout_thermal_document directly to read the
 * error text. Expected strings spell out each padding space, so a shift of one column makes a test
 * fail.
 */
#include "print/thermal_layout.hpp"

#include <gtest/gtest.h>

#include "print/thermal_text.hpp"

namespace velmora::print {
namespace {

using Strings = std::vector<std::string>;

// The concatenated runs of each text line; "[qr]" / "[barcode]" for symbols.
Strings texts(const std::vector<ThermalLine>& lines) {
  Strings out;
  for (const auto& line : lines) {
    if (const auto* t = std::get_if<ThermalTextLine>(&line)) {
      std::string s;
      for (const auto& r : t->runs) s += r.text;
      out.push_back(s);
    } else {
      out.push_back(std::holds_alternative<ThermalQrLine>(line) ? "[qr]" : "[barcode]");
    }
  }
  return out;
}

// A failed layout is reported here with its message, and the caller then gets an empty list.
std::vector<ThermalLine> lay(const ThermalDocument& doc, bool image = true) {
  auto r = layout_thermal_document(doc, image);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::vector<ThermalLine>{};
}

TEST(ThermalPaper, ParseAndTypeBindings) {
  EXPECT_EQ(*parse_thermal_paper_size("58mm"), ThermalPaperSize::Mm58);
  EXPECT_EQ(*parse_thermal_paper_size("  80mm \n"), ThermalPaperSize::Mm80);
  // Outer white space is accepted, but a space inside the value or a change of case is not.
  for (const char* bad : {"58MM", "58 mm", "", "A4"})
    EXPECT_EQ(parse_thermal_paper_size(bad).error(), "thermal paper_size is invalid") << bad;
  EXPECT_EQ(thermal_paper_size_ts_declaration(), "type ThermalPaperSize = \"58mm\" | \"80mm\";");
  EXPECT_EQ(receipt_print_mode_ts_declaration(), "type ReceiptPrintMode = \"text\" | \"image\";");
  EXPECT_EQ(thermal_paper_size_ts_name(), "ThermalPaperSize");
}

TEST(ThermalText, PaddingNeverTruncates) {
  // "中" fills two columns, so two spaces bring it to four; padding counts columns, not bytes or
  // characters.
  EXPECT_EQ(pad_thermal_left("中", 4), "  中");
  EXPECT_EQ(pad_thermal_right("ab", 4), "ab  ");
  EXPECT_EQ(pad_thermal_left("abcdef", 3), "abcdef");
}

// The first line and the following ones have separate limits, which the table layout needs for a
// first cell that starts in a narrow column and goes on at full width.
TEST(ThermalWrap, Cases) {
  struct Case {
    std::string text;
    unsigned first, next;
    Strings expected;
  };
  const std::string forty(40, 'x');
  // Leading spaces are repeated on the continuation line, as "  España" shows, and a space at a
  // break is dropped. Text made only of spaces is cut by width instead: five at limit 2 give 2, 2
  // and 1. With limits 4 and 8, "aaa bbb" needs 7 and breaks, while "bbb ccc" fits the second
  // line.
  const Case cases[] = {
      {"  Calle Mayor 12, 28001 Madrid, España", 32, 32, {"  Calle Mayor 12, 28001 Madrid,", "  España"}},
      {forty, 32, 32, {std::string(32, 'x'), std::string(8, 'x')}},
      {"", 32, 32, {}},
      {"   ", 32, 32, {"   "}},
      {"     ", 2, 2, {"  ", "  ", " "}},
      {"ab cd", 1, 1, {"a", "b", "c", "d"}},
      {"中文字", 3, 3, {"中", "文", "字"}},
      {"中", 1, 1, {"中"}},  // a character wider than the limit goes alone
      {"aaa bbb ccc", 4, 8, {"aaa", "bbb ccc"}},
      {"a  b", 32, 32, {"a  b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_thermal_text(c.text, c.first, c.next), c.expected) << c.text;
}

// Line breaks of both kinds split the text, an empty line in the middle stays, and a final break
// adds none.
TEST(ThermalLayout, TextBlocks) {
  ThermalDocument doc;
  push_thermal_text(doc, "a\r\n\r\nb", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  push_thermal_text(doc, "  \n ", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);  // blank: dropped
  push_thermal_text(doc, "x\n", ThermalTextAlign::Center, 1, ThermalTextSize::Medium);
  auto lines = lay(doc);
  EXPECT_EQ(texts(lines), (Strings{"a", "", "b", "x"}));
  const auto& x = std::get<ThermalTextLine>(lines[3]);
  EXPECT_EQ(x.align, 1);
  EXPECT_EQ(x.size, 1);
  EXPECT_EQ(x.runs.at(0).bold, 1);
  // Three pushes leave two blocks, because the blank text is dropped on pushing and never reaches
  // the layout.
  EXPECT_EQ(doc.blocks.size(), 2u);
}

TEST(ThermalLayout, MediumColumnsDifferBetweenLayouts) {
  ThermalDocument doc;
  // Twenty characters lie between the two column counts, so only the text layout has to wrap them.
  push_thermal_text(doc, std::string(20, 'm'), ThermalTextAlign::Left, 0, ThermalTextSize::Medium);
  EXPECT_EQ(texts(lay(doc, true)).size(), 1u);   // 21 columns
  EXPECT_EQ(texts(lay(doc, false)).size(), 2u);  // 16 columns
}

TEST(ThermalLayout, KeyValue) {
  ThermalDocument doc;
  push_thermal_key_value(doc, "TOTAL", "12,50 €", 10, 1, 1, ThermalTextSize::Normal);
  auto lines = lay(doc);
  ASSERT_EQ(lines.size(), 1u);
  // The left part is padded to 32 - 10 - 1 = 21, which is 16 spaces after "TOTAL". The gap adds 1
  // and right-aligning 7 columns in 10 adds 3, so 20 in all.
  const std::string expected = "TOTAL" + std::string(20, ' ') + "12,50 €";
  EXPECT_EQ(texts(lines)[0], expected);
  // The euro sign takes several bytes but one column, so the byte length would not give 32.
  EXPECT_EQ(thermal_text_columns(expected), 32u);
  EXPECT_EQ(std::get<ThermalTextLine>(lines[0]).runs[0].bold, 1);

  ThermalDocument large;
  // Reserving 10 + 1 columns leaves room for Large text on narrow paper; the 16 + 1 below does
  // not, although the texts themselves are short.
  push_thermal_key_value(large, "Total", "5", 10, 1, 0, ThermalTextSize::Large);
  EXPECT_TRUE(layout_thermal_document(large, true).ok());
  ThermalDocument bad;
  push_thermal_key_value(bad, "Total", "5", 16, 1, 0, ThermalTextSize::Large);
  // A valid block after the bad one shows that one failure rejects the whole document.
  push_thermal_text(bad, "never", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  EXPECT_EQ(layout_thermal_document(bad, true).error(), "thermal columns layout is invalid");

  ThermalDocument wrapped;
  // The name is 31 columns wide, and 31 + 10 + 1 exceeds 32, so the value moves to its own line
  // behind 29 spaces.
  push_thermal_key_value(wrapped, "Cliente con un nombre muy largo", "Ana", 10, 1, 0, ThermalTextSize::Normal);
  EXPECT_EQ(texts(lay(wrapped)), (Strings{"Cliente con un nombre muy largo", std::string(29, ' ') + "Ana"}));

  ThermalDocument blank;
  push_thermal_key_value(blank, " ", "\t", 10, 1, 0, ThermalTextSize::Normal);
  // A pair with nothing but white space on both sides adds no block.
  EXPECT_TRUE(blank.blocks.empty());
}

TEST(ThermalLayout, TitleSeparatorBlankAndSymbols) {
  ThermalDocument doc;
  push_thermal_title(doc, "FACTURA", "F1-0001");  // 15 columns: one line
  push_thermal_title(doc, "TICKET DE VENTA", "A-123");  // 21: two lines
  // The empty first part must leave neither a leading space nor an empty line.
  push_thermal_title(doc, "", "25,00 €");
  push_thermal_separator(doc);
  push_thermal_blank_line(doc);
  push_thermal_qr(doc, " 😀 ");
  push_thermal_barcode(doc, "A-1");
  auto lines = lay(doc);
  EXPECT_EQ(texts(lines), (Strings{"FACTURA F1-0001", "TICKET DE VENTA", "A-123", "25,00 €",
                                   std::string(32, '-'), "", "[qr]", "[barcode]"}));
  const auto& title = std::get<ThermalTextLine>(lines[0]);
  EXPECT_EQ(title.align, 1);
  EXPECT_EQ(title.size, 2);
  // A blank-line block has no runs at all, which the flattened text cannot tell apart from one
  // empty run.
  EXPECT_EQ(std::get<ThermalTextLine>(lines[5]).runs.size(), 0u);
  // The QR payload keeps its spaces and its emoji: it is passed on as it is, not sanitised like
  // printed text.
  EXPECT_EQ(std::get<ThermalQrLine>(lines[6]).payload, " 😀 ");

  ThermalDocument wide;
  wide.paper_size = ThermalPaperSize::Mm80;
  push_thermal_separator(wide);
  EXPECT_EQ(texts(lay(wide)), Strings{std::string(48, '-')});
}

// Covers the fixed width sets, the even split, and the remainder that goes to the first column.
TEST(ThermalTable, ColumnWidths) {
  using W = std::vector<unsigned>;
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Totals, 4), (W{7, 8, 8, 9}));
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm80, ThermalTableStyle::Totals, 4), (W{14, 10, 10, 14}));
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Plain, 4), (W{8, 8, 8, 8}));
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm80, ThermalTableStyle::Plain, 3), (W{16, 16, 16}));
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Plain, 3), (W{8, 12, 12}));
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Plain, 5), (W{8, 6, 6, 6, 6}));
  // With 33 columns on 32 there is less than one each, so the first takes the whole width and the
  // others get 0.
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Plain, 33)[0], 32u);
  EXPECT_EQ(thermal_table_widths(ThermalPaperSize::Mm58, ThermalTableStyle::Plain, 33)[32], 0u);
}

// The right cells end at columns 15, 23 and 32, from the widths 7, 8, 8 and 9.
TEST(ThermalTable, Rows) {
  ThermalDocument doc;
  push_thermal_table_row(doc, ThermalTableStyle::Totals, {"Art", "Ud", "Precio", "Total"},
                         {{"Camisa lavada y planchada", "2", "3.50", "7.00"},
                          {"Edredones", "1", "25.00", "25.00"},
                          {}},
                         {{"TOTAL", "", "", "32.00"}});
  auto lines = lay(doc);
  // "Camisa" fits in 7 columns, so it shares the line with the numbers and the other words follow
  // below at full width. "Edredones" needs 9, so it gets its own line above them. The row without
  // cells still prints 32 spaces.
  EXPECT_EQ(texts(lines), (Strings{
                              "Art          Ud  Precio    Total",
                              "Camisa        2    3.50     7.00",
                              "lavada y planchada",
                              "Edredones",
                              "              1   25.00    25.00",
                              std::string(32, ' '),
                              "TOTAL                      32.00",
                          }));
  // Header bold everywhere; footer bold in its first and last columns.
  const auto& header = std::get<ThermalTextLine>(lines[0]);
  ASSERT_EQ(header.runs.size(), 4u);
  for (const auto& r : header.runs) EXPECT_EQ(r.bold, 1);
  const auto& footer = std::get<ThermalTextLine>(lines[6]);
  EXPECT_EQ(footer.runs[0].bold, 1);
  EXPECT_EQ(footer.runs[1].bold, 0);
  EXPECT_EQ(footer.runs[3].bold, 1);
  // Body rows of a Totals table stay plain, even in the first column.
  EXPECT_EQ(std::get<ThermalTextLine>(lines[1]).runs[0].bold, 0);
}

TEST(ThermalTable, TooWideCellFails) {
  ThermalDocument doc;
  // The widest a last cell may be is the full 32 columns; 40 digits are refused, not cut or
  // wrapped.
  push_thermal_table_row(doc, ThermalTableStyle::Plain, {}, {{"a", std::string(40, '9')}}, {});
  EXPECT_EQ(layout_thermal_document(doc, true).error(), "thermal table row is wider than the paper");
  ThermalDocument empty;
  push_thermal_table_row(empty, ThermalTableStyle::Plain, {}, {}, {});
  // A table without header, rows or footer is not added to the document.
  EXPECT_TRUE(empty.blocks.empty());
}

TEST(ThermalTable, LongFirstCellWithoutRightText) {
  ThermalDocument doc;
  // The 31-column text exceeds the first width of 8, but with nothing to its right it takes one
  // full-width line and no padded row follows. The "x" fits, so its row is padded to 8 + 12 + 12
  // columns.
  push_thermal_table_row(doc, ThermalTableStyle::Plain, {}, {{"Observaciones del pedido largas"}, {"x", "", ""}}, {});
  // The first row has one cell, so the table has three columns from row two.
  EXPECT_EQ(texts(lay(doc)), (Strings{"Observaciones del pedido largas", "x" + std::string(31, ' ')}));
}

}  // namespace
}  // namespace velmora::print

/*
 * Checks the preview page as exact strings: the page frame, single text lines, runs within a line,
 * symbols and whole documents. Most tests build a small document, render it through page and cut
 * out the container's content with body_of. Because numbers are compared with all their digits,
 * even a reordered floating-point calculation can make a test fail.
 */
#include "print/thermal_preview.hpp"

#include <gtest/gtest.h>

#include "print/print_test_documents.hpp"
#include "print/print_test_support.hpp"

namespace velmora::print {
namespace {

// A failed render is recorded as a test failure with its message and yields an empty string, so
// the test goes on without reading a missing value.
std::string page(const ThermalDocument& doc) {
  auto r = render_thermal_lines_svg(doc);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r->html : std::string();
}

// Returns what lies between the container's opening tag and the page's closing tags. The closing
// tags are searched from the end, since QR codes and barcodes bring their own closing div tags
// into the body.
std::string body_of(const std::string& html) {
  const std::string open = "<div class=\"receipt-container\">";
  const auto start = html.find(open) + open.size();
  return html.substr(start, html.rfind("</div></body></html>") - start);
}

const std::string kSvgOpen = "<svg class=\"thermal-line\" xmlns=\"http://www.w3.org/2000/svg\" ";

// A default document uses 58 mm paper, and its empty body shows the frame alone. The padding
// follows from the printable dots: (58 - 384 * 25.4 / 203) / 2 is about 4.976, and for 80 mm paper
// (80 - 576 * 25.4 / 203) / 2 is about 3.965.
TEST(ThermalPreview, EmptyDocumentPage) {
  EXPECT_EQ(page(ThermalDocument{}),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>Receipt</title><style>\n"
            "body{margin:0;background:#fff;color:#111;}\n"
            ".receipt-container{box-sizing:border-box;width:58mm;padding:4.976354679802959mm;margin:0 auto;}\n"
            ".thermal-line{display:block;width:100%;}\n"
            ".thermal-qr,.thermal-barcode{display:flex;justify-content:center;}\n"
            "</style></head><body><div class=\"receipt-container\"></div></body></html>");
  ThermalDocument wide;
  wide.paper_size = ThermalPaperSize::Mm80;
  EXPECT_NE(page(wide).find("width:80mm;padding:3.9645320197044356mm;"), std::string::npos);
}

TEST(ThermalPreview, Lines) {
  struct Case {
    ThermalDocument doc;
    std::string body;
  };
  auto text_doc = [](std::string text, ThermalTextAlign align, ThermalTextSize size, std::uint8_t bold,
                     ThermalPaperSize paper = ThermalPaperSize::Mm58) {
    ThermalDocument doc;
    doc.paper_size = paper;
    push_thermal_text(doc, std::move(text), align, bold, size);
    return doc;
  };
  ThermalDocument blank;
  push_thermal_blank_line(blank);
  // A blank line still produces an svg of full height, with no text element inside, so it keeps
  // its space on the page. In "A中B" the wide character takes two columns, which moves B from 24 to
  // 36. The centred Large line starts at (384 - 10 * 24) / 2 = 72. In the last case positions are
  // counted before escaping, so "&amp;" takes one 18-dot step like a letter.
  const Case cases[] = {
      {blank, kSvgOpen + "viewBox=\"0 0 384 30\" height=\"3.7536945812807883mm\" font-family=\"monospace\" "
                         "font-size=\"20\" style=\"white-space:pre\"></svg>"},
      {text_doc("A中B", ThermalTextAlign::Left, ThermalTextSize::Normal, 0),
       kSvgOpen + "viewBox=\"0 0 384 30\" height=\"3.7536945812807883mm\" font-family=\"monospace\" "
                  "font-size=\"20\" style=\"white-space:pre\"><text x=\"0 12 36\" y=\"50%\" "
                  "dominant-baseline=\"central\" font-weight=\"400\" xml:space=\"preserve\">A中B</text></svg>"},
      {text_doc("ABCDEFGHIJ", ThermalTextAlign::Center, ThermalTextSize::Large, 1),
       kSvgOpen + "viewBox=\"0 0 384 54\" height=\"6.756650246305418mm\" font-family=\"monospace\" "
                  "font-size=\"40\" style=\"white-space:pre\"><text x=\"72 96 120 144 168 192 216 240 264 288\" "
                  "y=\"50%\" dominant-baseline=\"central\" font-weight=\"700\" "
                  "xml:space=\"preserve\">ABCDEFGHIJ</text></svg>"},
      {text_doc("Fish & Chips <2> 'x' \"y\"", ThermalTextAlign::Left, ThermalTextSize::Medium, 0,
                ThermalPaperSize::Mm80),
       kSvgOpen + "viewBox=\"0 0 576 42\" height=\"5.255172413793103mm\" font-family=\"monospace\" "
                  "font-size=\"30\" style=\"white-space:pre\"><text x=\"0 18 36 54 72 90 108 126 144 162 180 198 "
                  "216 234 252 270 288 306 324 342 360 378 396 414\" y=\"50%\" dominant-baseline=\"central\" "
                  "font-weight=\"400\" xml:space=\"preserve\">Fish &amp; Chips &lt;2&gt; &#39;x&#39; "
                  "&quot;y&quot;</text></svg>"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(page(c.doc)), c.body);
}

// Runs of one line are placed one after the other across the full 384 dots. Each cell is padded
// with spaces to 16 columns of 12 dots, so the second run starts at 16 * 12 = 192 and its "c"
// lands on the last position, 372.
TEST(ThermalPreview, RunsContinueTheirPositions) {
  ThermalDocument doc;
  // An entry with both texts empty adds no line, so the table row is the first thing in the body.
  push_thermal_key_value(doc, "", "", 0, 0, 0, ThermalTextSize::Normal);  // dropped
  push_thermal_table_row(doc, ThermalTableStyle::Plain, {}, {{"ab", "c"}}, {});
  const std::string body = body_of(page(doc));
  // Two runs: "ab" padded to 16 columns, then "c" right-aligned in the next 16.
  const std::string first_run_end = "x=\"0 12 24 36 48 60 72 84 96 108 120 132 144 156 168 180\"";
  const std::string second_run = "x=\"192 204 216 228 240 252 264 276 288 300 312 324 336 348 360 372\"";
  EXPECT_NE(body.find(first_run_end), std::string::npos) << body;
  EXPECT_NE(body.find(second_run), std::string::npos) << body;
}

TEST(ThermalPreview, Symbols) {
  ThermalDocument doc;
  push_thermal_qr(doc, "https://ex.com/a?b=1");
  push_thermal_barcode(doc, "ABCD");
  const std::string body = body_of(page(doc));
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // check. The QR code is 264 dots wide, and 264 * 25.4 / 203 gives the 33.03 mm.
  EXPECT_EQ(body.rfind("<div class=\"thermal-qr\"><?xml version=\"1.0\" standalone=\"yes\"?><svg aria-label=\"QR Code\" "
                       "style=\"width:33.03mm;height:33.03mm\"",
                       0),
            0u);
  EXPECT_NE(body.find("</svg></div><div class=\"thermal-barcode\"><svg aria-label=\"Code 128\" "
                      "xmlns=\"http://www.w3.org/2000/svg\" shape-rendering=\"crispEdges\" viewBox=\"0 0 297 64\""),
            std::string::npos);

  // The text line before the barcode renders without trouble, yet the result is still an error: a
  // symbol that cannot be built discards the whole page.
  ThermalDocument bad;
  push_thermal_text(bad, "x", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  push_thermal_barcode(bad, std::string(30, 'X'));
  EXPECT_EQ(render_thermal_lines_svg(bad).error(), "barcode payload is too long for its width");
  // Here the error comes from the layout step and is passed on unchanged, before any line is
  // rendered.
  ThermalDocument bad_layout;
  push_thermal_key_value(bad_layout, "a", "b", 40, 1, 0, ThermalTextSize::Normal);
  EXPECT_EQ(render_thermal_lines_svg(bad_layout).error(), "thermal columns layout is invalid");
}

TEST(ThermalPreview, XPositions) {
  // The wide character advances x by 24, so B sits at 36 and the next run would start at 48. An
  // empty run has no positions.
  auto p = thermal_text_x_positions("A中B", 0, 12);
  EXPECT_EQ(p.xs, (std::vector<long>{0, 12, 36}));
  EXPECT_EQ(p.next_x, 48);
  EXPECT_TRUE(thermal_text_x_positions("", 7, 12).xs.empty());
}

// Whole documents are compared with stored pages, so an intended change of markup or layout needs
// new golden files too.
TEST(ThermalPreview, GoldenDocuments) {
  testing::expect_golden("ticket_58mm.preview.html", page(testing::ticket_58mm()));
  testing::expect_golden("invoice_80mm.preview.html", page(testing::invoice_80mm()));
  testing::expect_golden("label_58mm.preview.html", page(testing::label_58mm()));
}

}  // namespace
}  // namespace velmora::print

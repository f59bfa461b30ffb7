/*
 * Checks symbol building at three levels: exact symbol values and sizes, exact SVG text, and a
 * round trip through an external decoder. The round trip paints the bars or modules into a grey
 * image by hand, writes it as PGM into a scratch folder and compares what zbarimg reads with the
 * payload. It fails where zbarimg can't be run.
 */
#include "print/symbols.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "print/print_test_support.hpp"

namespace velmora::print {
namespace {

using testing::TempDir;
using testing::write_pgm;
using testing::zbar_decode;

std::size_t count(const std::string& s, std::string_view needle) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches would count too.
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// Scale is the rounded-up quotient of 240 and the size with its quiet zone: 25 + 8 = 33 gives 8.
// The largest symbol, 177 + 8 = 185, gives 2 and 370 dots, which still fits the 384 dots of 58 mm
// paper.
TEST(ThermalQr, ScaleBySize) {
  struct Case {
    std::string payload;
    unsigned size, scale;
  };
  const Case cases[] = {
      {"hello", 21, 9},
      {"https://ex.com/a?b=1", 25, 8},
      {std::string(2300, 'a'), 177, 2},
  };
  for (const auto& c : cases) {
    auto qr = build_thermal_qr(c.payload);
    ASSERT_TRUE(qr.ok()) << qr.error();
    EXPECT_EQ(qr->size, c.size);
    EXPECT_EQ(qr->scale, c.scale);
    EXPECT_LE(qr->drawn_dots(), 384u);
  }
  // Even the largest QR version holds fewer than 3000 bytes at level M, so this payload takes the
  // exception path.
  auto big = build_thermal_qr(std::string(3000, 'a'));
  ASSERT_FALSE(big.ok());
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(big.error().rfind("qr payload is invalid: ", 0), 0u) << big.error();
}

TEST(ThermalQr, Svg) {
  auto qr = build_thermal_qr("https://ex.com/a?b=1");
  ASSERT_TRUE(qr.ok());
  // 33 modules at 8 dots are 264 dots, or 33.03 mm. The expected path begins at 4 4 because a
  // finder pattern fills the corner next to the quiet zone.
  const std::string svg = render_qr_svg(*qr, qr->drawn_dots() * 25.4 / 203);
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"yes\"?><svg aria-label=\"QR Code\" "
                      "style=\"width:33.03mm;height:33.03mm\" xmlns=\"http://www.w3.org/2000/svg\" "
                      "version=\"1.1\" width=\"33\" height=\"33\" viewBox=\"0 0 33 33\" "
                      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"33\" height=\"33\" "
                      "fill=\"#ffffff\"/><path fill=\"#000000\" d=\"M4 4h1v1H4V4M5 4h1v1H5V4",
                      0),
            0u)
      << svg.substr(0, 400);
  EXPECT_EQ(count(svg, "<path"), 1u);
  EXPECT_EQ(svg.substr(svg.size() - 9), "\"/></svg>");
  EXPECT_NE(render_invoice_qr_svg(*qr).find("width:36.00mm;height:36.00mm"), std::string::npos);
}

TEST(Code128, PatternsAreElevenModules) {
  // Each symbol is three bars in 11 modules; the stop symbol four bars in 13.
  for (unsigned v = 0; v < 106; ++v) {
    // Symbol 0 follows each tested symbol, so its first bar, index 3, shows where the tested one
    // ended: 10 quiet modules plus 11 is 21. Module width stays at its default of 1, so dots equal
    // modules.
    Code128Barcode pair;
    pair.symbols = {static_cast<std::uint8_t>(v), 0};
    pair.count = 2;
    auto bars = code128_bars(pair);
    ASSERT_EQ(bars.size(), 6u) << v;
    EXPECT_EQ(bars[3].x, 21u) << v;
  }
  Code128Barcode stop;
  stop.symbols = {106};
  stop.count = 1;
  auto bars = code128_bars(stop);
  ASSERT_EQ(bars.size(), 4u);
  // The quiet zone of 10 plus 13 modules ends at 23, the stop symbol's last width being a bar.
  EXPECT_EQ(bars.back().x + bars.back().width, 23u);
}

TEST(Code128, CodeSetsAndCheck) {
  // Appends check and stop by a separate calculation, so the table below lists only start and data
  // symbols and doesn't lean on the encoder.
  auto with_check = [](std::vector<std::uint8_t> s) {
    unsigned sum = s[0];
    for (std::size_t k = 1; k < s.size(); ++k) sum += unsigned(k) * s[k];
    s.push_back(static_cast<std::uint8_t>(sum % 103));
    s.push_back(106);
    return s;
  };
  struct Case {
    std::string payload;
    std::vector<std::uint8_t> data;  // start and data symbols
  };
  // The cases cover both starts into set C, three digits that stay in B, a detour through A, and
  // entering and leaving C in the middle.
  const Case cases[] = {
      {"ABCD", {104, 33, 34, 35, 36}},
      {"12345678", {105, 12, 34, 56, 78}},
      {"12", {105, 12}},
      {"123", {104, 17, 18, 19}},
      {"a\tb", {104, 65, 101, 73, 100, 66}},  // CODE A for the tab, CODE B back
      {"A12345", {104, 33, 17, 99, 23, 45}},  // odd digit run at the end: one digit in B first
      {"12345X", {105, 12, 34, 100, 21, 56}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_code128(c.payload), with_check(c.data)) << c.payload;
}

TEST(Code128, FittingToWidth) {
  struct Case {
    unsigned dots;
    unsigned module_width;
  };
  // "ABCD": 7 symbols, 99 modules.
  for (auto c : {Case{384, 3}, Case{576, 4}, Case{360, 3}, Case{99, 1}}) {
    auto bc = prepare_code128("ABCD", c.dots, 64);
    ASSERT_TRUE(bc.ok());
    EXPECT_EQ(bc->count, 7u);
    EXPECT_EQ(bc->total_modules(), 99u);
    EXPECT_EQ(bc->module_width, c.module_width) << c.dots;
    EXPECT_EQ(code128_bars(*bc).front().x, 10 * c.module_width);
  }
  const std::string thirty(30, 'X');  // 33 symbols, 385 modules
  // A single dot short is an error, as a module can't be narrower than one dot.
  EXPECT_EQ(prepare_code128(thirty, 384, 64).error(), "barcode payload is too long for its width");
  EXPECT_EQ(prepare_code128(thirty, 576, 64)->module_width, 1u);
  EXPECT_EQ(prepare_code128("ABCD", 98, 64).error(), "barcode payload is too long for its width");
}

TEST(Code128, Svg) {
  // 360 dots give width 3, so the drawing is 297 dots wide. The start symbol's widths 2, 1, 1 put
  // its first bar at 30, 6 wide, and the second at 39, 3 wide.
  auto bc = prepare_code128("ABCD", 360, 48);
  ASSERT_TRUE(bc.ok());
  const std::string svg = render_code128_svg(*bc);
  EXPECT_EQ(svg.rfind("<svg aria-label=\"Code 128\" xmlns=\"http://www.w3.org/2000/svg\" "
                      "shape-rendering=\"crispEdges\" viewBox=\"0 0 297 48\" "
                      "style=\"width:37.16mm;height:6.01mm\"><rect width=\"100%\" height=\"100%\" "
                      "fill=\"#fff\"/><g fill=\"#000\"><rect x=\"30\" y=\"0\" width=\"6\" height=\"48\" />"
                      "<rect x=\"39\" y=\"0\" width=\"3\" height=\"48\" />",
                      0),
            0u)
      << svg.substr(0, 400);
  EXPECT_EQ(svg.substr(svg.size() - 10), "</g></svg>");
  // The background rectangle begins with a width attribute, so this needle finds the bars alone.
  EXPECT_EQ(count(svg, "<rect x="), code128_bars(*bc).size());
}

// Symbols drawn at their printed size are read back by an independent decoder.
TEST(Symbols, DecodedByZbar) {
  TempDir dir;
  for (std::string payload : {"ORD-2024-000123", "12345678", "a\tb", "GC 7731 0042", "F1-2026-000042"}) {
    auto bc = prepare_code128(payload, 576, 64);
    ASSERT_TRUE(bc.ok());
    // The extra 20 rows leave 10 white ones above and 10 below the bars; the side quiet zones are
    // already part of the width.
    const unsigned w = bc->total_modules() * bc->module_width, h = bc->bar_height + 20;
    std::vector<std::uint8_t> px(std::size_t(w) * h, 255);
    for (const auto& bar : code128_bars(*bc))
      for (unsigned y = 10; y < 10 + bc->bar_height; ++y)
        for (unsigned x = bar.x; x < bar.x + bar.width; ++x) px[std::size_t(y) * w + x] = 0;
    const auto file = dir.path() / "bc.pgm";
    write_pgm(file, px, w, h);
    EXPECT_EQ(zbar_decode(file), "CODE-128:" + payload + "\n");
  }
  // The second payload has characters outside ASCII, so its UTF-8 bytes must survive encoding and
  // decoding unchanged.
  for (std::string payload : {"https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678&numserie=F1-2026-42&fecha=17-12-2026&importe=25.00",
                              "Año 2026 中文"}) {
    auto qr = build_thermal_qr(payload);
    ASSERT_TRUE(qr.ok());
    const unsigned n = qr->drawn_dots();
    std::vector<std::uint8_t> px(std::size_t(n) * n, 255);
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x) {
        const unsigned c = x / qr->scale, r = y / qr->scale;
        // The range checks must come before dark(): c and r are unsigned, and subtracting 4 inside
        // the quiet zone would wrap around to a huge index.
        if (c >= 4 && r >= 4 && c < qr->size + 4 && r < qr->size + 4 && qr->dark(c - 4, r - 4))
          px[std::size_t(y) * n + x] = 0;
      }
    const auto file = dir.path() / "qr.pgm";
    write_pgm(file, px, n, n);
    EXPECT_EQ(zbar_decode(file), "QR-Code:" + payload + "\n");
  }
}

}  // namespace
}  // namespace velmora::print

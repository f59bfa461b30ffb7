/*
 * Checks the painted bitmap and its printer stream, from single bytes up to complete documents
 * whose symbols are read back. Tests that paint glyphs need the default fonts and are skipped
 * without them, while the encoder test builds its images by hand. Since glyph shapes depend on the
 * font, the text tests measure the span of dark columns and allow a few dots of tolerance instead
 * of comparing pixels.
 */
#include "print/thermal_raster.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "print/escpos_text.hpp"
#include "print/print_test_documents.hpp"
#include "print/print_test_support.hpp"

namespace velmora::print {
namespace {

using testing::hex;

bool default_fonts_present() {
  const auto s = default_thermal_font_settings();
  return std::filesystem::exists(s.regular.path) && std::filesystem::exists(s.bold.path);
}

// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body.
// Used in a helper, it would leave the helper and let the test run on.
#define REQUIRE_FONTS() \
  if (!default_fonts_present()) GTEST_SKIP() << "default thermal fonts are not installed"

// After a failure the test continues with an image of size 0, so later checks fail on its
// dimensions.
ThermalRasterImage paint(const ThermalDocument& doc) {
  auto r = paint_thermal_raster(doc);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : ThermalRasterImage{};
}

std::vector<std::uint8_t> encode(const ThermalRasterImage& image, bool cut = false) {
  auto r = encode_escpos_raster(image, cut);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::vector<std::uint8_t>{};
}

// Columns [first, last] holding a pixel darker than 128 in rows [y0, y1).
std::pair<long, long> dark_span(const ThermalRasterImage& img, unsigned y0, unsigned y1) {
  // A result of -1 in both places means that the rows are completely white, which the symbol tests
  // use to check gaps and borders.
  long first = -1, last = -1;
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = 0; x < img.width; ++x)
      if (img.pixels[std::size_t(y) * img.width + x] < 128) {
        if (first < 0 || x < first) first = x;
        last = std::max<long>(last, x);
      }
  return {first, last};
}

ThermalDocument line_doc(std::string text, ThermalTextAlign align, ThermalTextSize size,
                         ThermalPaperSize paper = ThermalPaperSize::Mm58) {
  ThermalDocument doc;
  doc.paper_size = paper;
  push_thermal_text(doc, std::move(text), align, 0, size);
  return doc;
}

TEST(EscposRaster, StreamOfOneLine) {
  REQUIRE_FONTS();
  const auto image = paint(line_doc("Hola", ThermalTextAlign::Left, ThermalTextSize::Normal));
  EXPECT_EQ(image.width, 384u);
  EXPECT_EQ(image.height, 30u);
  const auto out = encode(image);
  // The parts are 5 start bytes, one 8-byte band header, 48 bytes for each of 30 rows (1440) and 5
  // feeds. In the header, 30 00 is the 48 bytes per row and 1E 00 the 30 rows, low byte first.
  ASSERT_EQ(out.size(), 5u + 8 + 1440 + 5);
  EXPECT_EQ(hex({out.begin(), out.begin() + 13}), "1B 40 1B 61 00 1D 76 30 00 30 00 1E 00");
  EXPECT_EQ(hex({out.end() - 5, out.end()}), "0A 0A 0A 0A 0A");
  const auto cut = encode(image, true);
  EXPECT_EQ(hex({cut.end() - 8, cut.end()}), "0A 0A 0A 0A 0A 1D 56 00");
}

// The hand-made image puts pixels on both sides of the threshold and in the partly used second
// byte. In the first row, 127 at x = 0 sets 0x80, 128 at x = 1 sets nothing, and x = 9 is the
// second bit of the second byte, 0x40.
TEST(EscposRaster, BandsBitsAndThreshold) {
  ThermalRasterImage img;
  img.width = 10;  // two bytes per row, the last six bits unused
  img.height = 300;
  img.pixels.assign(10 * 300, 255);
  img.pixels[0] = 127;  // black
  img.pixels[1] = 128;  // white
  img.pixels[9] = 0;
  img.pixels[299 * 10 + 8] = 0;
  const auto out = encode(img);
  ASSERT_EQ(out.size(), 5u + 3 * 8 + 600 + 5);
  EXPECT_EQ(hex({out.begin() + 5, out.begin() + 13}), "1D 76 30 00 02 00 80 00");
  EXPECT_EQ(hex({out.begin() + 13, out.begin() + 15}), "80 40");
  // A full band holds 128 rows of 2 bytes, so the second header follows 256 data bytes after
  // offset 13. The third one announces the remaining 300 - 256 = 44 rows, 0x2C.
  const std::size_t band2 = 13 + 256, band3 = band2 + 8 + 256;
  EXPECT_EQ(hex({out.begin() + band2, out.begin() + band2 + 8}), "1D 76 30 00 02 00 80 00");
  EXPECT_EQ(hex({out.begin() + band3, out.begin() + band3 + 8}), "1D 76 30 00 02 00 2C 00");
  EXPECT_EQ(hex({out.end() - 7, out.end() - 5}), "00 80");

  // Without rows there is no band at all, just the start bytes and the feeds.
  ThermalRasterImage empty;
  empty.width = 384;
  EXPECT_EQ(hex(encode(empty)), "1B 40 1B 61 00 0A 0A 0A 0A 0A");
  // No pixels are needed here, because the width is refused before a row is read.
  ThermalRasterImage huge;
  huge.width = 524281;
  EXPECT_EQ(encode_escpos_raster(huge, false).error(), "number too large to fit in target type");
}

TEST(ThermalRaster, TextCells) {
  REQUIRE_FONTS();
  // A centred Large line of 10 columns on 80 mm starts at x = 168.
  auto centred = paint(line_doc("WWWWWWWWWW", ThermalTextAlign::Center, ThermalTextSize::Large, ThermalPaperSize::Mm80));
  EXPECT_EQ(centred.height, 54u);
  auto [first, last] = dark_span(centred, 0, 54);
  EXPECT_GE(first, 168);
  EXPECT_LT(first, 168 + 4);
  EXPECT_LE(last, 168 + 240);
  EXPECT_GT(last, 168 + 240 - 4);

  // 'W' is narrowed into its 12-dot cell; '中' fills a 24-dot cell; 'i' is centred.
  auto w = dark_span(paint(line_doc("W", ThermalTextAlign::Left, ThermalTextSize::Normal)), 0, 30);
  EXPECT_GE(w.first, 0);
  EXPECT_LT(w.second, 12);
  EXPECT_GE(w.second - w.first, 8);
  auto zh = dark_span(paint(line_doc("中", ThermalTextAlign::Left, ThermalTextSize::Normal)), 0, 30);
  EXPECT_LT(zh.second, 24);
  EXPECT_GT(zh.second, 14);
  auto i = dark_span(paint(line_doc("i", ThermalTextAlign::Left, ThermalTextSize::Normal)), 0, 30);
  EXPECT_GE(i.first, 3);
  EXPECT_LE(i.second, 8);
  // A cell of 12 dots runs from 0 to 11, so its middle is 5.5.
  EXPECT_NEAR((i.first + i.second) / 2.0, 5.5, 1.5);

  auto medium = paint(line_doc("M", ThermalTextAlign::Left, ThermalTextSize::Medium));
  EXPECT_EQ(medium.height, 42u);
  EXPECT_LT(dark_span(medium, 0, 42).second, 18);
}

// Glyphs drawn again come from the painter's cache: the same line lower on
// the page and a second paint draw as the first time, and a bold line never
// takes a regular glyph's coverage.
TEST(ThermalRaster, RepeatedGlyphsDrawAsTheFirstTime) {
  REQUIRE_FONTS();
  ThermalDocument doc;
  doc.paper_size = ThermalPaperSize::Mm58;
  push_thermal_text(doc, "Ticket", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  push_thermal_text(doc, "Camisa 3,50 中", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  push_thermal_text(doc, "Camisa 3,50 中", ThermalTextAlign::Left, 1, ThermalTextSize::Normal);
  push_thermal_text(doc, "Camisa 3,50 中", ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  push_thermal_text(doc, "TOTAL 3,50", ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  const auto first = paint(doc);
  // Four Normal lines and one Large line. The second line therefore starts at row 30, its bold
  // twin at 60 and its repeat at 90, which are the offsets compared below.
  ASSERT_EQ(first.height, 30u * 4 + 54u);
  auto rows = [&](const ThermalRasterImage& img, unsigned y0, unsigned n) {
    return std::vector<std::uint8_t>(img.pixels.begin() + std::ptrdiff_t(y0) * img.width,
                                     img.pixels.begin() + std::ptrdiff_t(y0 + n) * img.width);
  };
  EXPECT_EQ(rows(first, 30, 30), rows(first, 90, 30));
  EXPECT_NE(rows(first, 30, 30), rows(first, 60, 30));
  EXPECT_EQ(paint(doc).pixels, first.pixels);
}

TEST(ThermalRaster, SymbolSlots) {
  REQUIRE_FONTS();
  ThermalDocument doc;
  push_thermal_qr(doc, "https://ex.com/a?b=1");  // 25 modules
  push_thermal_barcode(doc, "ABCD");
  push_thermal_blank_line(doc);
  const auto img = paint(doc);
  // The slots are 264 + 30 for the QR code, 64 + 30 for the barcode and 30 for the blank line.
  EXPECT_EQ(img.height, 294u + 94 + 30);
  // QR: 264 dots square from x = 60; its first dark module at (92, 32).
  EXPECT_EQ(dark_span(img, 0, 32).first, -1);
  EXPECT_EQ(dark_span(img, 32, 33).first, 92);
  EXPECT_EQ(dark_span(img, 264, 294).first, -1);
  // Barcode: 64 bar rows from the top of its slot, 30 white rows below.
  EXPECT_EQ(dark_span(img, 294, 295).first, (384 - 297) / 2 + 30);
  EXPECT_NE(dark_span(img, 294 + 63, 294 + 64).first, -1);
  EXPECT_EQ(dark_span(img, 294 + 64, 294 + 94 + 30).first, -1);
}

// The checks up to REQUIRE_FONTS run on machines without the default fonts, so the skip must stay
// below them.
TEST(ThermalRaster, Failures) {
  ThermalFontSettings missing{{"/nonexistent/fonts/msyh.ttc", 0, false}, {"/nonexistent/fonts/msyhbd.ttc", 0, false}};
  const auto doc = line_doc("Hola", ThermalTextAlign::Left, ThermalTextSize::Normal);
  // The second attempt has to report the same message as the first, so a remembered failure must
  // keep its text.
  for (int attempt = 0; attempt < 2; ++attempt)  // kept for the process
    EXPECT_EQ(paint_thermal_raster(doc, missing).error(), "font msyh.ttc: No such file or directory");
  // The text form of the same document does not depend on fonts and still renders.
  EXPECT_TRUE(render_thermal_escpos_text(doc, false).ok());

  const auto not_a_font = testing::testdata_path("label_58mm.text.bin").string();
  auto bad = load_thermal_font_face({not_a_font, 0, false});
  ASSERT_FALSE(bad.ok());
  // Only the prefix with the file name is compared; the reason after it is left open.
  EXPECT_EQ(bad.error().rfind("font label_58mm.text.bin: ", 0), 0u) << bad.error();

  REQUIRE_FONTS();
  ThermalDocument too_long;
  push_thermal_barcode(too_long, std::string(30, 'X'));
  EXPECT_EQ(paint_thermal_raster(too_long).error(), "barcode payload is too long for its width");
  ThermalDocument bad_layout;
  push_thermal_key_value(bad_layout, "a", "b", 40, 1, 0, ThermalTextSize::Normal);
  EXPECT_EQ(paint_thermal_raster(bad_layout).error(), "thermal columns layout is invalid");
}

// Each document is checked twice: its printer stream against a golden file, and its bitmap by
// decoding the symbols with zbar. The decoder reads the painted image and not the encoded bytes,
// so an encoder error shows up in the golden comparison alone.
TEST(ThermalRaster, GoldenDocumentsAndDecoding) {
  REQUIRE_FONTS();
  testing::TempDir dir;
  struct Case {
    const char* name;
    ThermalDocument doc;
    bool cut;
    // Exact decoder output, one line per symbol found, so an additional or missing symbol also
    // fails.
    std::string symbols;
  };
  const Case cases[] = {
      {"ticket_58mm.raster.bin", testing::ticket_58mm(), true, "CODE-128:A-123\n"},
      {"invoice_80mm.raster.bin", testing::invoice_80mm(), true,
       "QR-Code:https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678"
       "&numserie=F1-2026-000042&fecha=17-12-2026&importe=48.00\n"},
      {"label_58mm.raster.bin", testing::label_58mm(), false, "CODE-128:A-123-3\n"},
  };
  for (const auto& c : cases) {
    const auto image = paint(c.doc);
    testing::expect_golden(c.name, encode(image, c.cut));
    const auto file = dir.path() / "page.pgm";
    testing::write_pgm(file, image.pixels, image.width, image.height);
    EXPECT_EQ(testing::zbar_decode(file), c.symbols) << c.name;
    // Setting this variable to an existing directory keeps the painted pages for viewing. They are
    // copied under the case's name because page.pgm is overwritten by the next case.
    if (const char* keep = std::getenv("VELMORA_KEEP_RASTER"))
      std::filesystem::copy_file(file, std::filesystem::path(keep) / (std::string(c.name) + ".pgm"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace velmora::print

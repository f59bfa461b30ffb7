/*
 * Checks the ESC/POS stream at three levels: exact bytes for short documents, images cut back out
 * of the stream and examined dot by dot or decoded, and whole documents against golden files. Most
 * tests build a document, pass it through render() and compare hex text, framed by the shared
 * start and feed strings. Error cases call the renderer directly, because render() counts a
 * failure as a test failure.
 */
#include "print/escpos_text.hpp"

#include <gtest/gtest.h>

#include "print/print_test_documents.hpp"
#include "print/print_test_support.hpp"

namespace velmora::print {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;

// Sixteen bytes: initialise, code page 16, Kanji mode on, then left alignment, normal size and
// bold off. QrImage skips them by that count.
const std::string kStart = "1B 40 1B 74 10 1C 26 1B 61 00 1D 21 00 1B 45 00";
const std::string kFeed = "0A 0A 0A 0A 0A";

// A failed render is recorded and gives empty bytes, so the calling test goes on to its own
// comparisons without reading a missing result.
PrintBytes render(const ThermalDocument& doc, bool cut = false) {
  auto r = render_thermal_escpos_text(doc, cut);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : PrintBytes{};
}

ThermalDocument one_text(std::string text, ThermalTextAlign align = ThermalTextAlign::Left,
                         ThermalTextSize size = ThermalTextSize::Normal, std::uint8_t bold = 0) {
  ThermalDocument doc;
  push_thermal_text(doc, std::move(text), align, bold, size);
  return doc;
}

// The GS v 0 images of a stream: (bytes per row, rows, data).
struct StreamImage {
  unsigned bytes_per_row, rows;
  std::vector<std::uint8_t> data;
};
// Finds each image by its four command bytes and reads both sizes low byte first. The stream must
// hold all the data that the header announces, since the copy does not check its end.
std::vector<StreamImage> images_of(const PrintBytes& s) {
  std::vector<StreamImage> out;
  for (std::size_t i = 0; i + 8 <= s.size(); ++i) {
    if (s[i] == 0x1D && s[i + 1] == 0x76 && s[i + 2] == 0x30 && s[i + 3] == 0x00) {
      StreamImage img{unsigned(s[i + 4] | s[i + 5] << 8), unsigned(s[i + 6] | s[i + 7] << 8), {}};
      const std::size_t n = std::size_t(img.bytes_per_row) * img.rows;
      img.data.assign(s.begin() + std::ptrdiff_t(i + 8), s.begin() + std::ptrdiff_t(i + 8 + n));
      out.push_back(std::move(img));
      // With the loop's own increment this skips the 8 header bytes and the data, so image dots
      // that happen to look like a command are not taken for another image.
      i += 7 + n;
    }
  }
  return out;
}

TEST(EscposText, EmptyDocumentAndCut) {
  EXPECT_EQ(hex(render(ThermalDocument{})), kStart + " " + kFeed);
  EXPECT_EQ(hex(render(ThermalDocument{}, true)), kStart + " " + kFeed + " 1D 56 00");
}

TEST(EscposText, Lines) {
  struct Case {
    ThermalDocument doc;
    std::string body;  // between the start bytes and the final feed
  };
  ThermalDocument blank;
  push_thermal_blank_line(blank);
  // What follows the characters of a text line: the line feed, then size, bold and alignment back
  // to their defaults.
  const std::string end = "0A 1D 21 00 1B 45 00 1B 61 00";
  // The mixed cases pin the mode switches. In "é中€" each character needs the other mode, and the
  // euro sign goes out as windows-1252 80 although GBK could encode it too. The emoji fits neither
  // set and becomes 3F with no switch, as the run already starts in double-byte mode.
  const Case cases[] = {
      {blank, "0A"},
      {one_text("Hola"), "1B 61 00 1D 21 00 1B 45 00 " + hex(bytes_of("Hola")) + " " + end},
      {one_text("Año"), "1B 61 00 1D 21 00 1B 45 00 41 1C 2E F1 6F 1C 26 " + end},
      {one_text("Total 合计"), "1B 61 00 1D 21 00 1B 45 00 " + hex(bytes_of("Total ")) + " BA CF BC C6 " + end},
      {one_text("é中€"), "1B 61 00 1D 21 00 1B 45 00 1C 2E E9 1C 26 D6 D0 1C 2E 80 1C 26 " + end},
      {one_text("A", ThermalTextAlign::Center, ThermalTextSize::Large, 1), "1B 61 01 1D 21 11 1B 45 01 41 " + end},
      {one_text("A", ThermalTextAlign::Left, ThermalTextSize::Medium), "1B 61 00 1D 21 11 1B 45 00 41 " + end},
      {one_text("😀"), "1B 61 00 1D 21 00 1B 45 00 3F " + end},
      {one_text("\xC2\x81"), "1B 61 00 1D 21 00 1B 45 00 1C 2E 81 1C 26 " + end},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(render(c.doc)), kStart + " " + c.body + " " + kFeed);
}

TEST(EscposText, RunsOfATableRow) {
  ThermalDocument doc;
  push_thermal_table_row(doc, ThermalTableStyle::Plain, {"Art", "Total"}, {}, {});
  // One bold-on per run; right alignment comes from the layout's spaces.
  const std::string art = hex(bytes_of(std::string("Art") + std::string(13, ' ')));
  // Each cell fills 16 of the 32 columns: 3 letters and 13 spaces, then 11 spaces and 5 letters.
  const std::string total = hex(bytes_of(std::string(11, ' ') + "Total"));
  EXPECT_EQ(hex(render(doc)), kStart + " 1B 61 00 1D 21 00 1B 45 01 " + art + " 1B 45 01 " + total +
                                  " 0A 1D 21 00 1B 45 00 1B 61 00 " + kFeed);
}

TEST(EscposText, QrImage) {
  ThermalDocument doc;
  push_thermal_qr(doc, "https://ex.com/a?b=1");  // 25 modules, scale 8
  const PrintBytes out = render(doc);
  const std::size_t header = 16;
  // Keeps the iterator arithmetic below inside the stream.
  ASSERT_GT(out.size(), header + 11);
  EXPECT_EQ(hex(PrintBytes(out.begin() + header, out.begin() + header + 11)),
            "1B 61 00 1D 76 30 00 30 00 08 01");
  auto images = images_of(out);
  ASSERT_EQ(images.size(), 1u);
  // The height is (25 + 8) modules of 8 dots, 264, which the header above carries as 08 01; the
  // width 30 00 is 48 bytes, or 384 dots.
  EXPECT_EQ(images[0].data.size(), 48u * 264);
  // The symbol starts at column 60; after the 32-dot quiet zone the finder
  // pattern's first module covers dots 92..99 of row 32, and row 31 is white.
  const auto& data = images[0].data;
  // Byte 11 holds dots 88 to 95, and the finder starts at 92, so the low four bits alone are dark.
  EXPECT_EQ(data[32 * 48 + 11], 0x0F);
  EXPECT_EQ(data[32 * 48 + 12], 0xFF);  // the finder row is 7 modules dark
  for (unsigned k = 0; k < 48; ++k) EXPECT_EQ(data[31 * 48 + k], 0) << k;
  // The image's closing line feed and alignment reset are 4 bytes, the final feed 5.
  EXPECT_EQ(hex(PrintBytes(out.end() - 9, out.end())), "0A 1B 61 00 " + kFeed);
}

TEST(EscposText, BarcodeImageAndErrors) {
  ThermalDocument doc;
  doc.paper_size = ThermalPaperSize::Mm80;
  push_thermal_barcode(doc, "ABCD");
  auto images = images_of(render(doc));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].bytes_per_row, 72u);
  EXPECT_EQ(images[0].rows, 64u);
  // 99 modules of 4 dots centred in 576: x0 = 90, first bar at 90 + 40.
  EXPECT_EQ(images[0].data[130 / 8], 0xFF >> (130 % 8));

  ThermalDocument too_long;
  // Thirty characters need 385 modules with the quiet zones, one more than the 384 dots of the
  // default paper even at one dot per module.
  push_thermal_barcode(too_long, std::string(30, 'X'));
  EXPECT_EQ(render_thermal_escpos_text(too_long, false).error(), "barcode payload is too long for its width");
  ThermalDocument bad_qr;
  // A QR code holds at most 2953 bytes, so 3000 cannot be encoded. The check below compares just
  // the start of the message.
  push_thermal_qr(bad_qr, std::string(3000, 'a'));
  EXPECT_EQ(render_thermal_escpos_text(bad_qr, false).error().rfind("qr payload is invalid: ", 0), 0u);
}

TEST(EscposText, GoldenDocuments) {
  // The ticket and the invoice end with a cut and the label without one, so both endings are
  // covered.
  testing::expect_golden("ticket_58mm.text.bin", render(testing::ticket_58mm(), true));
  testing::expect_golden("invoice_80mm.text.bin", render(testing::invoice_80mm(), true));
  testing::expect_golden("label_58mm.text.bin", render(testing::label_58mm(), false));
}

// The images inside the text stream are read back by zbarimg.
TEST(EscposText, StreamImagesDecode) {
  testing::TempDir dir;
  struct Case {
    ThermalDocument doc;
    std::string expected;
  };
  const Case cases[] = {
      {testing::ticket_58mm(), "CODE-128:A-123\n"},
      {testing::label_58mm(), "CODE-128:A-123-3\n"},
      {testing::invoice_80mm(),
       "QR-Code:https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678"
       "&numserie=F1-2026-000042&fecha=17-12-2026&importe=48.00\n"},
  };
  for (const auto& c : cases) {
    auto images = images_of(render(c.doc));
    ASSERT_EQ(images.size(), 1u);
    const auto& img = images[0];
    // Twenty white rows are added above and below the image as a margin for the decoder.
    const unsigned w = img.bytes_per_row * 8, h = img.rows + 40;
    // Grey levels run the other way from the bitmap: the page starts white at 255, and each set
    // bit becomes a black 0.
    std::vector<std::uint8_t> px(std::size_t(w) * h, 255);
    for (unsigned y = 0; y < img.rows; ++y)
      for (unsigned x = 0; x < w; ++x)
        if (img.data[std::size_t(y) * img.bytes_per_row + x / 8] & (0x80 >> (x % 8)))
          px[std::size_t(y + 20) * w + x] = 0;
    const auto file = dir.path() / "image.pgm";
    testing::write_pgm(file, px, w, h);
    EXPECT_EQ(testing::zbar_decode(file), c.expected);
  }
}

}  // namespace
}  // namespace velmora::print

// The printed voucher: its blocks, its texts and its barcode read back.

#include <gtest/gtest.h>

#include <filesystem>

#include "gift_cards/gift_card_voucher.hpp"
#include "gift_cards/gift_cards_test_support.hpp"
#include "print/print_test_support.hpp"
#include "print/thermal_fonts.hpp"
#include "print/thermal_raster.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;
using printing::GiftCardReceiptTitle;

// The stored status is "used" so that the layout tests also show that the builder ignores it. The
// amount is in cents.
GiftCardRecord card(std::optional<std::string> expires_at = std::nullopt) {
  GiftCardRecord record;
  record.row.card_number = "QWERT12345";
  record.row.amount = 2500;
  record.row.status = "used";
  record.row.expires_at = std::move(expires_at);
  return record;
}

// Texts of the blocks in order, one marker per kind.
std::vector<std::string> texts(const print::ThermalDocument& doc) {
  // A block holds one kind at a time, so at most one of the checks below adds a marker for it. A
  // block of another kind would add nothing.
  std::vector<std::string> out;
  for (const auto& block : doc.blocks) {
    if (auto t = std::get_if<print::ThermalTextBlock>(&block)) out.push_back("text:" + t->text);
    if (auto t = std::get_if<print::ThermalTitleBlock>(&block)) out.push_back("two:" + t->first + "|" + t->second);
    // The column width is part of the marker, so a changed width fails the comparison too.
    if (auto t = std::get_if<print::ThermalKeyValueBlock>(&block))
      out.push_back("row:" + t->left + "=" + t->right + "/" + std::to_string(t->right_width));
    if (auto t = std::get_if<print::ThermalBarcodeBlock>(&block)) out.push_back("code128:" + t->payload);
    if (std::holds_alternative<print::ThermalSeparatorBlock>(block)) out.push_back("---");
  }
  return out;
}

TEST(GiftCardVoucher, BlocksFollowSettingsAndCard) {
  GiftCardVoucherSettings settings{"80mm", "Lavandería Sol", "C/ Mayor 1", GiftCardReceiptTitle::ChequeRegalo};
  // With every setting filled and an expiry given, each optional block appears once.
  auto full = build_gift_card_voucher(settings, card("2025-12-31"), "2025-03-10 12:00", true);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->paper_size, print::ThermalPaperSize::Mm80);
  EXPECT_EQ(texts(*full), (std::vector<std::string>{"text:Lavandería Sol", "text:C/ Mayor 1", "text:CHEQUE REGALO",
                                                    "two:|25.00 EUR", "code128:QWERT12345", "text:QWERT12345", "---",
                                                    "row:Fecha=2025-03-10 12:00/16", "row:Caduca=2025-12-31/10"}));
  // Index 2 is the title only because the shop name and the header both left a block before it.
  // The markers carry no style, so alignment, weight and size are checked here.
  const auto& title = std::get<print::ThermalTextBlock>(full->blocks[2]);
  EXPECT_EQ(title.align, print::ThermalTextAlign::Center);
  EXPECT_EQ(title.bold, 1);
  EXPECT_EQ(title.size, print::ThermalTextSize::Large);

  // The blank name, the empty header, the hidden amount and the missing expiry each drop their
  // block, leaving five.
  settings = {"58mm", " ", "", GiftCardReceiptTitle::Vale};
  auto plain = build_gift_card_voucher(settings, card(), "2025-03-10 12:00", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(texts(*plain), (std::vector<std::string>{"text:VALE", "code128:QWERT12345", "text:QWERT12345", "---",
                                                     "row:Fecha=2025-03-10 12:00/16"}));

  // The empty issue date does not matter here: the size is refused before the date is used.
  settings.paper_size = "A4";
  auto bad = build_gift_card_voucher(settings, card(), "", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "thermal paper_size is invalid");
}

TEST(GiftCardVoucher, BarcodeReadsBackAsTheCardNumber) {
  const auto fonts = print::default_thermal_font_settings();
  // Painting text needs the font files, so the test is skipped on a machine without them instead
  // of failing.
  if (!std::filesystem::exists(fonts.regular.path) || !std::filesystem::exists(fonts.bold.path))
    GTEST_SKIP() << "default thermal fonts are not installed";
  // The shell returns a nonzero status when it cannot find the decoder.
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
  GiftCardVoucherSettings settings{"58mm", "Sol", "", GiftCardReceiptTitle::ChequeRegalo};
  auto doc = build_gift_card_voucher(settings, card("2025-12-31"), "2025-03-10 12:00", true);
  ASSERT_TRUE(doc.ok());
  // The document goes through the real painter to an image file and is read by an outside decoder,
  // which proves that the bars can be scanned and not just that the payload is set.
  auto image = print::paint_thermal_raster(*doc);
  ASSERT_TRUE(image.ok()) << image.error();
  print::testing::TempDir dir;
  const auto file = dir.path() / "voucher.pgm";
  print::testing::write_pgm(file, image->pixels, image->width, image->height);
  // The decoder puts the barcode type before the text. Comparing the whole output also rules out a
  // second barcode.
  EXPECT_EQ(print::testing::zbar_decode(file), "CODE-128:QWERT12345\n");
}

TEST(GiftCardVoucher, PreparedForAnyStatusWithTheLocalIssueDate) {
  GiftCardsDb db;
  // Stored half an hour before midnight, so that the local issue date falls on the next day.
  db.card("USEDD00001", 1000, "used", "NULL", "2025-03-09 23:30:00");
  auto ctx = db.ctx();
  GiftCardVoucherSettings settings{"80mm", "Sol", "", GiftCardReceiptTitle::Vale};
  // The number is lower case with blanks around it to exercise the normalizing. The terminal "T2"
  // plays no part in preparing a voucher.
  auto doc = prepare_gift_card_voucher(ctx, GiftCardPrintBody{" usedd00001 ", "T2", false}, settings);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  // The card has no expiry, so the issue date is the last block. An unconverted time would show
  // 2025-03-09 23:30 and fail.
  EXPECT_EQ(texts(*doc).back(), "row:Fecha=2025-03-10 00:30/16");

  auto missing = prepare_gift_card_voucher(ctx, GiftCardPrintBody{"NOPEE00001", "T2", true}, settings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, errc::GIFT_CARD_NOT_FOUND);
  EXPECT_EQ(missing.error().message, "gift card does not exist");

  // The builder's plain text must arrive unchanged as the message, with the code added on the way.
  settings.paper_size = "100mm";
  auto bad = prepare_gift_card_voucher(ctx, GiftCardPrintBody{"USEDD00001", "T2", true}, settings);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(bad.error().message, "thermal paper_size is invalid");
}

}  // namespace
}  // namespace velmora::gift_cards

// The gift cards workbook: title row, text cells, local "Usada el", order.

#include <gtest/gtest.h>

#include <zip.h>

#include "base/json_codec.hpp"
#include "base/xlsx_test_support.hpp"
#include "gift_cards/gift_cards_export.hpp"
#include "gift_cards/gift_cards_test_support.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;

using velmora::testing::sheet_xml;

// Positions of the texts in the sheet, in the order given; npos when absent.
std::vector<std::size_t> positions(const std::string& xml, std::initializer_list<const char*> texts) {
  // Each text is searched from the start of the sheet, so a repeated text gives its first
  // position.
  std::vector<std::size_t> out;
  for (const char* t : texts) out.push_back(xml.find(t));
  return out;
}

TEST(GiftCardsExport, RowsFollowTheSearchWithLocalUseTimes) {
  GiftCardsDb db;
  db.order("Centro", 3, "T-F2-0000003");
  // The three cards are added out of number order, and their numbers run against the expected
  // status order, so neither order can pass by accident.
  db.card("BBBBB00001", 1250, "active", "2025-12-31");
  db.card("AAAAA00001", 500);
  // Stored as active, but its last day is already past for the test's clock, so the sheet must say
  // "expired".
  db.card("CCCCC00001", 700, "active", "2025-03-01");
  // The use time is set half an hour before midnight, so the local time lands on the next day,
  // 2025-03-10 00:30.
  db.exec("UPDATE gift_cards SET status = 'used', used_at = '2025-03-09 23:30:00', used_order_location_name = "
          "'Centro', used_order_id = 3 WHERE card_number = 'AAAAA00001';");
  auto ctx = db.ctx();
  // Ascending status gives active, expired, used, that is BBBBB00001, CCCCC00001, AAAAA00001.
  GiftCardsExportBody body{
      .keyword = std::nullopt, .status = std::nullopt, .sort_by = GiftCardSortBy::Status, .sort_order = SortOrder::Asc};
  auto file = export_gift_cards_sheet(ctx, body);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->file_name, "gift-cards.xlsx");
  EXPECT_EQ(file->content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const std::string xml = sheet_xml(file->bytes);
  ASSERT_FALSE(xml.empty());
  // The texts are listed as the sheet should hold them, row by row and left to right, so rising
  // positions prove both column and row order.
  auto at = positions(xml, {"Número de tarjeta", "Estado", "Importe", "Caduca el", "Usada el", "BBBBB00001", "12.50",
                            "2025-12-31", "CCCCC00001", "expired", "AAAAA00001", "used", "2025-03-10 00:30"});
  // Checked before the order, because npos is the largest value and would pass as a sorted last
  // entry.
  for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  // No cell may be marked as a number: amounts such as "12.50" are written as text.
  EXPECT_EQ(xml.find("t=\"n\""), std::string::npos);

  // A number that matches no card is not an error; the workbook then holds its title row alone.
  body.keyword = "nopee00001";
  auto empty = export_gift_cards_sheet(ctx, body);
  ASSERT_TRUE(empty.ok());
  const std::string title_only = sheet_xml(empty->bytes);
  EXPECT_NE(title_only.find("Usada el"), std::string::npos);
  EXPECT_EQ(title_only.find("AAAAA00001"), std::string::npos);
}

// The array form reads keyword, status, sort_by, sort_order; the unknown-member
// detail names them in that order.
TEST(GiftCardsExport, BodyPositionsAndUnknownMemberList) {
  using S = GiftCardStatusFilter;
  // In the third body "active" stands in the first slot and so is read as a keyword, although it
  // is also a status name. Position decides, not content.
  const struct {
    const char* body;
    std::optional<std::string> keyword;
    std::optional<S> status;
  } decoded[] = {
      {R"(["qwert12345","used","amount","asc"])", "qwert12345", S::Used},
      {R"([null,"cancelled","amount","asc"])", std::nullopt, S::Cancelled},
      {R"(["active",null,"amount","asc"])", "active", std::nullopt},
  };
  for (const auto& c : decoded) {
    auto body = json::decode_request_body<GiftCardsExportBody>(c.body);
    ASSERT_TRUE(body.ok()) << c.body << ": " << body.error().detail.value_or("");
    EXPECT_EQ(body->keyword, c.keyword) << c.body;
    EXPECT_EQ(body->status, c.status) << c.body;
    EXPECT_EQ(body->sort_by, GiftCardSortBy::Amount) << c.body;
    EXPECT_EQ(body->sort_order, SortOrder::Asc) << c.body;
  }
  // Swapping the first two entries puts a card number in the status slot, where it is an unknown
  // variant. A short array is refused instead of being filled with the member defaults.
  const struct {
    const char* body;
    const char* detail;
  } refused[] = {
      {R"(["used","qwert12345","amount","asc"])", "unknown variant `qwert12345`"},
      {R"([null,null,"amount"])", "invalid length 3, expected struct GiftCardsExportBody with 4 elements"},
      {R"({"x":1})", "unknown field `x`, expected one of `keyword`, `status`, `sort_by`, `sort_order`"},
  };
  for (const auto& c : refused) {
    auto body = json::decode_request_body<GiftCardsExportBody>(c.body);
    ASSERT_FALSE(body.ok()) << c.body;
    const std::string detail = body.error().detail.value_or("");
    // Matched as a part of the detail, so the decoder may add more text around it.
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.body << ": " << detail;
  }
}

}  // namespace
}  // namespace velmora::gift_cards

/*
 * Checks the code functions against fixed expected texts: the CRC, the invoice number split with
 * its error messages, the identifier, the QR address and the reading back. The last test also
 * passes a payload to the caption function, which has to show the decoded identifier.
 */
#include "fiscal/ticketbai_codes.hpp"

#include <gtest/gtest.h>

#include "fiscal/fiscal_labels.hpp"

namespace velmora::fiscal {
namespace {

TEST(TicketbaiCodes, Crc8IsSmbus) {
  // 0xF4 is the standard check value of CRC-8/SMBUS for these nine digits.
  EXPECT_EQ(ticketbai_crc8("123456789"), 0xF4);
  EXPECT_EQ(ticketbai_crc8(""), 0);
  EXPECT_EQ(ticketbai_crc8("x482"), 7);
}

TEST(TicketbaiCodes, SplitsInvoiceNumbers) {
  struct Case {
    std::string number;
    std::string series;  // empty with an error
    std::string digits;
    std::string error;
  };
  const std::string twenty_one(21, 'S');
  // Empty parts are accepted on either side of the hyphen. The row of 20 Ñ shows that the limit
  // counts characters and not bytes. The last row breaks both the length and the character rule,
  // and the length error wins, so the order of the two checks is fixed here.
  const std::vector<Case> cases = {
      {"A-2025-17", "A-2025", "17", ""},
      {"-17", "", "17", ""},
      {"A-", "A", "", ""},
      {"ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ-1", "ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", "1", ""},  // 20 characters, 40 bytes
      {"A2025", "", "", "ticketbai invoice number has no series: A2025"},
      {twenty_one + "-1", "", "", "ticketbai series and number allow 20 characters each: " + twenty_one + "-1"},
      {"A-" + std::string(21, '9'), "", "", "ticketbai series and number allow 20 characters each: A-" + std::string(21, '9')},
      {"A%-1", "", "", "ticketbai invoice number contains a forbidden character: A%-1"},
      {"A-1&", "", "", "ticketbai invoice number contains a forbidden character: A-1&"},
      {"¿A-1", "", "", "ticketbai invoice number contains a forbidden character: ¿A-1"},
      {twenty_one + "-1#", "", "", "ticketbai series and number allow 20 characters each: " + twenty_one + "-1#"},
  };
  for (const auto& c : cases) {
    auto split = split_ticketbai_invoice_number(c.number);
    if (c.error.empty()) {
      ASSERT_TRUE(split) << c.number << ": " << split.error();
      EXPECT_EQ(split->series, c.series) << c.number;
      EXPECT_EQ(split->number, c.digits) << c.number;
    } else {
      ASSERT_FALSE(split) << c.number;
      EXPECT_EQ(split.error(), c.error);
    }
  }
}

TEST(TicketbaiCodes, IdentifierCarriesTheCrcOfItsPrefix) {
  const std::string id = ticketbai_identifier("B12345678", "05-03-2025", "ABCDEFGHIJKLMNOPQRSTUVWXYZ==");
  // The date 05-03-2025 shrinks to 050325 and the signature to its first 13 letters, A to M.
  EXPECT_EQ(id, "TBAI-B12345678-050325-ABCDEFGHIJKLM-095");
  EXPECT_EQ(id.size(), 39u);
}

TEST(TicketbaiCodes, QrUrlEncodesAndChecksItself) {
  const std::string id = "TBAI-B12345678-050325-ABCDEFGHIJKLM-095";
  auto url = ticketbai_qr_url(FiscalProviderSetting::TicketbaiAraba, false, id, "A 2025-17", "12.50");
  ASSERT_TRUE(url) << url.error();
  // The space in the series becomes %20; 215 covers the address up to, but not including, "&cr=".
  EXPECT_EQ(*url,
            "https://pruebas-ticketbai.araba.eus/tbai/qrtbai/?id=TBAI-B12345678-050325-ABCDEFGHIJKLM-095"
            "&s=A%202025&nf=17&i=12.50&cr=215");
  auto other_base = ticketbai_qr_url(FiscalProviderSetting::TicketbaiGipuzkoa, false, id, "A 2025-17", "12.50");
  ASSERT_TRUE(other_base);
  EXPECT_TRUE(other_base->starts_with("https://tbai.prep.gipuzkoa.eus/qr/?id="));
  // The last three characters are the CRC, which covers the base address too, so the same invoice
  // ends differently here.
  EXPECT_NE(other_base->substr(other_base->size() - 3), url->substr(url->size() - 3));
  EXPECT_EQ(ticketbai_qr_url(FiscalProviderSetting::TicketbaiBizkaia, true, id, "A2025", "1.00").error(),
            "ticketbai invoice number has no series: A2025");
}

TEST(TicketbaiCodes, IdentifierReadBackFromPayload) {
  const std::string id = "TBAI-B12345678-050325-ABCDEFGHIJKLM-095";
  auto url = ticketbai_qr_url(FiscalProviderSetting::TicketbaiBizkaia, false, id, "A-1", "3.00");
  ASSERT_TRUE(url);
  EXPECT_EQ(ticketbai_id_from_qr_url(*url), id);
  // The encoded hyphen is decoded, and the text stops at "&".
  EXPECT_EQ(ticketbai_id_from_qr_url("https://x.test/qr/?id=TBAI%2DB1&s=A"), "TBAI-B1");
  // id has to be the first parameter: "&id=" does not match.
  EXPECT_EQ(ticketbai_id_from_qr_url("https://x.test/qr/?s=A&id=TBAI-B1"), std::nullopt);
  EXPECT_EQ(ticketbai_id_from_qr_url("https://x.test/qr/?id=%FF%FE"), std::nullopt);
  // The printed caption reads the decoded identifier.
  auto caption = fiscal_qr_caption_lines(FiscalProvider::Ticketbai, "https://x.test/qr/?id=TBAI%2DB1%2D&s=A", 48);
  EXPECT_EQ(caption.lines, std::vector<std::string>{"TBAI-B1-"});
}

}  // namespace
}  // namespace velmora::fiscal

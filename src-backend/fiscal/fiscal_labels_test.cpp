/*
 * Checks tax names and QR captions against fixed examples, with the TicketBAI code uncut, cut at
 * two widths and absent.
 */
#include "fiscal/fiscal_labels.hpp"

#include <gtest/gtest.h>

namespace velmora::fiscal {
namespace {

TEST(FiscalLabels, TaxTypeLabels) {
  EXPECT_EQ(*parse_tax_type_label("iva"), "IVA");
  // Blanks around the name are trimmed as well as the case ignored.
  EXPECT_EQ(*parse_tax_type_label(" IGIC "), "IGIC");
  EXPECT_EQ(*parse_tax_type_label("Ipsi"), "IPSI");
  EXPECT_EQ(parse_tax_type_label("vat").error(), "tax_type is invalid");
}

TEST(FiscalLabels, QrCaptions) {
  auto verifactu = fiscal_qr_caption_lines(FiscalProvider::Verifactu, "https://x.test/qr?a=1", 32);
  EXPECT_EQ(verifactu.lines, std::vector<std::string>{"QR tributario:"});
  EXPECT_EQ(verifactu.footer, std::optional<std::string>("VERI*FACTU"));
  EXPECT_TRUE(verifactu.placed_early);

  const std::string url = "https://tbai.test/qrtbai/?id=TBAI-B12345678-010524-btH9BDQzp3qO6-123&s=A&nf=1&i=12.10";
  auto whole = fiscal_qr_caption_lines(FiscalProvider::Ticketbai, url, std::nullopt);
  EXPECT_EQ(whole.lines, std::vector<std::string>{"TBAI-B12345678-010524-btH9BDQzp3qO6-123"});
  EXPECT_FALSE(whole.footer);
  EXPECT_FALSE(whole.placed_early);
  // "TBAI-" and "B12345678-" share a line of 15 characters; "010524-" would make it 22.
  // "btH9BDQzp3qO6-" has 14, so "123" would make 17 and moves down.
  auto cut = fiscal_qr_caption_lines(FiscalProvider::Ticketbai, url, 16);
  EXPECT_EQ(cut.lines, (std::vector<std::string>{"TBAI-B12345678-", "010524-", "btH9BDQzp3qO6-", "123"}));
  // Pieces of 7, 10 and 14 characters exceed the 6 columns and still come out whole.
  auto narrow = fiscal_qr_caption_lines(FiscalProvider::Ticketbai, url, 6);
  EXPECT_EQ(narrow.lines, (std::vector<std::string>{"TBAI-", "B12345678-", "010524-", "btH9BDQzp3qO6-", "123"}));
  EXPECT_TRUE(fiscal_qr_caption_lines(FiscalProvider::Ticketbai, "https://tbai.test/qr?s=A", 32).lines.empty());
}

}  // namespace
}  // namespace velmora::fiscal

/*
 * Feeds small XML replies through the real reply parser into the slip builder and checks the
 * resulting fields. A shared helper wraps each fragment in one element and uses a charge of 12.50
 * unless a test passes another request. The tests cover a full slip, the required identifiers, the
 * refund amount, card number fallback, brand and expiry rules, and the rewording of times.
 */
#include "src-card-terminal/redsys_tpvpc/card_slip.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

const RedsysTpvpc kConfig{"999008881", "7", "key", std::nullopt, std::nullopt};

std::optional<Approved> slip_of(const std::string& reply, const CardTerminalRequest& request = Charge{
                                                                  kConfig, "12.50", "ref"}) {
  // The fragments have several top-level elements, so they are wrapped in <r>. The parsed root
  // holds <r> as its first child, and that child is the source element.
  const auto root = parse_reply_tree("<r>" + reply + "</r>");
  EXPECT_TRUE(root) << reply;
  return build_card_slip(request, root->children.at(0));
}

// The two texts no slip can be built without; tests add further elements to them.
const std::string kIds = "<pedido>ab12cd34250307090502</pedido><identificadorRTS>123456789012</identificadorRTS>";

// Fills every field once, and places look-alike elements where they must not be picked up.
TEST(CardSlip, FullSlip) {
  const auto approved = slip_of(
      kIds +
      "<factura>F1</factura><marcaTarjeta>8</marcaTarjeta><etiquetaApp>AMEX</etiquetaApp>"
      "<tipoTasaAplicada>T</tipoTasaAplicada><tarjetaClienteRecibo>****1234</tarjetaClienteRecibo>"
      "<tarjetaComercioRecibo>3712****1234</tarjetaComercioRecibo><tarjeta>x</tarjeta>"
      "<titularTarjeta>ANA</titularTarjeta><caducidad>2712</caducidad><codigoRespuesta>000</codigoRespuesta>"
      "<idapp>A0000000025010</idapp><conttrans>42</conttrans><codrespauto>00</codrespauto>"
      "<fechaOperacion>2025-03-07 09:05:41</fechaOperacion>"
      "<Literales><literal>Uno</literal><x><literal>nested</literal></x><literal> Dos  tres </literal>"
      "<autenticadoPorPin>Verificado por PIN</autenticadoPorPin></Literales>"
      "<literal>outside</literal><autenticadoPorPin>TRUE </autenticadoPorPin>"
      "<ReciboSoloCliente>true</ReciboSoloCliente><reciboOpcional>1</reciboOpcional>"
      "<operContactLess>True</operContactLess>");
  ASSERT_TRUE(approved);
  // Order and RTS identifier joined by a colon, the form a refund later passes as its original
  // reference.
  EXPECT_EQ(approved->transaction.reference, "ab12cd34250307090502:123456789012");
  const CardSlip& s = approved->slip;
  EXPECT_EQ(s.operation, CardOperation::sale);
  EXPECT_EQ(s.amount, "12.50");
  EXPECT_EQ(s.merchant_code, "999008881");
  EXPECT_EQ(s.terminal_number, "7");
  EXPECT_EQ(s.order_number, "ab12cd34250307090502");
  EXPECT_EQ(s.invoice, "F1");
  EXPECT_EQ(s.card_brand, "AMERICAN EXPRESS");
  EXPECT_EQ(s.card_label, "AMEX");
  EXPECT_EQ(s.rate_type, "T");
  // With both receipt numbers present, the general `tarjeta` text "x" must not appear in either
  // copy.
  EXPECT_EQ(s.customer_pan, "****1234");
  EXPECT_EQ(s.merchant_pan, "3712****1234");
  EXPECT_EQ(s.cardholder, "ANA");
  EXPECT_EQ(s.expiry, "27/12");
  EXPECT_EQ(s.authorization_code, "000");
  EXPECT_EQ(s.aid, "A0000000025010");
  EXPECT_EQ(s.transaction_number, "42");
  EXPECT_EQ(s.arc, "00");
  EXPECT_EQ(s.occurred_at, "07.03.25 09:05");
  // "nested" sits inside <x> and "outside" beyond the group, so both are left out. Runs of blanks
  // in " Dos  tres " shrink to one.
  EXPECT_EQ(s.literals, (std::vector<std::string>{"Uno", "Dos tres"}));
  EXPECT_EQ(s.verification_text, "Verificado por PIN");
  // The flag must come from the outer element, although the one inside `Literales` stands earlier
  // in the reply. Its text "TRUE " also shows that letter case and a trailing blank do not matter.
  EXPECT_TRUE(s.pin_verified);
  EXPECT_TRUE(s.customer_copy_only);
  // The reply says "1" here, which is not read as true.
  EXPECT_FALSE(s.receipt_optional);
  EXPECT_TRUE(s.contactless);
}

TEST(CardSlip, NeedsOrderAndRtsIdentifierAndAnOperation) {
  EXPECT_FALSE(slip_of("<pedido>p</pedido>"));
  EXPECT_FALSE(slip_of("<identificadorRTS>1</identificadorRTS>"));
  // An element holding only a blank counts as having no text.
  EXPECT_FALSE(slip_of("<pedido> </pedido><identificadorRTS>1</identificadorRTS>"));
  // Both identifiers are present, so it is the Check itself that yields no slip.
  EXPECT_FALSE(slip_of(kIds, Check{kConfig}));
  // The identifiers alone are enough; everything optional stays unset, empty or false.
  const auto minimal = slip_of(kIds);
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->slip.card_brand);
  EXPECT_TRUE(minimal->slip.literals.empty());
  EXPECT_FALSE(minimal->slip.pin_verified);
}

TEST(CardSlip, RefundCarriesItsOwnAmount) {
  // The reply's 99.00 differs from the requested 3.00 on purpose, to show which of the two reaches
  // the slip.
  const auto approved =
      slip_of(kIds + "<importe>99.00</importe>",
              Refund{kConfig, "3.00", "r", PaymentTransaction{PaymentProvider::redsys_tpvpc, "a:b"}});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->slip.operation, CardOperation::refund);
  EXPECT_EQ(approved->slip.amount, "3.00");
}

TEST(CardSlip, PanFallback) {
  // The slip is copied out, since the optional holding it is a temporary that ends with this
  // statement.
  auto s = slip_of(kIds + "<tarjeta>4548****0001</tarjeta>")->slip;
  EXPECT_EQ(s.customer_pan, "4548****0001");
  EXPECT_EQ(s.merchant_pan, "4548****0001");
  // Only the customer copy has its own number, so the merchant copy alone falls back to "T".
  s = slip_of(kIds + "<tarjeta>T</tarjeta><tarjetaClienteRecibo>C</tarjetaClienteRecibo>")->slip;
  EXPECT_EQ(s.customer_pan, "C");
  EXPECT_EQ(s.merchant_pan, "T");
}

TEST(CardSlip, BrandAndExpiry) {
  struct Case {
    const char* mark;
    const char* caducidad;
    std::optional<std::string> brand;
    std::optional<std::string> expiry;
  };
  // Mark "8" shows an expiry only for four usable digits; "1" has a brand but never an expiry, and
  // "3" has neither. The blanks around " 2 " are removed before the lookup.
  const Case cases[] = {
      {"8", "0000", "AMERICAN EXPRESS", std::nullopt}, {"8", "271", "AMERICAN EXPRESS", std::nullopt},
      {"8", "2712", "AMERICAN EXPRESS", "27/12"},      {"1", "2712", "VISA", std::nullopt},
      {"3", "2712", std::nullopt, std::nullopt},      {"97", "", "BIZUM", std::nullopt},
      {"22", "", "CUP", std::nullopt},                {" 2 ", "", "MASTERCARD", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = slip_of(kIds + "<marcaTarjeta>" + c.mark + "</marcaTarjeta><caducidad>" + c.caducidad +
                           "</caducidad>")
                       ->slip;
    EXPECT_EQ(s.card_brand, c.brand) << c.mark;
    EXPECT_EQ(s.expiry, c.expiry) << c.mark << " " << c.caducidad;
  }
}

TEST(CardSlip, OperationTimeRewording) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Texts that do not fit come back unchanged: another date form, no blank, a time under five
  // characters or a two-digit year. Unpadded parts are not repaired, so "9:05:41" is cut after
  // five characters to "9:05:".
  const Case cases[] = {
      {"2025-03-07 09:05:41", "07.03.25 09:05"},
      {"07/03/2025 09:05", "07/03/2025 09:05"},
      {"2025-03-07", "2025-03-07"},
      {"2025-3-7 9:05:41", "7.3.25 9:05:"},
      {"2025-03-07 09:0", "2025-03-07 09:0"},
      {"25-03-07 09:05:41", "25-03-07 09:05:41"},
  };
  for (const auto& c : cases) EXPECT_EQ(reword_operation_time(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora::card_terminal::redsys_tpvpc

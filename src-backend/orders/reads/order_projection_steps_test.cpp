/*
 * Checks the projection steps on rows and labels built in memory, with no database behind them.
 * The cases sit on the edges: near-equal location names, sums at and just past the 64-bit limits,
 * and label fields that are absent or hold markup characters.
 */
#include "orders/reads/order_projection_steps.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/result_test_support.hpp"

namespace velmora::orders {
namespace {

TEST(ProjectionSteps, DocumentsOfOneLocationKeepTheirOrder) {
  std::vector<rows::orders_Row> docs(4);
  // The last name differs from the first only by a trailing space, which shows that names are
  // compared whole and untrimmed.
  const char* locations[] = {"Centro", "Norte", "Centro", "Centro "};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    docs[i].location_name = locations[i];
    docs[i].order_id = static_cast<std::int64_t>(i + 1);
  }
  keep_documents_of_location(docs, "Centro");
  ASSERT_EQ(docs.size(), 2u);
  // The ids are the original positions plus one, so 1 and 3 prove both which documents stayed and
  // that their order held.
  EXPECT_EQ(docs[0].order_id, 1);
  EXPECT_EQ(docs[1].order_id, 3);
}

TEST(ProjectionSteps, RefundItemSumsAsMoneyText) {
  // The smallest 64-bit value still fits and must keep its sign and last two digits; 5 cents needs
  // the padded "0.05".
  auto texts = refund_item_money_texts({{7, -1250, 5}, {8, 0, WideAmount{std::numeric_limits<std::int64_t>::min()}}});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, (std::vector<RefundItemMoneyTexts>{{7, "-12.50", "0.05"}, {8, "0.00", "-92233720368547758.08"}}));
  // The maximum is widened before 1 is added; the same addition in 64 bits would overflow.
  WideAmount beyond = WideAmount{std::numeric_limits<std::int64_t>::max()} + 1;
  // The first item is valid and the second is not, so this also shows that no partial list comes
  // back.
  test_support::expect_error(refund_item_money_texts({{1, 100, 0}, {2, 0, beyond}}), "INVALID_INPUT",
                             "integer overflow");
  EXPECT_TRUE(refund_item_money_texts({})->empty());
}

TEST(ProjectionSteps, InvoiceTypeFilterValues) {
  // Pins the text of each type, since the filter compares it with the stored column.
  struct Case {
    InvoiceType type;
    const char* text;
  } cases[] = {{InvoiceType::Simplified, "simplified"},
               {InvoiceType::Full, "full"},
               {InvoiceType::Refund, "refund"},
               {InvoiceType::Adjustment, "adjustment"}};
  for (const auto& c : cases) {
    auto value = invoice_type_filter_value(c.type);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0], boost::json::value(c.text));
  }
}

TEST(ProjectionSteps, GarmentLabelSection) {
  GarmentLabel label;
  label.ticket_number = 42;
  label.piece = 2;
  label.piece_count = 3;
  label.barcode_svg = "<svg/>";
  // The second line carries characters that need escaping, while the barcode above must come
  // through untouched.
  label.text_lines = {"Camisa", "Azul & <b>"};
  label.client_text = "Ana \"A\"";
  label.received_date = "01/05";
  label.second_date = "Entrega";
  // show_second_date is still false here, so the expected "Entrega 03/05" shows that the extra
  // text is enough to print the second date.
  label.extra_text = "03/05";
  EXPECT_EQ(garment_label_section(label),
            "<section class=\"label\"><div class=\"top\"><span class=\"number\">Nº 42</span><span class=\"piece\">"
            "2/3</span></div><div class=\"barcode\"><svg/></div><div class=\"garment\">Camisa · Azul &amp; "
            "&lt;b&gt;</div><div class=\"client\">Ana &quot;A&quot;</div><div class=\"dates\"><span>Recibido "
            "01/05</span><span>Entrega 03/05</span></div></section>");

  // One line alone; the second date alone only when asked for; no client.
  struct Case {
    std::optional<std::string> extra;
    bool show;
    const char* dates;
  } cases[] = {{std::nullopt, true, "<span>Domicilio</span>"}, {std::nullopt, false, "<span></span>"}};
  for (const auto& c : cases) {
    // Each case starts from a copy of the full label, so the received date stays "01/05" and only
    // the fields set below differ.
    GarmentLabel one = label;
    one.text_lines = {"Abrigo"};
    one.client_text.reset();
    one.second_date = "Domicilio";
    one.extra_text = c.extra;
    one.show_second_date = c.show;
    auto html = garment_label_section(one);
    EXPECT_NE(html.find("<div class=\"garment\">Abrigo</div><div class=\"client\"></div>"), std::string::npos);
    EXPECT_NE(html.find(std::string("<span>Recibido 01/05</span>") + c.dates + "</div></section>"),
              std::string::npos)
        << html;
  }
}

}  // namespace
}  // namespace velmora::orders

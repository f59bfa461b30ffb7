/*
 * Pins the exact output of the text helpers: HTML markup and escaping, file names, dates in the
 * store zone and document numbers. All but the last test work on plain values; the number
 * candidates need a database, because the series may come from a location's settings.
 */
#include "orders/receipts/document_text.hpp"

#include <gtest/gtest.h>

#include "base/error_catalogue.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

TEST(DocumentText, HtmlFragmentsAreEscaped) {
  std::string out;
  render_slip_lines_html({{SlipLineKind::Text, "5 < 6 & 7", SlipAlign::Center, true},
                          {SlipLineKind::Rule, "", SlipAlign::Left, false},
                          {SlipLineKind::Other, "", SlipAlign::Left, false},
                          {SlipLineKind::Text, "Fin", SlipAlign::Left, false}},
                         out);
  EXPECT_EQ(out,
            "<p style=\"text-align:center;font-weight:bold\">5 &lt; 6 &amp; 7</p><hr /><br />"
            "<p style=\"text-align:left;font-weight:normal\">Fin</p>");
  // One string is passed through several calls to show that the renderers append. The empty lists
  // must leave it empty, without stray wrapper tags.
  std::string lists;
  render_slip_lines_html({}, lists);
  render_invoice_divs({}, lists);
  EXPECT_EQ(lists, "");
  render_invoice_divs({"a", "\"b\""}, lists);
  render_gift_card_lines({"ABCDE12345"}, lists);
  render_invoice_paragraphs({"it's"}, lists);
  EXPECT_EQ(lists, "<div>a</div><div>&quot;b&quot;</div><p>TARJETA REGALO: ABCDE12345</p><p>it&#039;s</p>");
}

TEST(DocumentText, FileNames) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Factura 1/2: A<B>", "Factura 1_2_ A_B_"},
      {"a\tb\nc", "a_b_c"},
      {"Peña *?|\\\"", "Peña _____"},
      {"x\x7f\xc2\x85y", "x__y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    sanitize_file_name(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(DocumentText, ReferencedDocumentsShowTheStoreDate) {
  // The first time is late evening on 31 January and falls on 1 February in Madrid, so a missing
  // zone conversion would show here. The second covers the form with T and Z.
  auto lines = format_referenced_document_lines(
      {{"A-F2-0000001", "2025-01-31 23:30:00"}, {"A-F3-0000002", "2025-06-01T08:00:00Z"}}, "RECTIFICA",
      "Europe/Madrid");
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"RECTIFICA: A-F2-0000001 (01-02-2025)",
                                              "RECTIFICA: A-F3-0000002 (01-06-2025)"}));
  auto bad = format_referenced_document_lines({{"A", "yesterday"}}, "SUSTITUYE", "Europe/Madrid");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, errc::RUNTIME_STATE_INVALID);
}

TEST(DocumentText, NumberCandidatesPerLocation) {
  testing::OrdersDb db;
  db.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
          "VALUES ('B1', 'laundry', 'Centro', 'invoice_series', 'C')");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Norte has no series setting, so this passes only because a given series skips the lookup.
  auto given = document_number_candidates(*db.crud, {"Centro", "Norte"}, "X", "F2", "0000007");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(*given, (Pairs{{"Centro", "X-F2-0000007"}, {"Norte", "X-F2-0000007"}}));
  auto own = document_number_candidates(*db.crud, {"Centro"}, std::nullopt, "R5", "0000001");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, (Pairs{{"Centro", "C-R5-0000001"}}));
  // Centro has a series and Norte has none, so the failure shows that one location is enough to
  // reject the whole call.
  auto unset = document_number_candidates(*db.crud, {"Centro", "Norte"}, std::nullopt, "F2", "0000001");
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().code, errc::RUNTIME_STATE_INVALID);
}

}  // namespace
}  // namespace velmora::orders

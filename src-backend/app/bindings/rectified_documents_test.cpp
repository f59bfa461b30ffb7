// The documents a sale's revisions issue (F3, R1, R4, R5), written through the
// real actions: the A4 page, its PDF, the thermal receipt and the documents
// register name the same rectified or replaced invoice.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/testing/action_test_support.hpp"
#include "base/xlsx_test_support.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "printing/printing_test_support.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

std::string text_of(const boost::json::value& v) { return std::string(v.as_string()); }

// Turns the five predefined XML entities back into their characters.
std::string unescape_xml(std::string text) {
  // The ampersand comes last: "&amp;lt;" must end as "&lt;", but decoding the ampersand first
  // would let a later pass turn it into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search goes on after the character just written, so "&amp;amp;" becomes "&amp;" and is
    // not decoded a second time.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

// The sheet's rows, each as its cells by column letters.
std::vector<std::map<std::string, std::string>> sheet_rows(const std::string& xml) {
  std::vector<std::map<std::string, std::string>> rows;
  for (auto row = xml.find("<row "); row != std::string::npos; row = xml.find("<row ", row + 1)) {
    const auto row_end = xml.find("</row>", row);
    std::map<std::string, std::string> cells;
    // The bound on row_end keeps the search from running into the cells of the next row.
    for (auto c = xml.find("<c r=\"", row); c != std::string::npos && c < row_end; c = xml.find("<c r=\"", c + 1)) {
      // Six is the length of the searched prefix up to the opening quote. A cell "AB12" gives the
      // reference AB12 and then, cut at the first digit, the column AB.
      std::string ref = xml.substr(c + 6, xml.find('"', c + 6) - c - 6);
      std::string column = ref.substr(0, ref.find_first_of("0123456789"));
      const auto head_end = xml.find('>', c);
      // A self-closed cell has no end tag of its own, so looking for one would take the next
      // cell's content. It is left out of the map.
      if (xml[head_end - 1] == '/') continue;
      const auto cell_end = xml.find("</c>", head_end);
      std::string inner = xml.substr(head_end + 1, cell_end - head_end - 1);
      for (const char* tag : {"<t>", "<v>"}) {
        // Both tags are three characters long, which is the 3 in the offsets. Text and number
        // cells are thus read alike, as strings.
        if (auto open = inner.find(tag); open != std::string::npos) {
          cells[column] = unescape_xml(inner.substr(open + 3, inner.find("</", open) - open - 3));
        }
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// What a printed text names after "RECTIFICA: " or "SUSTITUYE: ", up to " (".
std::string named_invoice(const std::string& text) {
  // For "RECTIFICA: X-1 (..." the result is "X-1". Without a following " (" the rest of the text
  // is returned, and without either label an empty string.
  for (std::string_view label : {"RECTIFICA: ", "SUSTITUYE: "}) {
    auto at = text.find(label);
    if (at == std::string::npos) continue;
    at += label.size();
    return text.substr(at, text.find(" (", at) - at);
  }
  return "";
}

// Sets up a shop with one client who has tax data, and offers helpers that sell, refund and read
// back each kind of document.
class RectifiedDocuments : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    // The capabilities are stored before the first action is called, because the tests go through
    // orders, clients and printing.
    in_shop([](crud::CrudContext& ctx) {
      auto keys = preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers", "report",
                                                     "administration", "printing"});
      ASSERT_TRUE(save_global_setting(ctx, preferences::kEnabledCapabilitiesKey, keys).ok());
    });
    exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, phone, client_tax_id, client_address) "
         "VALUES ('B12345678', 'laundry', 8, 'Luis SL', '600333444', '12345678Z', 'Calle Mayor 1');");
  }

  // Answers the data member, or a JSON null after a failed call. A null makes the caller's next
  // at() throw, so a test cannot go on with missing ids.
  boost::json::value ok(const std::string& action, const std::string& body) {
    auto answer = act(action, kAdmin, body);
    EXPECT_EQ(answer.status, 200u) << action << ": " << answer.text;
    return answer.status == 200u ? answer.json.at("data") : boost::json::value{};
  }

  // A direct cash sale of three shirts at 10.00: its order id.
  std::int64_t sell() {
    auto out = ok("open_orders/settle",
                  R"({"tickets":[],"items":[{"name":"Camisa","price":"10.00","quantity":"3"}],)"
                  R"("payments":[{"payment_method":"cash","amount":"30.00"}],"invoice_type":"simplified"})");
    return out.at("order").at("order_id").as_int64();
  }

  // One shirt of the group's sale refunded in cash: the refund's order id.
  std::int64_t refund_one(std::int64_t group) {
    // The group revision is read just before the refund because earlier conversions and
    // corrections may have changed it.
    auto detail = ok("orders/detail", fmt::format(R"({{"order_id":{},"location_name":"Centro"}})", group));
    auto revision = detail.at("group").at("group_revision").to_number<std::uint64_t>();
    auto conn = connection();
    // The lowest item id of the group's own order is the line sold first, also when later
    // documents of the group have lines of their own.
    auto line = db::testing::first_text(
        conn, fmt::format("SELECT min(order_item_id) FROM order_items WHERE order_id = {};", group));
    auto out = ok("orders/refund", fmt::format(R"({{"order_id":{},"group_revision":{},"items":[{{"source_order_item_id":{},)"
                                               R"("quantity":"1"}}],"refund_cash_amount":"10.00","refund_card_amount":"0.00"}})",
                                               group, revision, line));
    return out.at("order_id").as_int64();
  }

  std::string number_of(std::int64_t order_id) {
    auto conn = connection();
    return db::testing::first_text(conn, fmt::format("SELECT invoice_number FROM orders WHERE order_id = {};", order_id));
  }

  static std::string print_body(std::int64_t order_id) {
    return fmt::format(R"({{"order_id":{},"location_name":"Centro","target_terminal_id":"T1"}})", order_id);
  }

  // The text of the invoice's PDF download.
  std::string pdf_text(std::int64_t order_id) {
    // Goes through the HTTP route and not through an action, since the answer is the file's bytes
    // and not JSON.
    auto pdf = call(http::verb::post, "/api/orders/invoice-pdf", headers_of(kAdmin),
                    fmt::format(R"({{"order_id":{},"location_name":"Centro"}})", order_id));
    EXPECT_EQ(pdf.status, 200u) << pdf.text;
    const auto file = user_data() / "invoice.pdf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pdftotext opens it.
    std::ofstream(file, std::ios::binary) << pdf.text;
    // The pipe is closed on every way out. If popen fails the pointer is null, the loop does not
    // run and the text is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("pdftotext '" + file.string() + "' -").c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
  }

  // The register's "Factura rectificada o sustituida" by invoice number.
  std::map<std::string, std::string> register_sources() {
    using namespace std::chrono;
    // The period runs from yesterday's to tomorrow's midnight in UTC, so documents written now lie
    // well inside it. On 10 March it covers 9 March 00:00 to 11 March 00:00.
    const auto today = floor<days>(system_clock::now());
    auto day = [](sys_days d) {
      year_month_day ymd{d};
      return fmt::format("{:04}-{:02}-{:02}T00:00:00Z", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    };
    auto prepared = ok("orders/documents-export", fmt::format(R"({{"start_date":"{}","end_date":"{}","location_scope":"current"}})",
                                                              day(today - days{1}), day(today + days{1})));
    if (prepared.is_null()) return {};
    const auto folder = user_data() / "exports" / text_of(prepared.at("download_token"));
    // Takes the first entry of the token's folder, which relies on the archive being the only file
    // there.
    const auto archive = std::filesystem::directory_iterator(folder)->path();
    auto rows = sheet_rows(
        velmora::testing::sheet_xml(velmora::testing::zip_member(archive, "Registro de facturas expedidas.xlsx")));
    // Columns are found by their header text, so the register may reorder them; a missing header
    // makes at() throw.
    std::map<std::string, std::string> column;
    for (const auto& [letters, header] : rows.at(0)) column[header] = letters;
    std::map<std::string, std::string> out;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      auto& row = rows[r];
      // Series and number joined by a hyphen must equal the invoice number stored with the order,
      // as the test looks documents up by it. Cells skipped as empty read as "".
      out[row[column.at("Serie")] + "-" + row[column.at("Número")]] = row[column.at("Factura rectificada o sustituida")];
    }
    return out;
  }
};

// Builds two chains. The first sale is refunded directly, giving R5. The second is converted to
// F3, corrected by R4 and then refunded by R1, and each step must name the document just before
// it, so the order of the calls matters.
TEST_F(RectifiedDocuments, PageReceiptAndRegisterNameTheSameInvoice) {
  const auto ticket = sell();
  const auto r5 = refund_one(ticket);
  const auto converted = sell();
  auto f3 = ok("orders/convert_invoice", fmt::format(R"({{"order_id":{},"client_id":8}})", converted))
                .at("order_id").as_int64();
  // Changing the tax id after the conversion is what makes the action issue a rectifying invoice
  // for F3.
  auto corrected = ok("orders/update_client", fmt::format(R"({{"order_id":{},"client":{{"client_id":8,)"
                                                          R"("client_tax_id":"87654321X"}}}})",
                                                          converted));
  const auto r4 = corrected.at("rectifying_invoices").at(0).at("order_id").as_int64();
  // The refund is requested on the original sale, yet the invoice it must name is R4, the latest
  // in the chain.
  const auto r1 = refund_one(converted);

  const struct Case {
    std::string code;
    std::int64_t order_id;
    std::string rectified;  // the invoice it names
    bool has_page;
  } cases[] = {
      {"R5", r5, number_of(ticket), false},
      {"F3", f3, number_of(converted), true},
      {"R4", r4, number_of(f3), true},
      {"R1", r1, number_of(r4), true},
  };
  auto register_named = register_sources();
  // The PDF is checked only where both tools are installed; the receipt, page and register checks
  // run regardless.
  const bool with_pdf = std::filesystem::exists("/usr/bin/chromium-headless-shell") &&
                        std::system("command -v pdftotext >/dev/null 2>&1") == 0;
  exec(printing::testing::set_terminal_setting("T1", "invoice_paper_size", "A4"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string number = number_of(c.order_id);
    // The series code inside the number proves that the action issued the expected kind of
    // document.
    ASSERT_NE(number.find("-" + c.code + "-"), std::string::npos) << number;
    auto receipt = ok("orders/receipt_preview", print_body(c.order_id));
    EXPECT_EQ(named_invoice(text_of(receipt.at("preview_html"))), c.rectified);
    // A document missing from the register reads as an empty string here, which differs from the
    // expected number and fails.
    EXPECT_EQ(register_named[number], c.rectified);
    if (!c.has_page) continue;
    auto page = ok("orders/invoice_preview", print_body(c.order_id));
    EXPECT_EQ(named_invoice(text_of(page.at("preview_html"))), c.rectified);
    if (with_pdf) {
      EXPECT_EQ(named_invoice(pdf_text(c.order_id)), c.rectified);
    }
  }
}

}  // namespace
}  // namespace velmora::app

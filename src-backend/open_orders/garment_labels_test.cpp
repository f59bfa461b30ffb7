/*
 * Tests the labels at three levels: the joined sections, the page built from plain data, and the
 * print job made from settings in an in-memory shop database. The page tests share the sample
 * ticket of two_lines and change a field or two per case. The fixture tests select one printer
 * after another for terminal T1, so the steps inside that test depend on their order.
 */
#include "open_orders/garment_labels.hpp"

#include <gtest/gtest.h>

#include "printing/printer_save.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::orders {
namespace {

// Counts matches that do not overlap. `part` must not be empty, because the search moves on by its
// length and would otherwise stay in place forever.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Five labels over two lines, 1 and 2 for the first and 3 to 5 for the second, with no client, no
// delivery date and no home delivery. The time is late in the UTC evening so that the print test
// can see the day change.
GarmentLabelData two_lines() {
  GarmentLabelData d;
  d.created_at = "2025-03-06 23:30:00";
  d.lines = {{"Camisa", {"Azul", "Seda"}, {1, 2}}, {"Falda", {}, {3, 4, 5}}};
  d.ticket_number = 15;
  d.label_total = 5;
  return d;
}

TEST(GarmentLabels, SectionsConcatenateInOrder) {
  GarmentLabel first;
  first.ticket_number = 15;
  first.piece = 1;
  first.piece_count = 2;
  first.text_lines = {"Falda"};
  first.second_date = "Domicilio";
  first.show_second_date = true;
  // A copy, so the two sections differ only in the piece number and in whether the second date
  // shows.
  auto second = first;
  second.piece = 2;
  second.show_second_date = false;
  const auto html = render_label_sections({first, second});
  EXPECT_EQ(html, garment_label_section(first) + garment_label_section(second));
  // With no client text the element stays in the section, empty.
  EXPECT_NE(html.find("<div class=\"client\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<span>Domicilio</span>"), std::string::npos);
  EXPECT_EQ(render_label_sections({}), "");
}

TEST(GarmentLabels, PageSelectsLabelsInOrder) {
  // Guards the style text against an unnoticed change; an intended edit must update this length.
  EXPECT_EQ(garment_label_style().size(), 787u);
  const auto data = two_lines();
  auto all = build_garment_label_page(data, std::nullopt, "07/03/25");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_TRUE(all->starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><style>@page{size:50mm 25mm;"));
  EXPECT_TRUE(all->ends_with("</section></body></html>"));
  EXPECT_EQ(count(*all, "<section class=\"label\">"), 5u);
  // Each search starts at the previous match, so the loop passes only if the pieces appear in
  // ascending order.
  std::size_t at = 0;
  for (const char* piece : {">1/5<", ">2/5<", ">3/5<", ">4/5<", ">5/5<"}) {
    const auto next = all->find(piece, at);
    ASSERT_NE(next, std::string::npos) << piece;
    at = next;
  }
  // The first line owns labels 1 and 2, so its name and attributes, joined by middle dots, appear
  // twice.
  EXPECT_EQ(count(*all, "Camisa · Azul · Seda"), 2u);
  EXPECT_EQ(all->find('\n'), std::string::npos);

  auto one = build_garment_label_page(data, 4, "07/03/25");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(count(*one, "<section"), 1u);
  // A single label keeps its place in the whole ticket: it reads 4/5, not 1/1.
  EXPECT_NE(one->find(">4/5<"), std::string::npos);

  struct Case {
    std::optional<std::uint32_t> number;
    std::vector<std::vector<std::int64_t>> numbers;
    const char* message;
  };
  // Three ways to end with no label: a number beyond the last one, lines without any numbers, and
  // an explicit 0. The last two give the same message, because a missing number is also reported
  // as 0.
  const Case refused[] = {{7, {{1, 2}, {3, 4, 5}}, "label 7 does not exist"},
                          {std::nullopt, {{}, {}}, "label 0 does not exist"},
                          {0, {{1}, {2}}, "label 0 does not exist"}};
  for (const auto& c : refused) {
    auto d = data;
    // Each case must bring one list of numbers for each of the sample's two lines.
    for (std::size_t i = 0; i < d.lines.size(); ++i) d.lines[i].label_numbers = c.numbers[i];
    auto page = build_garment_label_page(d, c.number, "07/03/25");
    ASSERT_FALSE(page.ok()) << c.message;
    EXPECT_EQ(page.error().message, c.message);
  }
}

TEST(GarmentLabels, DeliveryTexts) {
  struct Case {
    std::optional<std::string> date;
    bool home;
    const char* shown;  // the second date span, or the refusal
  };
  // The first four rows cross date and no date with delivery and collection; the last three break
  // the date by a short year, a missing piece and an extra piece.
  const Case cases[] = {{"2025-03-07", true, "<span>Domicilio 07/03/25</span>"},
                        {"2025-03-07", false, "<span>Entrega 07/03/25</span>"},
                        {std::nullopt, true, "<span>Domicilio</span>"},
                        {std::nullopt, false, "<span></span>"},
                        {"25-03-07", false, "delivery_date is invalid: 25-03-07"},
                        {"2025-03", false, "delivery_date is invalid: 2025-03"},
                        {"2025-03-07-1", true, "delivery_date is invalid: 2025-03-07-1"}};
  for (const auto& c : cases) {
    auto data = two_lines();
    data.delivery_date = c.date;
    data.is_home_delivery = c.home;
    // The received date differs from the delivery date, so a match on 07/03/25 cannot come from
    // the wrong field.
    auto page = build_garment_label_page(data, 1, "06/03/25");
    // Takes the page or the error message, so one table can hold both shown texts and refusals.
    const auto text = page.ok() ? *page : page.error().message;
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown << "\n" << text;
  }
}

class GarmentLabelPrint : public ::testing::Test {
 protected:
  // Declared before `ctx`, which is made from it: members are initialized in the order of their
  // declaration.
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, printing::testing::kPrintingSeedSql};
  crud::CrudContext ctx = shop.context(printing::testing::centro());
  int printers_ = 0;

  // print_garment_labels reads the store's time zone to format the received date, so the setting
  // must exist before each test.
  void SetUp() override {
    shop.exec(
        "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
        "('B12345678','laundry','Centro','timezone','Europe/Madrid');");
  }
  // Saves a printer run by T2 and selects it as T1's label printer. The counter gives each printer
  // its own name, and the latest call decides which one the next print uses.
  void use_label_printer(print::PrinterConnection connection) {
    const auto name = "Etiquetas " + std::to_string(++printers_);
    auto id = printing::save_new_printer(ctx, "Centro", printing::NewPrinter{name, "T2", std::move(connection)});
    ASSERT_TRUE(id.ok());
    shop.exec(printing::testing::set_terminal_setting("T1", "label_printer_id", *id));
  }
  Result<std::optional<GarmentLabelJob>> print(std::optional<std::uint32_t> number, bool requested,
                                               GarmentLabelData data = two_lines()) {
    return print_garment_labels(ctx, printing::testing::centro(), "T1", data, number, requested);
  }
};

TEST_F(GarmentLabelPrint, PrinterKindsDecideTheCommand) {
  // No label printer is selected yet, so the flag alone decides between an empty result and an
  // error.
  auto skipped = print(std::nullopt, false);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());
  auto required = print(std::nullopt, true);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().code.code, "PRINTER_NOT_SELECTED");

  use_label_printer(print::PrinterConnection{print::SystemPrinterConnection{"Zebra"}});
  // Not requested, yet a job comes back: a selected label printer is enough.
  auto html = print(std::nullopt, false);
  ASSERT_TRUE(html.ok()) << html.error();
  ASSERT_TRUE(html->has_value());
  // T1 asks for the labels, but the job goes to the terminal saved with the printer.
  EXPECT_EQ((*html)->execution_terminal_id, "T2");
  const auto& command = std::get<print::HtmlPrintCommand>((*html)->command.value);
  EXPECT_EQ(command.printer_name, "Zebra");
  EXPECT_EQ(command.print_method, print::InvoicePrintMethod::System);
  EXPECT_EQ(command.paper_size, print::HtmlPaperSize::Mm50x25);
  EXPECT_NE(command.html.find("Recibido 07/03/25"), std::string::npos);  // 23:30 UTC is the 7th in Madrid
  EXPECT_NE(print::print_command_json((*html)->command).find("\"paper_size\":\"50x25mm\""), std::string::npos);

  use_label_printer(print::PrinterConnection{print::SystemDialogConnection{}});
  auto dialog = print(2, true);
  ASSERT_TRUE(dialog.ok());
  EXPECT_EQ(count(std::get<print::DialogPrintCommand>((*dialog)->command.value).html, "<section"), 1u);

  auto data = two_lines();
  data.created_at = "never";
  // The dialog printer from the step above is still selected, so only the timestamp can fail here.
  auto bad_time = print(2, true, data);
  ASSERT_FALSE(bad_time.ok());
  EXPECT_EQ(bad_time.error().code.code, "RUNTIME_STATE_INVALID");
  // For this code the text is read from `detail`, while the INVALID_INPUT checks read `message`.
  EXPECT_TRUE(bad_time.error().detail->starts_with("invalid ticket timestamp: "));

  use_label_printer(print::PrinterConnection{print::TcpPrinterConnection{"10.0.0.5", 9100}});
  auto tcp = print(std::nullopt, true);
  ASSERT_FALSE(tcp.ok());
  EXPECT_EQ(tcp.error().message, "garment labels require a system printer");
  auto missing = print(9, true);  // the page fails before the printer kind is checked
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "label 9 does not exist");
}

}  // namespace
}  // namespace velmora::orders

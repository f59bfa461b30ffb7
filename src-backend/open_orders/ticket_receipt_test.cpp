/*
 * Checks the ticket builder, the print entry point, and the receipt-row and card-slip helpers by
 * comparing documents as lists of short block texts. The builder tests start from ticket(), line()
 * and settings(), change a few fields and pass the result through build(), which also turns a
 * failure into a comparable block. The TicketReceiptPrint fixture runs print_ticket_receipt
 * against an in-memory shop database, where the printer choice and time zone are real settings
 * rows. Card-slip tests go through slip_copy() and sale_slip() in the same way.
 */
#include "open_orders/ticket_receipt.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "orders/model/card_slip_copy.hpp"
#include "orders/model/receipt_rows.hpp"
#include "orders/model/receipt_test_support.hpp"
#include "printing/printer_save.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::describe_blocks;
using Blocks = std::vector<std::string>;

// The spaces around header_text are there to show that the builder trims it. footer_text is not
// set here, so tests built on these settings print no footer unless they add one.
printing::TerminalPrintSettings settings(std::string paper = "80mm") {
  printing::TerminalPrintSettings s;
  s.shop_name = "Lavanderia Sol";
  s.header_text = "  Calle Mayor 1 ";
  s.paper_size = std::move(paper);
  return s;
}

// `total` is given separately from price and quantity, so a test can state a discounted line total
// without the helper working it out. The discount text is a parseable zero because the builder
// reads it for each line; zero prints no discount row.
TicketReceiptLine line(std::string name, std::string quantity, std::string price, std::string total,
                       ItemUnit unit = ItemUnit::Piece) {
  TicketReceiptLine l;
  l.name = std::move(name);
  l.quantity = std::move(quantity);
  l.price = money_literal(price);
  l.line_total_amount = money_literal(total);
  l.line_discount_percentage = "0.00";
  l.unit = unit;
  return l;
}

// A ticket with no lines and zero money. Tests that add lines also set total_amount, otherwise the
// builder would print the gap between the lines and zero as a discount.
TicketReceiptData ticket() {
  TicketReceiptData d;
  d.created_at = "2025-03-07 09:30:00";
  d.piece_count = "0.00";
  d.total_amount = "0.00";
  d.paid_amount = "0.00";
  d.due_amount = "0.00";
  d.ticket_number = 42;
  return d;
}

// The intake time is passed ready-made, so created_at and time zones play no part in these tests.
// A failure becomes one "ERROR ..." block, which lets EXPECT_EQ compare it like any document.
Blocks build(const TicketReceiptData& data, const printing::TerminalPrintSettings& s = settings(),
             std::optional<std::string_view> title = std::nullopt) {
  auto doc = build_ticket_receipt_document(data, s, "2025-03-07 10:30", title);
  if (!doc) return {"ERROR " + doc.error()};
  return describe_blocks(*doc);
}

// In a text block, the letter after T is the alignment, B appears when the argument after it is 1,
// and the digit is the size: 0 Normal, 1 Medium, 2 Large. A KV block holds label, value and the
// value's column width. These five blocks depend on settings() and on ticket number 42, so
// changing either breaks the tests that use with_head.
const Blocks kHead = {"T CB2 Lavanderia Sol", "T C0 Calle Mayor 1", "T CB2 RESGUARDO 42", "BAR 42", "SEP"};

Blocks with_head(Blocks rest) {
  Blocks all = kHead;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// With no lines, the separators around the line section meet, hence two SEP in a row after the
// head. PRENDAS still prints at 0.00, while a zero difference adds no discount row. The terms
// appear because no copy title is given.
TEST(TicketReceipt, EmptyTicketPrintsHeaderSeparatorsAndTotal) {
  auto data = ticket();
  data.terms = "Sin garantia tras 30 dias";
  EXPECT_EQ(build(data), with_head({"SEP", "SEP", "KV 1 PRENDAS|0.00|4", "TITLE TOTAL|0.00 EUR", "SEP",
                                    "T L0 Entrada: 2025-03-07 10:30", "SEP", "T L0 Sin garantia tras 30 dias"}));
}

TEST(TicketReceipt, LineGroupsOnBothPapers) {
  auto data = ticket();
  auto shirts = line("Camisa", "2.00", "12.50", "22.50");
  shirts.line_discount_percentage = "10.00";
  shirts.attributes = {"Azul", "Seda"};
  shirts.notes = "mancha";
  auto coat = line("Abrigo", "1.00", "20.00", "20.00");
  coat.line_discount_percentage = "12.50";
  auto duvet = line("Edredon", "1.50", "10.00", "15.00", ItemUnit::Kg);
  data.lines = {shirts, coat, duvet};
  // Set to the gross sum, 25.00 + 20.00 + 15.00, so no discount row appears even though the
  // shirts' line total is 22.50. The piece count is 4.00: two shirts, one coat, and the 1.50 kg
  // duvet as one.
  data.total_amount = "60.00";
  EXPECT_EQ(build(data), with_head({"SEP", "KV 1 2 x Camisa|25.00|5", "T L0   2 x 12.50", "T L0   -10%",
                                    "T L0   Azul", "T L0   Seda", "T L0   mancha", "KV 1 1 x Abrigo|20.00|5",
                                    "T L0   -12.5%", "KV 1 1.5 x Edredon (kg)|15.00|5", "T L0   1.5 x 10.00", "SEP",
                                    "KV 1 PRENDAS|4.00|4", "TITLE TOTAL|60.00 EUR", "SEP",
                                    "T L0 Entrada: 2025-03-07 10:30"}));
  // The same coat on narrow paper: the name gets its own row, and "1 x 20.00" is printed although
  // the wide layout leaves out the price row for one unit.
  data.lines = {coat};
  data.total_amount = "20.00";
  EXPECT_EQ(build(data, settings("58mm")),
            with_head({"SEP", "T L1 Abrigo", "KV 1 1 x 20.00|20.00|5", "T L0   -12.5%", "SEP", "KV 1 PRENDAS|1.00|4",
                       "TITLE TOTAL|20.00 EUR", "SEP", "T L0 Entrada: 2025-03-07 10:30"}));
}

TEST(TicketReceipt, HeaderRowsDeliveryAndPickedUpLines) {
  auto data = ticket();
  data.delivery_date = "2025-03-09";
  // Present but without an address, so the delivery heading prints with no address row under it.
  data.home_delivery = TicketHomeDelivery{};
  data.client_name = "Ana";
  // Blank but present: the builder still pushes it, yet no block is expected. The blank shop name
  // further down checks the same for the first header row.
  data.client_phone = " ";
  data.notes = "urgente";
  auto whole = line("Camisa", "1.00", "5.00", "5.00");
  whole.delivered_quantity = "1.00";
  auto part = line("Falda", "3.00", "4.00", "12.00");
  part.delivered_quantity = "1.00";
  data.lines = {whole, part};
  // EN TIENDA repeats this text as given. The builder does not derive it from the lines, whose
  // pieces add up to 4.00, and shows it because a line has a delivered quantity.
  data.piece_count = "2.00";
  data.total_amount = "17.00";
  // A zero payment must leave no PAGADO row, so PENDIENTE directly follows the total.
  data.paid_amount = "0.00";
  data.due_amount = "12.00";
  data.show_payment_rows = true;
  data.total_is_estimate = true;
  auto s = settings();
  s.shop_name = "  ";
  s.footer_text = " Gracias ";
  const auto blocks = build(data, s, kStoreCopyTitle);
  EXPECT_EQ(blocks, (Blocks{"T C0 Calle Mayor 1", "T CB2 COPIA TIENDA", "T CB2 RESGUARDO 42", "BAR 42", "SEP",
                            "T LB2 ENTREGA: 2025-03-09", "T LB1 ENTREGA A DOMICILIO", "T L1 Ana",
                            "T L0 NOTAS: urgente", "SEP", "KV 1 1 x Camisa|5.00|4", "T L0   ENTREGADO",
                            "KV 1 3 x Falda|12.00|5", "T L0   3 x 4.00", "T L0   ENTREGADO 1.00", "SEP",
                            "KV 1 PRENDAS|4.00|4", "KV 1 EN TIENDA|2.00|4", "TITLE TOTAL ESTIMADO|17.00 EUR",
                            "KV B2 PENDIENTE|12.00 EUR|9", "SEP", "T L0 Entrada: 2025-03-07 10:30", "SEP",
                            "T C0 Gracias"}));
}

// Each case changes the total and the deductions against the same line, gross 20.00. A deductions
// value, even with three zeros, changes the label from DESCUENTOS to DESCUENTO TOTAL. In the last
// case the gap of -12.00 splits into -2.00 of line discount and -10.00 of returns.
TEST(TicketReceipt, SummaryDeductionAndDifferenceRows) {
  struct Case {
    const char* name;
    std::optional<TicketReceiptDeductions> deductions;
    bool includes_returns;
    WideCents total;
    Blocks rows;
  };
  // One line of 2 x 10.00 with its own discount to 18.00.
  const Case cases[] = {
      {"no deductions, no difference", std::nullopt, false, "20.00", {}},
      {"discount difference", std::nullopt, false, "18.00", {"KV 1 DESCUENTOS|-2.00 EUR|9"}},
      {"with returns", std::nullopt, true, "8.00", {"KV 1 DESCUENTOS Y DEVOL.|-12.00 EUR|10"}},
      {"zero deductions", TicketReceiptDeductions{"0.00", "0.00", "0.00"}, false, "18.00", {"KV 1 DESCUENTO TOTAL|-2.00 EUR|9"}},
      {"all deductions",
       TicketReceiptDeductions{"1.00", "3.00", "4.00"},
       false,
       "10.00",
       {"KV 1 DESCUENTO TOTAL|-3.00 EUR|9", "KV 1 TARJETA REGALO|-3.00 EUR|9", "KV 1 SALDO CLIENTE|-4.00 EUR|9"}},
      {"deductions and returns",
       TicketReceiptDeductions{"0.00", "0.00", "0.00"},
       true,
       "8.00",
       {"KV 1 DESCUENTO TOTAL|-2.00 EUR|9", "KV 1 DEVOLUCIONES|-10.00 EUR|10"}},
  };
  for (const auto& c : cases) {
    auto data = ticket();
    data.lines = {line("Camisa", "2.00", "10.00", "18.00")};
    data.deductions = c.deductions;
    data.includes_returns = c.includes_returns;
    data.total_amount = c.total;
    auto blocks = build(data);
    auto first = std::find(blocks.begin(), blocks.end(), "KV 1 PRENDAS|2.00|4");
    // Stops the test before first + 1 is formed, which would step past the end if the piece row
    // were absent.
    ASSERT_NE(first, blocks.end()) << c.name;
    auto title = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.starts_with("TITLE"); });
    // The rows under test are those strictly between the piece count and the total, so changes to
    // the header or footer do not affect these cases.
    EXPECT_EQ(Blocks(first + 1, title), c.rows) << c.name;
  }
}

TEST(TicketReceipt, PaymentRowsAndFailures) {
  auto data = ticket();
  data.total_amount = "12.00";
  data.paid_amount = "5.00";
  data.due_amount = "7.00";
  data.show_payment_rows = true;
  auto blocks = build(data);
  auto title = std::find(blocks.begin(), blocks.end(), "TITLE TOTAL|12.00 EUR");
  ASSERT_NE(title, blocks.end());
  EXPECT_EQ(*(title + 1), "KV 1 PAGADO|5.00 EUR|8");
  EXPECT_EQ(*(title + 2), "KV B2 PENDIENTE|7.00 EUR|8");
  // The paper size is parsed before anything is pushed, so the result is the error by itself,
  // without header blocks.
  EXPECT_EQ(build(data, settings("A4")), Blocks{"ERROR thermal paper_size is invalid"});
  // Both texts fit 64 bits as hundredths, so parsing succeeds and the failure comes from their
  // product, about 1e27 cents against a limit near 9.2e18.
  data.lines = {line("Camisa", "99999999999999.00", "99999999999.00", "1.00")};
  EXPECT_EQ(build(data), Blocks{"ERROR money ratio is out of range"});
}

TEST(ReceiptRows, MoneyTextsAndTimes) {
  EXPECT_EQ(*wide_money_text(-1234), "-12.34");
  // The limit is widened before adding one; the sum in plain 64-bit arithmetic would be signed
  // overflow.
  auto overflow = wide_money_text(WideAmount{INT64_MAX} + 1);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(overflow.error().detail, "integer overflow");
  // Madrid is two hours ahead of UTC in July, so 22:15 moves to 00:15 and the date has to roll
  // over with it.
  EXPECT_EQ(*format_receipt_time("2025-07-01 22:15:00", "Europe/Madrid"), "2025-07-02 00:15");
  EXPECT_TRUE(format_receipt_time("yesterday", "Europe/Madrid").error().starts_with("invalid receipt timestamp: "));
  std::vector<SummaryRow> rows;
  WideAmount difference = 100;
  // The zero amount adds no row and leaves the difference at 100; the next call adds 250, making
  // 350, and prints it negated.
  push_deduction_row(rows, difference, "TARJETA REGALO", 0);
  push_deduction_row(rows, difference, "SALDO CLIENTE", 250);
  EXPECT_EQ(difference, 350);
  EXPECT_EQ(rows, (std::vector<SummaryRow>{{"SALDO CLIENTE", "-2.50 EUR"}}));
  EXPECT_EQ(money_row("CAMBIO", 500), (SummaryRow{"CAMBIO", "5.00 EUR"}));
  print::ThermalDocument doc;
  // An empty amount still prints the COBRADO label, with a value width of zero.
  push_collected_line(doc, "", 0);
  push_collected_line(doc, "30.00 EUR", 9);
  EXPECT_EQ(describe_blocks(doc), (Blocks{"KV B1 COBRADO||0", "KV B1 COBRADO|30.00 EUR|9"}));
}

// `shop` must stay declared before `ctx`: members are built in declaration order, and the context
// is created from the shop.
class TicketReceiptPrint : public ::testing::Test {
 protected:
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, printing::testing::kPrintingSeedSql};
  crud::CrudContext ctx = shop.context(printing::testing::centro());

  void SetUp() override {
    shop.exec(
        "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
        "('B12345678','laundry','Centro','timezone','Europe/Madrid');");
  }
  // The printer is attached to `terminal`, but it is always T1 that selects it. Passing a
  // different terminal shows that a job runs where the printer is, not where the print was
  // requested.
  void add_receipt_printer(const std::string& terminal) {
    auto id = printing::save_new_printer(
        ctx, "Centro",
        printing::NewPrinter{"Tickets", terminal, print::PrinterConnection{print::TcpPrinterConnection{"10.0.0.9", 9100}},
                             "80mm", true});
    ASSERT_TRUE(id.ok());
    shop.exec(printing::testing::set_terminal_setting("T1", "receipt_printer_id", *id));
  }
  // Inside the fixture, `print::` still names the namespace despite this method, because lookup
  // before `::` ignores functions.
  Result<std::vector<printing::ThermalPrintJob>> print(const TicketReceiptData& data) {
    return print_ticket_receipt(ctx, printing::testing::centro(), "T1", data);
  }
};

TEST_F(TicketReceiptPrint, CopiesInOrderForTheReceiptPrinter) {
  auto data = ticket();
  data.terms = "Condiciones";
  // No printer is selected yet, so the call has to stop with that error before building any copy.
  auto none = print(data);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code.code, "PRINTER_NOT_SELECTED");

  add_receipt_printer("T2");
  auto jobs = print(data);
  ASSERT_TRUE(jobs.ok()) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  // std::get throws if a job holds another kind of command. Both references point into `jobs`,
  // which must outlive them.
  const auto& client = std::get<print::ThermalPrintCommand>((*jobs)[0].command.value);
  const auto& store = std::get<print::ThermalPrintCommand>((*jobs)[1].command.value);
  EXPECT_EQ((*jobs)[0].execution_terminal_id, "T2");
  EXPECT_EQ(client.print_html.find("COPIA TIENDA"), std::string::npos);
  EXPECT_NE(client.print_html.find("Condiciones"), std::string::npos);
  // created_at is 09:30 UTC, and Madrid is one hour ahead in March, so this also shows that the
  // stored time zone is applied.
  EXPECT_NE(client.print_html.find("Entrada: 2025-03-07 10:30"), std::string::npos);
  EXPECT_NE(store.print_html.find("COPIA TIENDA"), std::string::npos);
  EXPECT_EQ(store.print_html.find("Condiciones"), std::string::npos);

  // The store copy was printed above without this setting being written by the test; "false"
  // leaves the client copy alone.
  shop.exec(printing::testing::set_terminal_setting("T1", "ticket_store_copy_enabled", "false"));
  EXPECT_EQ(print(data)->size(), 1u);

  // The printer chosen earlier is needed here: settings and printer load before the time is
  // parsed, so without it the printer error would come first.
  data.created_at = "not a time";
  auto bad = print(data);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_TRUE(bad.error().detail->starts_with("invalid receipt timestamp: "));
}

// `after_separator` starts the document with a separator, to check that the slip does not add a
// second one next to it.
print::ThermalDocument slip_copy(const CardSlip& slip, CardSlipCopy copy, bool after_separator = false) {
  print::ThermalDocument doc;
  if (after_separator) print::push_thermal_separator(doc);
  push_card_slip_copy(doc, slip, copy);
  return doc;
}

// A sale with neither PIN nor contactless set, the case that needs the client's signature. The two
// card-number texts differ so a test can tell which one a copy prints.
CardSlip sale_slip() {
  CardSlip s;
  s.amount = "12.00";
  s.merchant_code = "M1";
  s.terminal_number = "T9";
  s.order_number = "000123";
  s.invoice = "REF1";
  s.card_brand = "VISA";
  s.customer_pan = "************1234";
  s.merchant_pan = "4111********1234";
  s.authorization_code = "A1";
  s.rate_type = "DEB";
  s.occurred_at = "07/03/25 10:30";
  s.aid = "A000000003";
  s.literals = {"COPIA"};
  return s;
}

// A sale without PIN puts the client's signature space on the merchant copy; a refund puts the
// shop's on the customer copy. The other copies checked here end at the literals.
TEST(CardSlipCopy, CopiesAndSignatures) {
  auto sale = sale_slip();
  EXPECT_EQ(describe_blocks(slip_copy(sale, CardSlipCopy::Merchant)),
            (Blocks{"SEP", "T CB0 EJEMPLAR PARA EL COMERCIO", "T C0 VISA", "T L0 COMERCIO: M1", "T L0 TERMINAL: T9",
                    "T C0 4111********1234", "T LB0 VENTA", "T L0 AUT: A1 DEB PEDIDO: 000123",
                    "T L0 FECHA: 07/03/25 10:30", "T L0 APLICACION: A000000003", "T LB0 IMPORTE: 12.00 EUR",
                    "T C0 COPIA", "BLANK", "T L0 FIRMA CLIENTE:", "BLANK", "BLANK", "BLANK", "SEP"}));
  sale.contactless = true;
  sale.pin_verified = true;
  // With code and rate type both gone, the row must shrink to "PEDIDO: 000123" with no AUT label
  // left over.
  sale.authorization_code.reset();
  sale.rate_type.reset();
  EXPECT_EQ(describe_blocks(slip_copy(sale, CardSlipCopy::Customer, true)),
            (Blocks{"SEP", "T CB0 EJEMPLAR PARA EL CLIENTE", "T C0 CONTACTLESS", "T C0 VISA", "T L0 COMERCIO: M1",
                    "T L0 TERMINAL: T9", "T C0 ************1234", "T LB0 VENTA", "T L0 PEDIDO: 000123",
                    "T L0 FECHA: 07/03/25 10:30", "T L0 APLICACION: A000000003", "T LB0 IMPORTE: 12.00 EUR",
                    "T C0 COPIA"}));

  auto refund = sale_slip();
  refund.operation = CardOperation::refund;
  auto customer = describe_blocks(slip_copy(refund, CardSlipCopy::Customer));
  // A refund adds the reference row after the terminal, which shifts the operation name to index
  // 7.
  EXPECT_EQ(customer[5], "T L0 REFERENCIA OPERACION: REF1");
  EXPECT_EQ(customer[7], "T LB0 DEVOLUCION");
  EXPECT_EQ(Blocks(customer.end() - 6, customer.end()),
            (Blocks{"BLANK", "T L0 FIRMA COMERCIO:", "BLANK", "BLANK", "BLANK", "SEP"}));
  EXPECT_EQ(describe_blocks(slip_copy(refund, CardSlipCopy::Merchant)).back(), "T C0 COPIA");
}

// A merchant copy is needed for a sale that has no PIN, no signature on the device and no optional
// receipt. Contactless alone does not change the answer, and a refund needs none. The columns of
// `cases` follow the field order of Case, and signed_on_device is stored in the slip as
// customer_copy_only.
TEST(CardSlipCopy, MerchantCopyNeed) {
  struct Case {
    CardOperation operation;
    bool pin, signed_on_device, optional, contactless, needed;
  };
  const Case cases[] = {
      {CardOperation::sale, false, false, false, false, true},  {CardOperation::sale, false, false, false, true, true},
      {CardOperation::sale, true, false, false, false, false},  {CardOperation::sale, false, true, false, false, false},
      {CardOperation::sale, false, false, true, false, false},  {CardOperation::refund, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto slip = sale_slip();
    slip.operation = c.operation;
    slip.pin_verified = c.pin;
    slip.customer_copy_only = c.signed_on_device;
    slip.receipt_optional = c.optional;
    slip.contactless = c.contactless;
    EXPECT_EQ(card_slip_needs_merchant_copy(slip), c.needed);
  }
}

}  // namespace
}  // namespace velmora::orders

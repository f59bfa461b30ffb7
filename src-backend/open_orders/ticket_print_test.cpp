/*
 * Tests ticket printing against a database fixture, from the JSON content down to the commands and
 * the data behind them. PrintDb adds terminals, settings and a print hub to TicketsDb; tests that
 * print go through its print(), while those on receipt and label data load a ticket and call the
 * builders directly. The last test edits copies of one loaded ticket to reach paid and partly
 * collected states without running a sale.
 */
#include "open_orders/ticket_print.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "open_orders/garment_labels.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "open_orders/ticket_receipt.hpp"
#include "printing/printer_save.hpp"

namespace velmora::open_orders {
namespace {

using testing::check;
using testing::line;
using testing::TicketsDb;

struct PrintDb : TicketsDb {
  printing::PrintHub hub;
  // Counts the printers saved so far, so that they get distinct names P1, P2 and so on.
  int printers = 0;

  // Both terminals get default settings, whose rows use_printer later updates. No printer is
  // chosen yet, which the first cases rely on.
  PrintDb() {
    exec("INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key) VALUES "
         "('B12345678','laundry','Centro','term-1','Caja 1','K1'), ('B12345678','laundry','Centro','term-2','Caja 2','K2');");
    ok(preferences::seed_terminal_setting_defaults(centro, "Centro", "term-1"));
    ok(preferences::seed_terminal_setting_defaults(centro, "Centro", "term-2"));
    store_setting("Centro", "ticket_terms", "Sin reclamaciones tras 30 dias");
  }

  // The choice is written to term-1 whatever `terminal` is, so a printer attached to term-2 can be
  // the one term-1 prints to. A failed assertion leaves this helper, not the calling test.
  void use_printer(const std::string& key, const std::string& terminal, print::PrinterConnection connection) {
    auto id = printing::save_new_printer(centro, "Centro",
                                         printing::NewPrinter{"P" + std::to_string(++printers), terminal, connection});
    ASSERT_TRUE(id.ok()) << id.error();
    exec(fmt::format("UPDATE terminal_settings SET value = '{}' WHERE terminal_id = 'term-1' AND key = '{}';", *id, key));
  }
  void receipt_printer() {
    use_printer("receipt_printer_id", "term-1", print::PrinterConnection{print::TcpPrinterConnection{"10.0.0.9", 9100}});
  }
  void label_printer(const std::string& terminal = "term-1") {
    use_printer("label_printer_id", terminal, print::PrinterConnection{print::SystemPrinterConnection{"Zebra"}});
  }

  Result<OpenOrdersPrintOutput> print(int ticket, const std::string& content) {
    TicketPrintContext pc{ctx, printing::PrintDelivery{&hub, {}}};
    // `content` goes into the body as raw JSON, so callers pass a whole object, braces included.
    return print_ticket(pc, session,
                        testing::body<OpenOrdersPrintInput>(
                            fmt::format(R"({{"open_order_id":"{}","content":{}}})", ticket_id(ticket), content)));
  }
};

// std::get throws when the answer is not an executed print, which fails the test. The returned
// reference points into `e`, so the answer has to outlive it.
const print::PrintCommand& executed(const print::PrintExecution& e) {
  return std::get<print::ExecutePrint>(e.value).command;
}

std::string command_type(const print::PrintCommand& command) {
  // Indexed by the variant's alternative, so the names must follow the order in which PrintCommand
  // declares them.
  constexpr const char* kTypes[] = {"dialog", "thermal", "raw", "html"};
  return kTypes[command.value.index()];
}

TEST(TicketPrint, WhatEachKindPrints) {
  PrintDb db;
  // Two shirts and one coat make three pieces, numbered 1 to 3.
  db.create(1, "[" + line("Camisa", "5.00", "2.00") + "," + line("Abrigo", "20.00", "1.00") + "]",
            R"(,"delivery_date":"2026-03-12")");

  struct Case {
    const char* content;
    std::string error;  // code and message, or "" for success
    std::vector<std::string> prints;  // command types in order
  };
  // With no printer chosen, a drop-off without copies still succeeds and prints nothing, because
  // its labels are not required; the explicit requests fail.
  std::vector<Case> cases = {
      {R"({"kind":"drop_off","should_print":false})", "", {}},
      {R"({"kind":"drop_off","should_print":true})", "PRINTER_NOT_SELECTED printer is not selected", {}},
      {R"({"kind":"labels"})", "PRINTER_NOT_SELECTED printer is not selected", {}},
      {R"({"kind":"label","number":1})", "PRINTER_NOT_SELECTED printer is not selected", {}},
  };
  // Returns void so that the ASSERT macros compile inside it; a failed one ends the current list,
  // and the test goes on after the call.
  const auto run = [&](const std::vector<Case>& list) {
    for (const auto& c : list) {
      auto out = db.print(1, c.content);
      if (!c.error.empty()) {
        ASSERT_FALSE(out.ok()) << c.content;
        EXPECT_EQ(std::string(out.error().code.code) + " " + out.error().message, c.error) << c.content;
        continue;
      }
      ASSERT_TRUE(out.ok()) << c.content << ": " << out.error();
      std::vector<std::string> kinds;
      for (const auto& p : out->prints) kinds.push_back(command_type(executed(p)));
      EXPECT_EQ(kinds, c.prints) << c.content;
    }
  };
  run(cases);

  db.receipt_printer();
  db.label_printer();
  // The two receipt copies go out as thermal commands, and all labels of a request share one html
  // command. Numbers outside 1 to 3 are refused, below as well as above.
  run({{R"({"kind":"ticket"})", "", {"thermal", "thermal"}},
       {R"({"kind":"drop_off","should_print":true})", "", {"thermal", "thermal", "html"}},
       {R"({"kind":"drop_off","should_print":false})", "", {"html"}},
       {R"({"kind":"labels"})", "", {"html"}},
       {R"({"kind":"label","number":3})", "", {"html"}},
       {R"({"kind":"label","number":99})", "INVALID_INPUT label 99 does not exist", {}},
       {R"({"kind":"label","number":0})", "INVALID_INPUT label 0 does not exist", {}}});

  auto copies = check(db.print(1, R"({"kind":"ticket"})"));
  const auto& first = std::get<print::ThermalPrintCommand>(executed(copies.prints[0]).value).print_html;
  const auto& second = std::get<print::ThermalPrintCommand>(executed(copies.prints[1]).value).print_html;
  // The mark COPIA TIENDA tells the copies apart: absent from the first, present in the second.
  EXPECT_EQ(first.find("COPIA TIENDA"), std::string::npos);
  EXPECT_NE(first.find("Sin reclamaciones"), std::string::npos);
  EXPECT_NE(second.find("COPIA TIENDA"), std::string::npos);
  EXPECT_NE(first.find("TOTAL ESTIMADO"), std::string::npos);

  auto labels = check(db.print(1, R"({"kind":"labels"})"));
  // One page holds the labels of both lines, counted through the ticket rather than per line.
  const auto& page = std::get<print::HtmlPrintCommand>(executed(labels.prints[0]).value).html;
  for (const char* piece : {">1/3<", ">2/3<", ">3/3<", "Entrega 12/03/26", "Recibido "}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }

  auto missing = db.print(2, R"({"kind":"ticket"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "TICKET_NOT_FOUND");

  // A missing terms row is an error, unlike an empty text, which ticket_receipt_data simply leaves
  // off.
  db.exec("DELETE FROM store_settings WHERE key = 'ticket_terms';");
  auto no_terms = db.print(1, R"({"kind":"ticket"})");
  ASSERT_FALSE(no_terms.ok());
  EXPECT_EQ(no_terms.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(no_terms.error().detail, "store_settings.ticket_terms is required");
  EXPECT_TRUE(db.print(1, R"({"kind":"labels"})").ok());  // labels need no terms
}

// The printer is chosen for term-1 but driven by term-2, and nothing here connects term-2 to the
// hub, so the request fails instead of printing locally.
TEST(TicketPrint, AnotherTerminalsPrinterNeedsItsChannel) {
  PrintDb db;
  db.create(1, "[" + line("Camisa", "5.00", "1.00") + "]");
  db.label_printer("term-2");
  auto out = db.print(1, R"({"kind":"labels"})");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code.code, "REMOTE_PRINT_TARGET_UNAVAILABLE");
}

TEST(TicketPrint, ReceiptDataOfAnUnpaidTicket) {
  PrintDb db;
  const auto client = db.add_client("Ana");
  db.create(1,
            "[" + line("Camisa", "5.00", "2.00", R"(,"notes":"cuello","line_discount_percentage":"10")") + "]",
            fmt::format(R"(,"client_id":{},"is_home_delivery":true,"delivery_address":"Calle Sol 3","notes":"n")", client));
  auto ticket = check(load_ticket(db.ctx, TicketsDb::ticket_id(1)));
  auto data = check(ticket_receipt_data(ticket, ""));
  EXPECT_EQ(data.ticket_number, ticket.payload.ticket_number);
  EXPECT_TRUE(data.total_is_estimate);
  EXPECT_FALSE(data.show_payment_rows);
  EXPECT_FALSE(data.deductions.has_value());
  EXPECT_FALSE(data.terms.has_value());
  ASSERT_TRUE(data.home_delivery.has_value());
  EXPECT_EQ(data.home_delivery->address, "Calle Sol 3");
  EXPECT_EQ(data.client_name, "Ana");
  ASSERT_EQ(data.lines.size(), 1u);
  EXPECT_EQ(data.lines[0].quantity, "2.00");
  // Entered as 10, the percentage comes back with two decimals.
  EXPECT_EQ(data.lines[0].line_discount_percentage, "10.00");
  EXPECT_EQ(data.lines[0].notes, "cuello");
  EXPECT_FALSE(data.lines[0].delivered_quantity.has_value());

  auto labels = garment_label_data(ticket, false);
  ASSERT_EQ(labels.lines.size(), 1u);
  // The one line has two pieces, both still in the store, so both numbers are listed.
  EXPECT_EQ(labels.lines[0].label_numbers, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(labels.is_home_delivery);
  EXPECT_EQ(labels.label_total, 2);
}

}  // namespace
}  // namespace velmora::open_orders

namespace velmora::open_orders {
namespace {

// Builds a stored sale line in memory. The amounts are fixed at 4.00 whatever the quantity, as the
// test below checks names, quantities and attributes of its lines, not their money. An empty
// source item stands for something sold that was not a ticket line.
rows::order_items_Row sale_row(const std::string& name, const std::string& quantity,
                               std::optional<std::int64_t> source_item) {
  rows::order_items_Row row{};
  row.name = name;
  row.price = money_literal("4.00");
  row.quantity = quantity;
  row.line_total_amount = money_literal("4.00");
  row.line_discount_percentage = "0.00";
  row.unit = "piece";
  row.selected_attributes = R"([{"attribute_key":"color","attribute_value":"Rojo","price_delta":"0.00"}])";
  row.source_open_order_item_id = source_item;
  return row;
}

TEST(TicketPrint, PrintLinesOfPaidTickets) {
  PrintDb db;
  db.create(1, "[" + line("Camisa", "4.00", "3.00") + "," + line("Falda", "4.00", "1.00") + "]");
  auto ticket = check(load_ticket(db.ctx, TicketsDb::ticket_id(1)));
  ASSERT_EQ(ticket.lines.size(), 2u);
  const auto shirt_id = ticket.lines[0].open_order_item_id;
  const auto skirt_id = ticket.lines[1].open_order_item_id;

  // Paid at drop-off: 1.00 of 3 shirts still in the store, the skirt gone.
  auto paid = ticket;
  // A set order_id is what marks the ticket as paid at drop-off; ticket_receipt_data does not look
  // the number up.
  paid.payload.order_id = 7;
  paid.lines.resize(1);
  paid.lines[0].priced.line.quantity = "1.00";
  TicketSales sales;
  sales.drop_off_amounts = std::array<std::int64_t, 3>{150, 200, 0};
  sales.sale_lines = {sale_row("Camisa", "3.00", shirt_id), sale_row("Falda", "1.00", skirt_id),
                      sale_row("Arreglo", "1.00", std::nullopt)};
  paid.sales = sales;
  auto data = check(ticket_receipt_data(paid, "t"));
  EXPECT_FALSE(data.total_is_estimate);
  EXPECT_TRUE(data.show_payment_rows);
  ASSERT_TRUE(data.deductions.has_value());
  EXPECT_EQ(data.deductions->discount, "1.50");
  EXPECT_EQ(data.deductions->gift_card, "2.00");
  EXPECT_EQ(data.deductions->client_balance, "0.00");
  ASSERT_EQ(data.lines.size(), 3u);
  EXPECT_EQ(data.lines[0].quantity, "3.00");
  EXPECT_EQ(data.lines[0].delivered_quantity, "2.00");
  EXPECT_EQ(data.lines[0].attributes, std::vector<std::string>{"Rojo"});
  EXPECT_EQ(data.lines[1].delivered_quantity, "1.00");  // no in-store line: the whole quantity left
  // This row has no source item, so no delivered quantity is shown.
  EXPECT_FALSE(data.lines[2].delivered_quantity.has_value());
  // With an order id and no sale data there are no lines to print, even though a shirt is still in
  // the store.
  paid.sales.reset();
  EXPECT_TRUE(check(ticket_receipt_data(paid, "t")).lines.empty());

  // Paid at pickup: the in-store lines, then what the pickup sales took.
  auto pickup = ticket;
  TicketSales taken;
  taken.sale_lines = {sale_row("Abrigo", "2.00", std::nullopt)};
  taken.has_refunds = true;
  pickup.sales = taken;
  data = check(ticket_receipt_data(pickup, ""));
  // Garments in the store and no order id keep the total an estimate although a sale exists.
  EXPECT_TRUE(data.total_is_estimate);
  EXPECT_TRUE(data.includes_returns);
  EXPECT_FALSE(data.deductions.has_value());
  ASSERT_EQ(data.lines.size(), 3u);
  EXPECT_EQ(data.lines[0].name, "Camisa");
  EXPECT_FALSE(data.lines[0].delivered_quantity.has_value());
  EXPECT_EQ(data.lines[2].name, "Abrigo");
  EXPECT_EQ(data.lines[2].delivered_quantity, "2.00");

  // One label asks for every number a line was given; all labels only the pieces in the store.
  auto partly = ticket;
  // Lowering the count to 1 while the range stays 1 to 3 means two shirts are gone, and the
  // highest number is the one left.
  partly.lines[0].label_count = 1;
  EXPECT_EQ(garment_label_data(partly, true).lines[0].label_numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(garment_label_data(partly, false).lines[0].label_numbers, (std::vector<std::int64_t>{3}));
}

}  // namespace
}  // namespace velmora::open_orders

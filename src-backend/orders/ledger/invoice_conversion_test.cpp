/*
 * Exercises conversion, client correction and the slips print against a test database, mostly by
 * selling through the fixture and then reading the rows back with SQL. Order ids are literal and
 * follow the order of the inserts: sales, conversions and corrections each take the next one, so
 * an added sale shifts the ids in the lines after it. The ticket hooks are a shared fake that
 * records the client it was given. Stored money is in cents.
 */
#include "orders/ledger/invoice_conversion.hpp"

#include <gtest/gtest.h>

#include "orders/revisions/client_correction.hpp"
#include "orders/ledger/sale_test_support.hpp"
#include "orders/model/order_hooks_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::goods_line;
using testing::payment;

// Its first two values match the tax_id and store_type of the client inserted in SetUp; with other
// values that client would not belong to the terminal's tenant.
const TerminalContext kTerminal{"B1", "laundry", "Centro", "term-1"};

struct InvoiceConversion : testing::SaleFixture {
  // The base SetUp runs first because the insert needs its database. The fake ticket is shared
  // state and is cleared so that one test's given client does not show up in the next. Client 8
  // has a tax ID, address and city, enough for an invoice; client 7 comes from the fixture.
  void SetUp() override {
    SaleFixture::SetUp();
    testing::fake_ticket() = {};
    db.exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, phone, client_tax_id, client_address, "
            "client_city, email, balance) VALUES ('B1', 'laundry', 8, 'Luis SL', '600333444', '12345678Z', "
            "'Calle Mayor 1', 'Madrid', 'luis@example.com', 0);");
  }
  Result<OrderSnapshot> convert(std::int64_t order_id, std::int64_t client_id) {
    return convert_order_to_invoice(*db.crud, kTerminal, OrderConvertInvoiceBody{order_id, client_id, std::nullopt},
                                    testing::fake_ticket_hooks());
  }
  Result<ClientCorrection> correct(std::int64_t order_id, clients::ClientsUpdateInput client) {
    return update_order_client(*db.crud, kTerminal, OrderUpdateClientBody{order_id, std::move(client)});
  }
  std::string orders_count() { return count("orders"); }
};

TEST_F(InvoiceConversion, AnAnonymousTicketBecomesAnF3InvoiceOnce) {
  // Three at 10.00 make the 30.00 payment, stored as 3000 cents in the client's total below.
  sell({.items = {goods_line("10.00", "3")}, .payments = {payment(PaymentMethod::Cash, "30.00")}});
  auto invoice = convert(1, 8);
  ASSERT_TRUE(invoice.ok()) << invoice.error();
  EXPECT_EQ(invoice->row.invoice_number, "A-F3-0000001");
  EXPECT_EQ(invoice->row.invoice_related_order_id, 1);
  EXPECT_EQ(invoice->row.source_order_id, 1);
  EXPECT_EQ(invoice->row.client_tax_id, "12345678Z");
  // The binding puts client id 8 on the ticket, but its client name stays null, shown as '-': the
  // invoice data is written to the copy only.
  EXPECT_EQ(db.one("SELECT order_status || ' ' || client_id || ' ' || IFNULL(client_name, '-') FROM orders WHERE "
                   "order_id = 1"),
            "converted_to_invoice 8 -");
  EXPECT_EQ(db.one("SELECT total_spent || ' ' || total_orders || ' ' || visit_count FROM clients WHERE client_id = 8"),
            "3000 1 1");
  // The pair is the order group and the client: group 1, client 8.
  EXPECT_EQ(testing::fake_ticket().given_client, (std::pair<std::int64_t, std::int64_t>(1, 8)));

  // A repeat must return the same invoice and write nothing: still two orders and one visit.
  auto again = convert(1, 8);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->row.order_id, invoice->row.order_id);
  EXPECT_EQ(orders_count(), "2");
  EXPECT_EQ(db.one("SELECT visit_count FROM clients WHERE client_id = 8"), "1");

  // The earlier conversion is found first, so another client gets this error and not a client
  // mismatch.
  auto other = convert(1, 7);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code, errc::ORDER_ALREADY_CONVERTED_TO_INVOICE);
}

// The cases also fix the order of the checks. Order 2 with client 99 would fail as a mismatch too,
// but the client lookup comes first. Order 2 with client 7 passes every check on group and
// document and fails only when client 7's data is put on the invoice.
TEST_F(InvoiceConversion, Refusals) {
  sell({.items = {goods_line("10.00")}});                  // 1: anonymous
  sell({.client_id = 7, .items = {goods_line("10.00")}});  // 2: Ana's
  sell({.items = {goods_line("10.00")}});                  // 3: cancelled below
  db.exec("UPDATE orders SET order_status = 'cancelled', cancelled_at = '2024-05-02 10:00:00', "
          "cancelled_terminal_id = 'term-1' WHERE order_id = 3;");
  ASSERT_TRUE(convert(1, 8).ok());  // 4: its F3 invoice
  struct Case {
    std::int64_t order_id, client_id;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {99, 8, errc::NOT_FOUND, "order does not exist"},
      {2, 99, errc::CLIENT_NOT_FOUND, "client does not exist"},
      {2, 8, errc::ORDER_CLIENT_MISMATCH, "order is assigned to another client"},
      {2, 7, errc::INVALID_INPUT, "invoice client snapshot is incomplete"},
      {3, 8, errc::ORDER_NOT_CONVERTIBLE_TO_INVOICE, "order cannot be converted to an invoice"},
      {4, 8, errc::ORDER_NOT_CONVERTIBLE_TO_INVOICE, "order cannot be converted to an invoice"},
  };
  for (const auto& c : cases) {
    auto refused = convert(c.order_id, c.client_id);
    ASSERT_FALSE(refused.ok()) << c.order_id << " " << c.client_id;
    EXPECT_EQ(refused.error().code, c.code) << c.order_id << " " << c.client_id;
    EXPECT_EQ(refused.error().message, c.message) << c.order_id << " " << c.client_id;
  }
}

// The sale to client 8 has already counted one order and one visit, so the conversion must leave
// the figures at 1000, 1 and 1.
TEST_F(InvoiceConversion, ABoundGroupConvertsWithoutASecondVisitAndOnlyItsCurrentDocument) {
  sell({.client_id = 8, .items = {goods_line("10.00")}});
  ASSERT_EQ(db.one("SELECT total_orders || ' ' || visit_count FROM clients WHERE client_id = 8"), "1 1");
  auto invoice = convert(1, 8);
  ASSERT_TRUE(invoice.ok()) << invoice.error();
  EXPECT_EQ(db.one("SELECT total_spent || ' ' || total_orders || ' ' || visit_count FROM clients WHERE client_id = 8"),
            "1000 1 1");
  // Empty because the group had its client from the sale, so the binding and its hook are skipped.
  EXPECT_FALSE(testing::fake_ticket().given_client);

  sell({.items = {goods_line("10.00")}});  // 3, replaced below by an adjustment
  // Ids 1 and 2 are the first ticket and its invoice. Adjustment 4 joins group 3 and becomes its
  // current document, which makes ticket 3 out of date.
  db.add({.order_id = 4, .group = 3, .total = "500", .type = "adjustment", .number = "A-R5-0000001", .source = "3"});
  auto replaced = convert(3, 8);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().code, errc::CONFLICT);
  EXPECT_EQ(replaced.error().message, "order has changed");
}

// Separates two outcomes that both lack an execution: no target is a plain success, while an
// unknown terminal is a failure reported in the result.
TEST_F(InvoiceConversion, NoTargetTerminalPrintsNothing) {
  sell({.items = {goods_line("10.00")}});
  auto invoice = convert(1, 8);
  ASSERT_TRUE(invoice.ok()) << invoice.error();
  printing::PrintDelivery delivery;
  OrderDocumentWithItems detail;
  detail.order_id = invoice->row.order_id;
  detail.invoice_related_order_id = 1;
  auto none = print_gift_card_slips_after_conversion(*db.crud, kTerminal, delivery, detail, std::nullopt);
  EXPECT_FALSE(none.failed);
  EXPECT_FALSE(none.execution);
  auto missing = print_gift_card_slips_after_conversion(*db.crud, kTerminal, delivery, detail, "no-such-terminal");
  EXPECT_TRUE(missing.failed);
  EXPECT_FALSE(missing.execution);
  // Neither call may leave a print command waiting in the delivery.
  EXPECT_TRUE(delivery.pending.empty());
}

// Only the id is set; fields left unset ask for no change, so each test adds just the one it is
// about.
clients::ClientsUpdateInput client_update(std::int64_t client_id) {
  clients::ClientsUpdateInput in;
  in.client_id = client_id;
  return in;
}

TEST_F(InvoiceConversion, ClientCorrectionIssuesR4OnlyWhenTheRecipientChanges) {
  sell({.items = {goods_line("10.00")}, .payments = {payment(PaymentMethod::Cash, "10.00")}});
  ASSERT_TRUE(convert(1, 8).ok());  // F3 invoice 2

  auto email = client_update(8);
  // The wrapped optional tells a field that was given from one left out; the inner value may
  // itself be null.
  email.email = std::optional<std::string>("admin@example.com");
  auto only_email = correct(1, email);
  ASSERT_TRUE(only_email.ok()) << only_email.error();
  EXPECT_TRUE(only_email->rectifying_invoices.empty());
  EXPECT_EQ(only_email->client.email, "admin@example.com");
  // An email is no ground for a rectifying invoice: it is written into ticket 1 and invoice 2 in
  // place, and the order count stays at 2.
  EXPECT_EQ(db.one("SELECT group_concat(order_id || ':' || IFNULL(client_email, '-'), ',') FROM orders"),
            "1:admin@example.com,2:admin@example.com");
  EXPECT_EQ(orders_count(), "2");

  auto tax_id = client_update(8);
  tax_id.client_tax_id = std::optional<std::string>("87654321X");
  // The correction names ticket 1, yet it is the group's invoice 2 that gets rectified.
  auto corrected = correct(1, tax_id);
  ASSERT_TRUE(corrected.ok()) << corrected.error();
  ASSERT_EQ(corrected->rectifying_invoices.size(), 1u);
  const auto& r4 = corrected->rectifying_invoices.front().row;
  EXPECT_EQ(r4.invoice_number, "A-R4-0000001");
  EXPECT_EQ(r4.client_tax_id, "87654321X");
  // The two links differ: the source is invoice 2, which the R4 rectifies, while the related order
  // is still ticket 1.
  EXPECT_EQ(r4.source_order_id, 2);
  EXPECT_EQ(r4.invoice_related_order_id, 1);
  // The rectified invoice keeps its old tax ID and its status; only the R4 carries the new one.
  EXPECT_EQ(db.one("SELECT client_tax_id || ' ' || order_status FROM orders WHERE order_id = 2"),
            "12345678Z completed");
}

// With no full invoice in the group, a new name is written to the ticket and the client without a
// rectifying document.
TEST_F(InvoiceConversion, ClientCorrectionOfATicketAndItsRefusals) {
  sell({.client_id = 7, .items = {goods_line("10.00")}});
  auto name = client_update(7);
  name.client_name = std::optional<std::string>("Ana Ruiz");
  auto ticket_only = correct(1, name);
  ASSERT_TRUE(ticket_only.ok()) << ticket_only.error();
  EXPECT_TRUE(ticket_only->rectifying_invoices.empty());
  EXPECT_EQ(db.one("SELECT client_name FROM orders WHERE order_id = 1"), "Ana Ruiz");
  EXPECT_EQ(db.one("SELECT client_name FROM clients WHERE client_id = 7"), "Ana Ruiz");

  // An explicit null counts as a given phone, unlike a field left out, so it is refused just as a
  // number is.
  auto null_phone = client_update(7);
  null_phone.phone = std::optional<std::string>{};
  auto same_phone = client_update(7);
  same_phone.phone = std::optional<std::string>("600111222");
  // An order without a client is refused as a mismatch: a correction does not bind one, as a
  // conversion would.
  sell({.items = {goods_line("10.00")}});  // 2: anonymous
  struct Case {
    std::int64_t order_id;
    clients::ClientsUpdateInput client;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {99, client_update(7), errc::NOT_FOUND, "order does not exist"},
      {1, client_update(8), errc::ORDER_CLIENT_MISMATCH, "order is assigned to another client"},
      {2, client_update(7), errc::ORDER_CLIENT_MISMATCH, "order is assigned to another client"},
      {1, null_phone, errc::INVALID_INPUT, "a client's phone changes on the clients page"},
      {1, same_phone, errc::INVALID_INPUT, "a client's phone changes on the clients page"},
  };
  for (const auto& c : cases) {
    auto refused = correct(c.order_id, c.client);
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.error().code, c.code) << c.message;
    EXPECT_EQ(refused.error().message, c.message);
  }

  // Naming a document that is not the group's current one.
  db.exec("UPDATE orders SET order_status = 'cancelled', cancelled_at = '2024-05-02 10:00:00', "
          "cancelled_terminal_id = 'term-1' WHERE order_id = 1;");
  // Client 7 is the order's own client and no field is changed, so the refusal comes from the
  // cancelled status alone.
  auto cancelled = correct(1, client_update(7));
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "a cancelled order issues nothing more");
}

}  // namespace
}  // namespace velmora::orders

/*
 * Reissues a stored ticket to another client and compares the new document with its source. SetUp
 * stores one sale, order 1, and two clients, of whom one lacks a tax id. The reissue helper
 * follows the production order of calls: load, copy, set the recipient, write. The main test runs
 * it twice in a row, since the second pass starts from a full invoice and must take the other
 * numbering series.
 */
#include "orders/ledger/order_reissue.hpp"

#include <gtest/gtest.h>

#include "orders/ledger/sale_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::goods_line;
using testing::payment;

struct OrderReissue : testing::SaleFixture {
  void SetUp() override {
    testing::SaleFixture::SetUp();
    // Client 8 has the name, tax id and address an invoice needs, but no phone; client 9 has no
    // tax id.
    db.exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, client_tax_id, client_address, email) "
            "VALUES ('B1', 'laundry', 8, 'Lavados SL', 'B12345678', 'Calle Mayor 1', 'a@b.es'), "
            "('B1', 'laundry', 9, 'Sin NIF', NULL, 'Calle Mayor 2', NULL);");
    CheckoutItemInput fixed;
    *fixed.name = "Promo";
    fixed.price = "-1.00";
    fixed.quantity = "1";
    fixed.adjustment_kind = AdjustmentKind::FixedDiscount;
    CheckoutItemInput line = goods_line("10.00", "2");
    // Attributes make the loop below check that the stored JSON text survives the copy.
    line.selected_attributes = std::vector<CheckoutSelectedAttributeInput>{{"color", "azul", "0.00"}};
    // 2 x 10.00 less the 1.00 promotion is 19.00, so the ticket is paid in full.
    sell({.client_id = 7, .items = {line, fixed}, .payments = {payment(PaymentMethod::Cash, "19.00")}});
  }
  OrderSnapshot load(std::int64_t id) {
    auto s = load_full_order(*db.crud, "Centro", id);
    EXPECT_TRUE(s.ok() && s->has_value());
    return s.ok() && *s ? std::move(**s) : OrderSnapshot{};
  }
  rows::clients_Row client(std::int64_t id) {
    auto c = rows::get_clients_row(*db.crud, rows::clients_Key{id});
    EXPECT_TRUE(c.ok() && c->has_value());
    return **c;
  }
  Result<OrderSnapshot> reissue(std::int64_t source_id, std::int64_t client_id) {
    auto source = load(source_id);
    // The recipient goes on a second snapshot, leaving the source as loaded.
    auto copy = source;
    VELMORA_TRY(apply_invoice_client_snapshot(copy, client(client_id)));
    return reissue_order_document(*db.crud, std::move(copy), source);
  }
};

TEST_F(OrderReissue, ATicketBecomesAnF3InvoiceThenAnR4Correction) {
  auto f3 = reissue(1, 8);
  ASSERT_TRUE(f3.ok()) << app_error_display(f3.error());
  EXPECT_EQ(f3->row.invoice_number, "A-F3-0000001");
  EXPECT_EQ(f3->row.order_group_id, 1);
  EXPECT_EQ(f3->row.source_order_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(f3->row.invoice_related_order_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(f3->row.client_name, std::optional<std::string>("Lavados SL"));
  // Client 8 has no phone, and the copy must take that emptiness over too.
  EXPECT_EQ(f3->row.client_phone, std::nullopt);
  // The 1.00 is a fixed discount on the order, so it appears here and the sum of line discounts
  // stays 0.00.
  EXPECT_EQ(format_money_cents(f3->row.fixed_discount_amount), "1.00");
  EXPECT_EQ(f3->row.fixed_discount_label, std::nullopt);
  EXPECT_EQ(format_money_cents(f3->row.line_discount_amount), "0.00");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM order_payments WHERE order_id = 2"), "0");
  // The ticket keeps client 7 although its invoice went to client 8.
  EXPECT_EQ(db.one("SELECT order_status || ' ' || client_id FROM orders WHERE order_id = 1"), "converted_to_invoice 7");
  auto source = load(1);
  ASSERT_EQ(f3->items.size(), source.items.size());
  for (std::size_t i = 0; i < source.items.size(); ++i) {
    EXPECT_EQ(f3->items[i].line_total_amount, source.items[i].line_total_amount);
    EXPECT_EQ(f3->items[i].selected_attributes, source.items[i].selected_attributes);
    EXPECT_EQ(f3->items[i].adjustment_kind, source.items[i].adjustment_kind);
  }
  EXPECT_EQ(f3->document.tax_breakdown, source.document.tax_breakdown);
  // Its payments are the ticket's.
  EXPECT_EQ(f3->document.payments.size(), 1u);

  // Order 2 is already a full invoice, so this is a correction: its source is 2, but the related
  // document is still ticket 1, and order 2 stays completed.
  auto r4 = reissue(2, 8);
  ASSERT_TRUE(r4.ok()) << app_error_display(r4.error());
  EXPECT_EQ(r4->row.invoice_number, "A-R4-0000001");
  EXPECT_EQ(r4->row.source_order_id, std::optional<std::int64_t>(2));
  EXPECT_EQ(r4->row.invoice_related_order_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(db.one("SELECT order_status FROM orders WHERE order_id = 2"), "completed");
}

TEST_F(OrderReissue, AnIncompleteRecipientWritesNothing) {
  auto refused = reissue(1, 9);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(refused.error().message, "invoice client snapshot is incomplete");
  // The refusal comes while the recipient is being set, before a number is taken, so the ticket is
  // the sole order.
  EXPECT_EQ(count("orders"), "1");
}

}  // namespace
}  // namespace velmora::orders

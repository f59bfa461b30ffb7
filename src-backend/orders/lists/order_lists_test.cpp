/*
 * Checks the derived list rows against the orders and payments they come from. The tests insert
 * documents, run a rebuild and read the group and document rows back; most use the fixture's
 * helpers, which address store Centro of tenant B1. The first tests work through single cases with
 * fixed figures, the store test covers paging, and the small tests after it cover the patch text
 * and the stored moment. The last test builds random groups and compares their rows with freshly
 * loaded facts. Two tests also count database changes to show that an unchanged group is not
 * written again.
 */
#include "orders/lists/order_lists.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

struct OrderLists : ::testing::Test {
  testing::OrdersDb db;

  void rebuild(std::initializer_list<std::int64_t> groups) {
    std::vector<crud::SqlRow> keys;
    // A key has four parts in this order: tenant, store type, store, group id. The id must be a
    // 64-bit integer and the others strings, or the rebuild rejects the key.
    for (auto g : groups) keys.push_back({std::string("B1"), std::string("laundry"), std::string("Centro"), g});
    auto done = rebuild_order_groups(*db.crud, keys);
    // In a helper this assertion leaves only the helper; the test itself goes on with its next
    // line.
    ASSERT_TRUE(done.ok()) << app_error_display(done.error());
  }
  rows::query_order_groups_Row group(std::int64_t id) {
    auto r = rows::get_query_order_groups_row(*db.crud, {"Centro", id});
    EXPECT_TRUE(r.ok() && r->has_value());
    // A missing row gives an empty one, so the test reports failed expectations and does not read
    // through an empty optional.
    return r.ok() && r->has_value() ? **r : rows::query_order_groups_Row{};
  }
  rows::query_order_documents_Row document(std::int64_t id) {
    auto r = rows::get_query_order_documents_row(*db.crud, {"Centro", id});
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : rows::query_order_documents_Row{};
  }
  // SQLite counts each row inserted, updated or deleted on the connection, including updates that
  // set the same values. An equal count before and after therefore means that no row was written.
  int changes() { return sqlite3_total_changes(db.conn.raw()); }
};

TEST_F(OrderLists, CashSaleWithChange) {
  db.add({.order_id = 1, .total = "1200"});
  // The customer hands over 20.00 for 12.00. The change of 8.00 is taken off in the group row and
  // in the document row.
  db.pay(1, 1, "cash", 2000);
  rebuild({1});
  auto g = group(1);
  EXPECT_EQ(g.display_order_id, 1);
  EXPECT_EQ(g.created_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_money_cents(g.total_amount), "12.00");
  EXPECT_EQ(format_money_cents(g.cash_amount), "12.00");
  EXPECT_EQ(format_money_cents(g.card_amount), "0.00");
  EXPECT_EQ(format_money_cents(g.amount_due), "0.00");
  EXPECT_EQ(g.payment_status, "paid");
  EXPECT_EQ(g.order_status, "completed");
  auto d = document(1);
  EXPECT_TRUE(d.is_summary_source);
  EXPECT_EQ(d.sales_orders, 1);
  EXPECT_EQ(d.refund_orders, 0);
  EXPECT_EQ(d.net_orders, 1);
  EXPECT_EQ(format_money_cents(d.cash_total), "12.00");
  EXPECT_EQ(format_money_cents(d.grand_total), "12.00");
  // The stored text has a space and no zone; the list keeps it as UTC with T and Z.
  EXPECT_EQ(d.created_at, "2024-05-01T10:00:00Z");
  EXPECT_FALSE(d.cancelled_at);

  // Nothing changed: nothing written.
  const int before = changes();
  // The rows exist now, so this run goes through the comparison of stored and wanted rows, and
  // neither may lead to a statement.
  rebuild({1});
  EXPECT_EQ(changes(), before);
}

TEST_F(OrderLists, UnpaidThenPartiallyPaid) {
  db.add({.order_id = 1, .total = "3000"});
  rebuild({1});
  EXPECT_EQ(format_money_cents(group(1).amount_due), "30.00");
  EXPECT_EQ(group(1).payment_status, "unpaid");
  db.pay(1, 1, "card", 1000);
  // The second rebuild updates the existing group row: 30.00 less the 10.00 paid leaves 20.00 due.
  rebuild({1});
  EXPECT_EQ(format_money_cents(group(1).amount_due), "20.00");
  EXPECT_EQ(format_money_cents(group(1).card_amount), "10.00");
  EXPECT_EQ(group(1).payment_status, "partially_paid");
}

TEST_F(OrderLists, RefundsCountTheSaleOutOnceFullyRefunded) {
  db.add({.order_id = 1, .total = "3000"});
  db.pay(1, 1, "cash", 3000);
  db.add({.order_id = 2, .total = "-1000", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  // Money given back is a payment with a negative amount.
  db.pay(2, 1, "cash", -1000);
  rebuild({1});
  EXPECT_EQ(group(1).payment_status, "partially_refunded");
  EXPECT_EQ(document(2).refund_orders, 1);
  // 20.00 of the sale remain, so this refund counts as a refund but does not yet cancel the sale
  // out.
  EXPECT_EQ(document(2).net_orders, 0);

  db.add({.order_id = 3, .total = "-2000", .type = "refund", .number = "T-R5-0000003", .source = "1"});
  db.pay(3, 1, "cash", -2000);
  rebuild({1});
  auto g = group(1);
  EXPECT_EQ(g.payment_status, "refunded");
  EXPECT_EQ(format_money_cents(g.total_amount), "0.00");
  EXPECT_EQ(document(2).net_orders, 0);
  // The refund that brings the rest to zero carries the -1. Over the three documents that makes 1
  // + 0 - 1 = 0 net orders, while document 2 keeps its 0.
  EXPECT_EQ(document(3).net_orders, -1);
  EXPECT_EQ(format_money_cents(document(3).grand_total), "-20.00");
}

TEST_F(OrderLists, AdjustmentBecomesTheDisplayedDocument) {
  db.add({.order_id = 1, .total = "3000"});
  db.pay(1, 1, "cash", 3000);
  // An adjustment states the new total, not the difference: the sale of 30.00 now stands at 25.00.
  db.add({.order_id = 2, .total = "2500", .type = "adjustment", .number = "T-R5-0000002", .source = "1"});
  rebuild({1});
  auto g = group(1);
  EXPECT_EQ(g.display_order_id, 2);
  EXPECT_EQ(format_money_cents(g.total_amount), "25.00");
  auto d = document(2);
  EXPECT_TRUE(d.is_summary_source);
  EXPECT_EQ(d.sales_orders, 0);
  EXPECT_EQ(d.net_orders, 0);
  // The sums take the difference, 25.00 - 30.00 = -5.00, so that sale and adjustment add up to
  // 25.00. The adjustment is no new sale, hence the zero counts above.
  EXPECT_EQ(format_money_cents(d.grand_total), "-5.00");
  EXPECT_EQ(format_money_cents(d.total_amount), "25.00");
}

TEST_F(OrderLists, ConvertedTicketShowsItsInvoice) {
  db.add({.order_id = 1, .total = "3000"});
  db.pay(1, 1, "card", 3000);
  // The invoice repeats the amount of the ticket it is made from. The group shows the invoice, but
  // the money stays with document 1.
  db.add({.order_id = 2, .total = "3000", .type = "full", .number = "T-F1-0000001", .source = "1", .related = "1",
          .client_id = "NULL"});
  rebuild({1});
  auto g = group(1);
  EXPECT_EQ(g.invoice_number, "T-F1-0000001");
  EXPECT_EQ(g.invoice_type, "full");
  EXPECT_EQ(g.order_status, "converted_to_invoice");
  EXPECT_EQ(g.display_order_id, 2);
  auto d = document(2);
  // With a source order and type full, the document is left out of the sums; its zeros keep the
  // 30.00 from counting twice.
  EXPECT_FALSE(d.is_summary_source);
  EXPECT_EQ(d.sales_orders, 0);
  EXPECT_EQ(d.net_orders, 0);
  EXPECT_EQ(format_money_cents(d.cash_total), "0.00");
  EXPECT_EQ(format_money_cents(d.card_total), "0.00");
  EXPECT_EQ(format_money_cents(d.grand_total), "0.00");
}

TEST_F(OrderLists, CancelledSaleKeepsItsFactsAndGetsTheMoment) {
  db.add({.order_id = 1, .total = "3000", .status = "cancelled", .gift_card = "500",
          .cancelled_at = "2024-05-02T08:30:15.750+02:00"});
  rebuild({1});
  auto g = group(1);
  EXPECT_EQ(g.order_status, "cancelled");
  EXPECT_EQ(g.payment_status, "refunded");
  // The group shows what the order is worth now, which is nothing, and the gift card amount is
  // back at zero too.
  EXPECT_EQ(format_money_cents(g.total_amount), "0.00");
  EXPECT_EQ(format_money_cents(g.gift_card_amount_used), "0.00");
  auto d = document(1);
  // The document row still holds the sale as it was made, because a list limited to a period has
  // to know what was counted before the cancellation.
  EXPECT_EQ(d.sales_orders, 1);
  EXPECT_EQ(format_money_cents(d.grand_total), "30.00");
  // 08:30:15.750 at +02:00 is 06:30:15 in UTC, with the fraction dropped.
  EXPECT_EQ(d.cancelled_at, std::optional<std::string>("2024-05-02T06:30:15Z"));
}

TEST_F(OrderLists, ChangedDocumentsAreUpdated) {
  for (std::int64_t id = 1; id <= 3; ++id) db.add({.order_id = id, .group = id, .total = "1000"});
  rebuild({1, 2, 3});
  // Documents 1 and 2 need the same change and share one update, while document 3 needs a
  // different one. Each row must still end up with its own values.
  db.exec("UPDATE orders SET terminal_id = 'term-2' WHERE order_id IN (1, 2)");
  db.exec("UPDATE orders SET order_status = 'cancelled', cancelled_at = '2024-05-03 09:00:00', "
          "cancelled_terminal_id = 'term-1' WHERE order_id = 3");
  rebuild({1, 2, 3});
  EXPECT_EQ(document(1).terminal_id, "term-2");
  EXPECT_EQ(document(2).terminal_id, "term-2");
  EXPECT_EQ(document(3).terminal_id, "term-1");
  EXPECT_EQ(document(3).order_status, "cancelled");
  EXPECT_EQ(document(3).cancelled_at, std::optional<std::string>("2024-05-03T09:00:00Z"));
  EXPECT_EQ(group(3).order_status, "cancelled");
}

TEST_F(OrderLists, BrokenGroupsFailTheRebuild) {
  // The refund below names order 1, which does not exist. Deferring the foreign keys makes SQLite
  // hold that check until commit, so the row can be inserted.
  db.exec("PRAGMA defer_foreign_keys = ON;");
  db.add({.order_id = 2, .group = 1, .total = "-100", .type = "refund", .number = "T-R5-0000002", .source = "1"});
  // Built by hand because the fixture's rebuild helper asserts success, and here the rebuild has
  // to fail.
  std::vector<crud::SqlRow> keys{{std::string("B1"), std::string("laundry"), std::string("Centro"), std::int64_t{1}}};
  auto failed = rebuild_order_groups(*db.crud, keys);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST_F(OrderLists, StoreRebuildCoversEveryGroupOnce) {
  // With 64 documents a page, the store takes pages ending at groups 64, 128 and 150, then an
  // empty page that ends the walk.
  for (std::int64_t id = 1; id <= 150; ++id) db.add({.order_id = id, .group = id, .total = "100"});
  // A group whose documents straddle a page boundary.
  db.add({.order_id = 151, .group = 64, .total = "-100", .type = "refund", .number = "T-R5-0000151", .source = "64"});
  // The same group id in another store; a rebuild of Centro must leave it without a list row.
  db.add({.order_id = 1, .group = 1, .total = "100", .location = "Norte"});
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  // Document 151 belongs to group 64, so there is one group fewer than documents.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM query_order_groups WHERE location_name = 'Centro'"), "150");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM query_order_documents WHERE location_name = 'Centro'"), "151");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM query_order_groups WHERE location_name = 'Norte'"), "0");
  // The refund of 1.00 lies past the first page's end. This status is reached only if the group
  // was rebuilt with both of its documents.
  EXPECT_EQ(group(64).payment_status, "refunded");
}

TEST(DocumentPatch, EncodesPresentMembersInColumnOrder) {
  rows::query_order_documents_Patch empty{};
  EXPECT_EQ(encode_document_patch(empty), "{}");
  rows::query_order_documents_Patch uncancel{};
  // The outer optional is present and the inner one empty: the column is to be set to null. In the
  // patch above the column is absent and would not be touched.
  uncancel.cancelled_at = std::optional<std::string>();
  EXPECT_EQ(encode_document_patch(uncancel), R"({"cancelled_at":null})");
  rows::query_order_documents_Patch sums{};
  // The members are set in another order than the columns, and the text must still follow the
  // columns, since equal patches are recognised by equal text.
  sums.cash_total = money_literal("12.00");
  sums.sales_orders = 1;
  sums.is_summary_source = true;
  EXPECT_EQ(encode_document_patch(sums), R"({"is_summary_source":true,"sales_orders":1,"cash_total":"12.00"})");
}

TEST(ListMoment, WholeSecondsInUtc) {
  EXPECT_EQ(list_moment_text("2024-05-01 10:00:00"), "2024-05-01T10:00:00Z");
  // The fraction is cut off; rounding would give 10:00:01.
  EXPECT_EQ(list_moment_text("2024-05-01T10:00:00.999Z"), "2024-05-01T10:00:00Z");
  // The offset is applied before the text is written, which here moves the moment into the
  // previous year.
  EXPECT_EQ(list_moment_text("2024-01-01T00:30:00+01:00"), "2023-12-31T23:30:00Z");
  EXPECT_EQ(list_moment_text("yesterday"), std::nullopt);
}

// After random sales, payments, refunds, adjustments, conversions and
// cancellations every group row holds what the group's facts say.
TEST_F(OrderLists, GroupRowsEqualGroupFacts) {
  // A fixed seed gives the same groups on repeated runs with the same library, so a failure can be
  // reproduced.
  std::mt19937 random(20240501);
  // Both bounds are included: pick(0, 3) gives one of four values.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::int64_t next_id = 1;
  std::vector<std::int64_t> roots;
  for (int g = 0; g < 40; ++g) {
    const std::int64_t root = next_id++;
    roots.push_back(root);
    // Totals run from 0.50 to 100.00 in steps of 0.50.
    const int total = pick(1, 200) * 50;
    const std::string client = pick(0, 2) == 0 ? "NULL" : std::to_string(pick(1, 3));
    db.add({.order_id = root, .group = root, .total = std::to_string(total), .client_id = client,
            .created_at = fmt::format("2024-05-{:02} 10:{:02}:00", pick(1, 28), pick(0, 59))});
    std::int64_t seq = 1;
    // Three groups in four get a payment. Two in three of those pay the exact total; the others
    // pay half plus up to 9.00, which may fall short of the total or exceed it, so debts and
    // change both occur.
    if (pick(0, 3) > 0) db.pay(root, seq++, pick(0, 1) ? "cash" : "card", pick(0, 2) ? total : total / 2 + pick(0, 900));
    // The document that the next step refers to. An adjustment takes over this role, while refunds
    // and full invoices leave it as it is.
    std::int64_t current = root;
    int current_total = total;
    int refunded = 0;
    const int steps = pick(0, 3);
    for (int s = 0; s < steps; ++s) {
      const std::int64_t id = next_id++;
      switch (pick(0, 3)) {
        case 0: {  // refund of part or all of what is left
          // refunded is zero or negative. After a refund of 5.00 on 10.00 this is 1000 + (-500) =
          // 500 cents.
          const int left = current_total + refunded;
          // An adjustment can lower the total to or below what was already refunded. The step then
          // adds nothing, and its id stays unused.
          if (left <= 0) break;
          // At least one cent, since half of a single cent would round down to a refund of zero.
          const int amount = pick(0, 1) ? left : std::max(1, left / 2);
          refunded -= amount;
          db.add({.order_id = id, .group = root, .total = std::to_string(-amount), .type = "refund",
                  .number = fmt::format("T-R5-{:07}", id), .source = std::to_string(current)});
          if (pick(0, 1)) db.pay(id, 1, "cash", -amount);
          break;
        }
        case 1: {  // adjustment of the current document
          // The new total is drawn anew and replaces the old one; refunds made so far still count
          // against it.
          current_total = pick(1, 200) * 50;
          db.add({.order_id = id, .group = root, .total = std::to_string(current_total), .type = "adjustment",
                  .number = fmt::format("T-R5-{:07}", id), .source = std::to_string(current),
                  .client_id = pick(0, 1) ? "NULL" : "2"});
          if (pick(0, 1)) db.pay(id, 1, "card", current_total / 2);
          current = id;
          break;
        }
        case 2:  // full invoice of the current document
          db.add({.order_id = id, .group = root, .total = std::to_string(current_total), .type = "full",
                  .number = fmt::format("T-F1-{:07}", id), .source = std::to_string(current),
                  .related = std::to_string(current), .client_id = pick(0, 1) ? "NULL" : "3"});
          break;
        default:  // cancellation of the current document
          db.exec(fmt::format("UPDATE orders SET order_status = 'cancelled', cancelled_at = '2024-06-01 12:00:00', "
                              "cancelled_terminal_id = 'term-1' WHERE location_name = 'Centro' AND order_id = {}",
                              current));
          // A cancellation changes an existing document and adds none, so the id taken at the top
          // of the step is given back.
          next_id--;
          // The break below leaves only the switch. Setting the counter ends the steps as well, so
          // nothing is derived from a cancelled document.
          s = steps;
          break;
      }
    }
  }
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());

  for (auto root : roots) {
    SCOPED_TRACE(root);
    // Loaded again from the orders and payments, so the comparison is between the stored rows and
    // the source and not with values left over from the rebuild.
    auto facts = load_order_group_facts(*db.crud, "Centro", root);
    ASSERT_TRUE(facts.ok()) << app_error_display(facts.error());
    // One root was asked for, so the first group is the one wanted.
    const auto& entry = facts->groups.begin()->second;
    auto summary = build_order_group_summary_row(*facts, entry);
    ASSERT_TRUE(summary.ok());
    const auto& f = summary->facts;
    auto g = group(root);
    // The invoice is displayed when the group has one, otherwise its current document.
    EXPECT_EQ(g.display_order_id, f.invoice_order_id.value_or(f.current_order_id));
    EXPECT_EQ(g.total_amount, f.total_amount);
    EXPECT_EQ(g.cash_amount, f.paid_cash_amount);
    EXPECT_EQ(g.card_amount, f.paid_card_amount);
    EXPECT_EQ(g.amount_due, f.amount_due);
    EXPECT_EQ(g.gift_card_amount_used, f.gift_card_amount_used);
    EXPECT_EQ(g.payment_status, enum_text(f.payment_status));
    EXPECT_EQ(g.order_status, enum_text(f.order_status));
    EXPECT_EQ(g.client_id, f.client_id);
    EXPECT_EQ(g.client_name, f.client_name);
    EXPECT_EQ(g.invoice_number, summary->row.invoice_number);
    EXPECT_EQ(g.invoice_type, summary->row.invoice_type);
    // The moment is that of the group's first document, even when a later one is displayed.
    EXPECT_EQ(g.created_at, list_moment_text(facts->documents[entry.root_document].created_at));
    // Refunds, adjustments and invoices each have a row of their own that points back to the
    // root's group.
    for (const auto& doc : facts->documents) EXPECT_EQ(document(doc.order_id).order_group_id, root);
  }
  // The summaries of the documents add up to what the groups hold now.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM query_order_documents"), db.one("SELECT COUNT(*) FROM orders"));

  // A second rebuild over the same documents changes nothing.
  const int before = changes();
  // The stored rows now cover each kind of step taken above. A value that did not survive being
  // written and read back would show up here as a needless update.
  ASSERT_TRUE(rebuild_store_order_groups(*db.crud, "Centro").ok());
  EXPECT_EQ(changes(), before);
}

}  // namespace
}  // namespace velmora::orders

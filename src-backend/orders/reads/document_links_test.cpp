/*
 * Runs the invoice relation reads against a test database in which one ticket has been converted,
 * refunded and adjusted several times. The fixture constructor stores the chain of documents. The
 * first two tests ask what a stored document rectifies and how broken relations are reported, and
 * the last asks which invoice a document not yet written would refer to. The order ids carry the
 * history, because the lookups choose by order_id and not by date.
 */
#include "orders/reads/document_links.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "orders/model/orders_test_support.hpp"

namespace velmora::orders {
namespace {

using testing::Doc;

// A ticket (1) converted into a full invoice (2), refunded as R5 (3) and as
// R1 (4), converted again (5) and adjusted as R1 (6).
struct DocumentLinks : ::testing::Test {
  testing::OrdersDb db;

  // Order 7 is an R1 refund later than the adjustment 6. It must stay out of the adjustment's
  // references, since only earlier refunds count.
  DocumentLinks() {
    db.add({.order_id = 1, .number = "T-F2-0000001"});
    db.add({.order_id = 2, .type = "full", .number = "T-F1-0000002", .source = "1", .related = "1"});
    db.add({.order_id = 3, .total = "-500", .type = "refund", .number = "T-R5-0000003", .source = "1",
            .related = "1"});
    db.add({.order_id = 4, .total = "-500", .type = "refund", .number = "T-R1-0000004", .source = "1",
            .related = "1"});
    db.add({.order_id = 5, .type = "full", .number = "T-F1-0000005", .source = "1", .related = "1"});
    db.add({.order_id = 6, .total = "2000", .type = "adjustment", .number = "T-R1-0000006", .source = "1",
            .related = "1"});
    db.add({.order_id = 7, .total = "-100", .type = "refund", .number = "T-R1-0000007", .source = "1",
            .related = "1"});
  }

  // The relation is fixed to ticket 1, the source of the stored rectifications. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  std::vector<std::string> rectified(std::int64_t id, InvoiceType type, const std::string& number) {
    auto refs = load_rectified_invoices(*db.crud, "Centro", id, type, number, 1);
    EXPECT_TRUE(refs.ok()) << app_error_display(refs.error());
    std::vector<std::string> out;
    if (refs.ok()) {
      for (const auto& r : *refs) out.push_back(r.invoice_number);
    }
    return out;
  }
};

TEST_F(DocumentLinks, RectificationsReferToWhatTheyCorrect) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rectified(3, InvoiceType::Refund, "T-R5-0000003"), V{"T-F2-0000001"});
  EXPECT_EQ(rectified(4, InvoiceType::Refund, "T-R1-0000004"), V{"T-F1-0000002"});
  // Adjustment 6 takes the earlier refunds 3 and 4 and its source 1. As an R1 it rectifies a full
  // invoice, so ticket 1 gives way to the latest conversion before 6, which is 5. The list then
  // ascends 3, 4, 5.
  EXPECT_EQ(rectified(6, InvoiceType::Adjustment, "T-R1-0000006"),
            (V{"T-R5-0000003", "T-R1-0000004", "T-F1-0000005"}));
  // Amount and time come from the source ticket, not from the refund, whose own total is -500.
  auto refs = load_rectified_invoices(*db.crud, "Centro", 3, InvoiceType::Refund, "T-R5-0000003", 1);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ((*refs)[0].subtotal, 3000);
  EXPECT_EQ((*refs)[0].created_at, "2024-05-01 10:00:00");
}

TEST_F(DocumentLinks, BrokenRelationsAreRuntimeFailures) {
  struct Case {
    std::optional<std::int64_t> relation;
    std::string number;
    std::string detail;
  } cases[] = {
      {std::nullopt, "T-R5-0000003", "invoice relation is missing its source"},
      {99, "T-R5-0000003", "invoice source does not exist"},
      {1, "T-0000003", "invoice number T-0000003 carries no AEAT type"},
  };
  // The last case has a valid relation, so that only its number, which lacks a type code, can make
  // it fail.
  for (const auto& c : cases) {
    auto refs = load_rectified_invoices(*db.crud, "Centro", 3, InvoiceType::Refund, c.number, c.relation);
    ASSERT_FALSE(refs.ok());
    EXPECT_EQ(refs.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    EXPECT_EQ(refs.error().detail, c.detail);
  }
}

TEST_F(DocumentLinks, InvoiceOfANewDocument) {
  struct Case {
    InvoiceType type;
    std::int64_t bound;
    std::optional<std::int64_t> related;
    std::optional<std::int64_t> found;
  } cases[] = {
      {InvoiceType::Full, 10, 1, std::nullopt},    // a ticket is no full invoice
      {InvoiceType::Full, 10, 2, 2},               // a full invoice is
      {InvoiceType::Refund, 10, 1, 5},             // latest conversion before the bound
      {InvoiceType::Refund, 3, 1, 2},
      {InvoiceType::Adjustment, 2, 1, std::nullopt},
      {InvoiceType::Refund, 10, 4, 4},             // an R1 refund is of full kind
      {InvoiceType::Refund, 10, 3, std::nullopt},  // an R5 one is not
      {InvoiceType::Simplified, 10, 2, std::nullopt},
      {InvoiceType::Refund, 10, std::nullopt, std::nullopt},
  };
  // The bound is exclusive: with bound 3 the conversion 2 is found, with bound 2 nothing is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.related.value_or(0) * 100 + c.bound);
    auto found = find_full_invoice_for_new_document(*db.crud, "Centro", c.type, c.bound, c.related);
    ASSERT_TRUE(found.ok()) << app_error_display(found.error());
    EXPECT_EQ(*found ? std::optional<std::int64_t>((*found)->order_id) : std::nullopt, c.found);
  }
}

}  // namespace
}  // namespace velmora::orders

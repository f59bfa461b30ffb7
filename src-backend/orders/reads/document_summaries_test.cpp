/*
 * Checks the summary of a stored document on rows built in memory, without a database. One test
 * follows the derived kinds and the gift-card lookup, the other the refusal of texts that cannot
 * be read.
 */
#include "orders/reads/document_summaries.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/error_catalogue.hpp"

namespace velmora::orders {
namespace {

// The defaults form a readable row, so a test changes only the text it is about.
rows::orders_Row document(std::string type, std::string number, std::string status = "completed") {
  rows::orders_Row row{};
  row.location_name = "Centro";
  row.order_id = 4;
  row.invoice_number = std::move(number);
  row.invoice_type = std::move(type);
  row.order_status = std::move(status);
  row.total_amount = money_literal("-3.00");
  row.created_at = "2025-02-01 10:00:00";
  return row;
}

// Stored type and number code decide together: a full document with code R4 is a rectifying
// invoice, and a refund is an invoice with R1 but not with R5.
TEST(DocumentSummaries, KindAndInvoiceFollowTypeAndCode) {
  struct Case {
    std::string type, number;
    DocumentType kind;
    bool invoice;
  } cases[] = {
      {"simplified", "A-F2-0000001", DocumentType::Ticket, false},
      {"full", "A-F3-0000001", DocumentType::FullInvoice, true},
      {"full", "A-R4-0000001", DocumentType::RectifyingInvoice, true},
      {"refund", "A-R5-0000001", DocumentType::Refund, false},
      {"refund", "A-R1-0000001", DocumentType::Refund, true},
      {"adjustment", "A-R1-0000002", DocumentType::Adjustment, true},
  };
  for (const auto& c : cases) {
    auto got = summarize_associated_document(document(c.type, c.number), 0, {});
    ASSERT_TRUE(got.ok()) << c.number;
    EXPECT_EQ(got->document_type, c.kind) << c.number;
    EXPECT_EQ(got->is_invoice, c.invoice) << c.number;
    EXPECT_EQ(got->gift_card_amount_used, "0.00");
  }
  // Position 2 must pick 250 and not the 100 of position 1, and the visible number loses its
  // series prefix.
  auto placed = summarize_associated_document(document("simplified", "A-F2-0000009"), 2, {{1, 100}, {2, 250}});
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed->gift_card_amount_used, "2.50");
  EXPECT_EQ(placed->visible_order_number, "F2-0000009");
  EXPECT_EQ(placed->total_amount, "-3.00");
}

// Each row has exactly one bad text, in turn the type, the number and the status, so each is shown
// to fail by itself.
TEST(DocumentSummaries, UnreadableStoredTextsFail) {
  for (const auto& row : {document("credit", "A-F2-0000001"), document("simplified", "A-XX"),
                          document("simplified", "A-F2-0000001", "open")}) {
    auto got = summarize_associated_document(row, 0, {});
    ASSERT_FALSE(got.ok()) << row.invoice_type << " " << row.invoice_number << " " << row.order_status;
    EXPECT_EQ(got.error().code, errc::DB_RUNTIME_UNAVAILABLE);
  }
}

}  // namespace
}  // namespace velmora::orders

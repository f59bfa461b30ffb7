#include "orders/model/order_enums.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/document_number.hpp"

namespace velmora::orders {
namespace {

// The type code stands before the sequence (a series may hold a dash); a
// number of two pieces is series and code. The short number is the last two
// pieces.
TEST(DocumentNumbers, CodeFullRectificationAndShortNumber) {
  struct Case {
    std::string number;
    std::optional<std::string> code;  // none: the number carries no code
    bool full_rectification;
    std::string short_number;
  } cases[] = {
      {"A-F2-0000123", "F2", false, "F2-0000123"},
      {"A-R4-0000001", "R4", true, "R4-0000001"},
      {"A-R5-0000001", "R5", false, "R5-0000001"},
      {"A-F3-0000007", "F3", false, "F3-0000007"},
      {"AB-F1", "F1", false, "AB-F1"},
      {"A-B-R1-0000001", "R1", true, "R1-0000001"},
      {"-F1", "F1", false, "-F1"},
      {"F1-0000009", std::nullopt, false, "F1-0000009"},
      {"A-f1-0000001", std::nullopt, false, "f1-0000001"},
      {"A- F1-0000001", std::nullopt, false, " F1-0000001"},
      {"12345", std::nullopt, false, "12345"},
      {"A-", std::nullopt, false, "A-"},
      {" A-F1-0000009 ", "F1", false, "F1-0000009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto code = parse_invoice_code_of_number(c.number);
    auto full = number_is_full_rectification(c.number);
    if (c.code) {
      ASSERT_TRUE(code.ok()) << code.error();
      EXPECT_EQ(*code, *c.code);
      ASSERT_TRUE(full.ok());
      EXPECT_EQ(*full, c.full_rectification);
    } else {
      ASSERT_FALSE(code.ok());
      EXPECT_EQ(code.error(), "invoice number " + c.number + " carries no AEAT type");
      ASSERT_FALSE(full.ok());
      EXPECT_EQ(full.error(), code.error());
    }
    EXPECT_EQ(short_document_number(c.number), c.short_number);
  }
}

// The list of methods is the enumeration's wire texts, in order, and the
// schema accepts exactly those: a method added in one place and not the
// others is caught here.
TEST(PaymentMethods, ListEnumerationAndSchemaAgree) {
  const auto& entries = json::codec<PaymentMethod>::info().entries;
  ASSERT_EQ(entries.size(), kPaymentMethodCount);
  std::string list;
  for (std::size_t i = 0; i < kPaymentMethodCount; ++i) {
    EXPECT_EQ(kPaymentMethods[i], entries[i].first);
    EXPECT_EQ(payment_method_text(kPaymentMethods[i]), entries[i].second);
    auto parsed = parse_payment_method(entries[i].second);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, kPaymentMethods[i]);
    list += (list.empty() ? "'" : ", '") + std::string(entries[i].second) + "'";
  }
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/schema/database/01_tables.sql", std::ios::binary);
  const std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(sql.find("CHECK (\"payment_method\" IN (" + list + "))"), std::string::npos) << list;
}

// Sums by method keep each method apart; a record's cash and card members
// take the amounts of their own method.
TEST(PaymentMethods, SumsKeyedByMethod) {
  ByPaymentMethod<std::int64_t> sums;
  sums[PaymentMethod::Card] += 700;
  sums[PaymentMethod::Cash] += 200;
  sums[PaymentMethod::Card] -= 50;
  EXPECT_EQ(sums[PaymentMethod::Cash], 200);
  EXPECT_EQ(sums[PaymentMethod::Card], 650);
  EXPECT_EQ(sums.total(), 850);
  struct Amounts {
    std::int64_t cash = 0, card = 0;
  } record;
  for (auto method : kPaymentMethods) add_by_method(record, method, sums[method]);
  EXPECT_EQ(record.cash, 200);
  EXPECT_EQ(record.card, 650);
  const auto back = cash_and_card(record.cash, record.card);
  EXPECT_EQ(back.values, sums.values);
  EXPECT_FALSE(carries_terminal_transaction(PaymentMethod::Cash));
  EXPECT_TRUE(carries_terminal_transaction(PaymentMethod::Card));
}

}  // namespace
}  // namespace velmora::orders

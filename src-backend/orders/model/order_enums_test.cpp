#include "orders/model/order_enums.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora::orders

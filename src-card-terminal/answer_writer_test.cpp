#include "src-card-terminal/answer_writer.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal {
namespace {

TEST(AnswerWriter, MemberlessAndFailedAnswers) {
  EXPECT_EQ(answer_text(Ready{}), R"({"outcome":"ready"})");
  EXPECT_EQ(answer_text(NoResponse{}), R"({"outcome":"no_response"})");
  EXPECT_EQ(answer_text(Cancelled{}), R"({"outcome":"cancelled"})");
  EXPECT_EQ(answer_text(Failed{"CARD_TERMINAL_OPERATION_FAILED"}),
            R"({"outcome":"failed","code":"CARD_TERMINAL_OPERATION_FAILED"})");
}

TEST(AnswerWriter, TextEscapes) {
  EXPECT_EQ(answer_text(Declined{"a\"b\\c\nd\te\x01\x1f\b\f\r/\x7f€ó"}),
            "{\"outcome\":\"declined\",\"message\":\"a\\\"b\\\\c\\nd\\te\\u0001\\u001f\\b\\f\\r/\x7f€ó\"}");
}

TEST(AnswerWriter, ApprovedWithSparseSlip) {
  Approved approved;
  approved.transaction.reference = "p:1";
  approved.slip.operation = CardOperation::refund;
  approved.slip.amount = "1.00";
  approved.slip.merchant_code = "m";
  approved.slip.terminal_number = "t";
  approved.slip.order_number = "p";
  EXPECT_EQ(answer_text(approved),
            R"({"outcome":"approved","transaction":{"provider":"redsys_tpvpc","reference":"p:1"},)"
            R"("slip":{"operation":"refund","amount":"1.00","merchant_code":"m","terminal_number":"t",)"
            R"("order_number":"p","invoice":null,"card_brand":null,"card_label":null,"rate_type":null,)"
            R"("customer_pan":null,"merchant_pan":null,"cardholder":null,"expiry":null,)"
            R"("authorization_code":null,"aid":null,"transaction_number":null,"arc":null,)"
            R"("occurred_at":null,"literals":[],"verification_text":null,"pin_verified":false,)"
            R"("customer_copy_only":false,"receipt_optional":false,"contactless":false}})");
}

}  // namespace
}  // namespace velmora::card_terminal

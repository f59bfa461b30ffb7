/*
 * Pins how the order records turn into JSON and back, how a stored row becomes a document record,
 * and what the revision bodies look like as TypeScript. The encoding tests compare member counts
 * or key-sorted text, so a member added or dropped shows up as a failure. The decoding tests set
 * accepted texts beside refused variants. The last two tests feed types to a collector and search
 * the declarations it gathers for exact doc comments, so rewording a documented member means
 * changing the text here too.
 */
#include "orders/model/orders_records.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/json_writer.hpp"
#include "base/result_test_support.hpp"
#include "orders/model/revision_client_records.hpp"
#include "orders/model/revision_records.hpp"

namespace velmora::orders {
namespace {

// Encodes a default-constructed line, so the count shows that empty optionals still reach the
// JSON: adjustment_kind is written as null instead of being left out, and an untouched unit comes
// out as "piece".
TEST(CheckoutRecords, CheckoutLineCarriesAllSixteenMembers) {
  auto json = json::encode(CheckoutLine{});
  EXPECT_EQ(json.as_object().size(), 16u);
  EXPECT_TRUE(json.as_object().at("adjustment_kind").is_null());
  EXPECT_EQ(json.as_object().at("unit").as_string(), "piece");
}

TEST(CheckoutRecords, SettlementRepliesWriteEveryMemberSorted) {
  TicketSettlePayload pickup;
  pickup.closed_ticket_numbers = {12};
  // Positional values follow the struct's declaration order while the expected text follows key
  // order, so 4 and 2 come back as first_payment_sequence 2 before order_id 4.
  pickup.collections.push_back({"Centro", 4, 2, "5.00", "5.00", "0.00", "0.00"});
  EXPECT_EQ(json::write_sorted(json::encode(pickup)),
            R"({"closed_ticket_numbers":[12],"collections":[{"amount_due":"0.00","collected_amount":"5.00",)"
            R"("first_payment_sequence":2,"location_name":"Centro","order_id":4,"paid_card_amount":"0.00",)"
            R"("paid_cash_amount":"5.00"}],"order":null})");
  // Filling the optional turns the null above into an object of 11 members, whose own empty gift
  // card number is again written as null.
  pickup.order = GeneratedOrderResponse{};
  EXPECT_EQ(json::encode(pickup).as_object().at("order").as_object().size(), 11u);
  EXPECT_TRUE(json::encode(pickup).as_object().at("order").as_object().at("remainder_gift_card_number").is_null());

  TicketSettlePreviewPayload preview;
  // The leading nullopt is open_order_item_id, which has to appear as null in the line's JSON.
  preview.lines.push_back({std::nullopt, "Camisa", "3.00", "1.00", ItemUnit::Piece, "3.00", false});
  auto value = json::encode(preview);
  EXPECT_EQ(value.as_object().size(), 12u);
  EXPECT_EQ(json::write_sorted(value.as_object().at("lines")),
            R"([{"line_total_amount":"3.00","name":"Camisa","open_order_item_id":null,"paid":false,)"
            R"("price":"3.00","quantity":"1.00","unit":"piece"}])");
}

TEST(CheckoutRecords, StrictReadingOfApprovalsSlipsAndChoices) {
  // Putting reference before provider is accepted, so member order does not matter. The refused
  // texts have, in turn, an unknown member, a repeated one, a provider in the wrong case and no
  // reference.
  EXPECT_TRUE(json::decode_text<PaymentTransaction>(R"({"reference":"A","provider":"redsys_tpvpc"})").ok());
  for (const char* bad : {R"({"provider":"redsys_tpvpc","reference":"A","x":1})",
                          R"({"provider":"redsys_tpvpc","reference":"A","reference":"B"})",
                          R"({"provider":"REDSYS_TPVPC","reference":"A"})", R"({"provider":"redsys_tpvpc"})"}) {
    EXPECT_FALSE(json::decode_text<PaymentTransaction>(bad).ok()) << bad;
  }
  // card_brand is left out on purpose: the slip must still decode, with that member empty.
  std::string slip = R"({"operation":"sale","amount":"12.50","merchant_code":"1","terminal_number":"2",)"
                     R"("order_number":"3","literals":[],"pin_verified":true,"customer_copy_only":false,)"
                     R"("receipt_optional":false,"contactless":true})";
  auto read = json::decode_text<CardSlip>(slip);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->card_brand.has_value());
  auto without = slip;
  // 19 is the length of the removed text including its leading comma, so the rest stays valid JSON
  // and the refusal comes from the missing contactless, which has no default.
  without.replace(without.find(R"(,"contactless":true)"), 19, "");
  EXPECT_FALSE(json::decode_text<CardSlip>(without).ok());
  auto numeric = slip;
  // The 7 characters include both quotes, so the string "12.50" becomes the bare number 12.5;
  // amounts are read from strings alone.
  numeric.replace(numeric.find(R"("12.50")"), 7, "12.5");
  EXPECT_FALSE(json::decode_text<CardSlip>(numeric).ok());
  // The pair travels as an array whose positions carry the meaning, gift_card first and balance
  // second; the object form is refused.
  auto pair = json::decode_text<ReturnedDeductions>("[true,false]");
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(pair->gift_card);
  EXPECT_FALSE(pair->balance);
  EXPECT_FALSE(json::decode_text<ReturnedDeductions>(R"({"gift_card":true})").ok());
}

TEST(OrderRecords, DocumentRecordFromRow) {
  rows::orders_Row row{};
  row.invoice_type = "full";
  row.invoice_number = "T01-R4-0000003";
  row.order_status = "completed";
  // The amounts go in as cents for cash, card and change, so 1250, 0 and 50 come out as 12.50,
  // 0.00 and 0.50. Both document numbers lose the part up to the first dash: T01-F2-0000001 gives
  // the group number F2-0000001.
  auto record = build_order_document_record(row, "T01-F2-0000001", 1250, 0, 50, "Ana");
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->document_type, DocumentType::RectifyingInvoice);
  EXPECT_TRUE(record->is_invoice);
  EXPECT_EQ(record->paid_cash_amount, "12.50");
  EXPECT_EQ(record->paid_card_amount, "0.00");
  EXPECT_EQ(record->change_amount, "0.50");
  EXPECT_EQ(record->order_group_number, "F2-0000001");
  EXPECT_EQ(record->visible_order_number, "R4-0000003");
  EXPECT_EQ(json::encode(*record).as_object().size(), 54u);
  // The same row with type refund and an R5 number is a Refund and no longer counts as an invoice,
  // whereas full with R4 above was a rectifying invoice.
  row.invoice_type = "refund";
  row.invoice_number = "T01-R5-0000004";
  EXPECT_EQ(build_order_document_record(row, "x", 0, 0, 0, {})->document_type, DocumentType::Refund);
  EXPECT_FALSE(build_order_document_record(row, "x", 0, 0, 0, {})->is_invoice);
  // A stored status outside the known three fails the whole record with a database error, not with
  // the parser's own text.
  row.order_status = "closed";
  test_support::expect_error(build_order_document_record(row, "x", 0, 0, 0, {}), "DB_RUNTIME_UNAVAILABLE",
                             "数据库暂时不可用，请重试");
}

TEST(OrderEnums, ParsersAndDerivations) {
  // Input is matched untrimmed, so the leading space makes it unknown and is echoed in the
  // message. The wording depends on how many variants exist: "one of" for three, "or" for two, the
  // bare name for one.
  EXPECT_EQ(parse_order_status(" completed").error(),
            "unknown variant ` completed`, expected one of `completed`, `cancelled`, `converted_to_invoice`");
  EXPECT_EQ(parse_payment_method("").error(), "unknown variant ``, expected `cash` or `card`");
  EXPECT_EQ(parse_payment_provider("x").error(), "unknown variant `x`, expected `redsys_tpvpc`");
  EXPECT_EQ(*document_type_of("full", "A-F1-0000001"), DocumentType::FullInvoice);
  EXPECT_EQ(*document_type_of("refund", "A-R1-0000001"), DocumentType::Refund);
  // A full invoice needs a series between prefix and counter; A-0000001 has none, so no type can
  // be derived.
  EXPECT_FALSE(document_type_of("full", "A-0000001").ok());
  // For refunds the series decides: R1 counts as issued in full, R5 does not. A simplified
  // document answers false even when its number cannot be read.
  EXPECT_FALSE(*is_issued_as_full_invoice("refund", "A-R5-0000001"));
  EXPECT_TRUE(*is_issued_as_full_invoice("refund", "A-R1-0000001"));
  EXPECT_FALSE(*is_issued_as_full_invoice("simplified", "garbage"));
}

// Every body that carries the group revision documents it in the contract.
TEST(RevisionRecords, GroupRevisionIsDocumentedInEveryBody) {
  json::TsCollector c(json::TsConfig{"number"});
  json::ts_type<OrderRefundBody>(c);
  json::ts_type<OrderAdjustmentBody>(c);
  json::ts_type<OrderCollectBody>(c);
  // This type is declared under the name OrdersCancelInput, which is why the lookup below differs
  // from the C++ name.
  json::ts_type<OrderCancelBody>(c);
  // The text runs from the doc comment through its closing mark to the member, so a match proves
  // the comment sits directly on group_revision.
  const std::string documented =
      "* The order group as the cashier saw it (`OrderGroupSummaryPayload::group_revision`).\n */\ngroup_revision: "
      "number";
  for (const char* name : {"OrderRefundBody", "OrderAdjustmentBody", "OrderCollectBody", "OrdersCancelInput"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(c.declarations().at(name).find(documented), std::string::npos) << c.declarations().at(name);
  }
}

// The deductions a revision gives back carry the requirement they answer.
TEST(RevisionRecords, ReturnedDeductionsNameTheirRequirement) {
  json::TsCollector c(json::TsConfig{"number"});
  json::ts_type<OrderRefundBody>(c);
  json::ts_type<OrderRefundPreviewBody>(c);
  json::ts_type<OrderAdjustmentBody>(c);
  json::ts_type<OrderPreviewBody>(c);
  json::ts_type<OrderPreviewPayload>(c);
  // The request bodies mark returned_deductions as optional with "?:", while the payload's
  // deductions has a plain colon and is therefore present in the answer.
  const std::pair<const char*, const char*> cases[] = {
      {"OrderRefundBody",
       "* The order's deductions this refund gives back (requirement U22), as the refund preview showed them; none "
       "when left out.\n */\nreturned_deductions?: "},
      {"OrderRefundPreviewBody",
       "* The order's deductions the refund gives back (U22); none when left out.\n */\nreturned_deductions?: "},
      {"OrderAdjustmentBody",
       "* The order's deductions the adjustment gives back (U22), as previewed; none when left out.\n */\n"
       "returned_deductions?: "},
      {"OrderPreviewBody",
       "* The order's deductions the adjustment gives back (U22); none when left out.\n */\nreturned_deductions?: "},
      {"OrderPreviewPayload",
       "* The gift card discount and client balance the order holds, as lines of the adjustment (U22): what of each "
       "goes back, chosen (`returned_deductions`) or because the garments kept cannot hold it all (`is_forced`).\n "
       "*/\ndeductions: "},
  };
  for (const auto& [name, documented] : cases) {
    SCOPED_TRACE(name);
    EXPECT_NE(c.declarations().at(name).find(documented), std::string::npos) << c.declarations().at(name);
  }
}

}  // namespace
}  // namespace velmora::orders

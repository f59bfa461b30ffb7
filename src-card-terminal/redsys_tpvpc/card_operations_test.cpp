/*
 * Checks the pure parts of the card operations: order numbers, amount format, local time parsing
 * and the search through a queried reply. No vendor session is opened; replies are built as text
 * and compared against one fixed operation time.
 */
#include "src-card-terminal/redsys_tpvpc/card_operations.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal::redsys_tpvpc {
namespace {

const RedsysTpvpc kConfig{"999008881", "1", "key", std::nullopt, std::nullopt};
const LocalTime kTime = *parse_local_time("2025-03-07 09:05:02");

TEST(CardOperations, OrderNumber) {
  // Separators are skipped and do not count towards the eight, so "ef" is the part that falls
  // away.
  EXPECT_EQ(make_order_number("ab-12/cd 34ef", kTime), "ab12cd34250307090502");
  EXPECT_EQ(make_order_number("--//", kTime), "250307090502");
  EXPECT_EQ(make_order_number("ñA1", kTime), "A1250307090502");
}

TEST(CardOperations, Amounts) {
  for (const char* ok : {"0.01", "123456789.99", "12.50"}) EXPECT_TRUE(is_usable_amount(ok)) << ok;
  // Covers ten integer digits, signs, a comma, zero, and one or three decimals. "1..0" has the
  // right length and fails only on its second point.
  for (const char* bad : {"12.5", "12,50", "1234567890.00", "+1.00", "0.00", "", ".50", "1.500", " 1.00", "1.0a",
                          "1..0", "-1.00"}) {
    EXPECT_FALSE(is_usable_amount(bad)) << bad;
  }
}

TEST(CardOperations, LocalTimes) {
  // Ten minutes earlier, the start of the query window for this time.
  EXPECT_EQ(format_local_time(kTime - std::chrono::seconds(600), "%Y%m%d %H%M%S"), "20250307 085502");
  EXPECT_TRUE(parse_local_time("2025-03-07 09:05:02.123"));
  // Impossible dates and hours are refused, as are missing padding, a point without digits and a
  // trailing blank.
  for (const char* bad : {"2025-02-30 10:00:00", "2025-03-07T09:05:02", "2025-3-07 09:05:02", "2025-03-07 24:00:00",
                          "2025-03-07 09:05:02.", "2025-03-07 09:05:02 ", "2025-03-07 09:05"}) {
    EXPECT_FALSE(parse_local_time(bad)) << bad;
  }
}

TEST(CardOperations, QueriedOperationMatch) {
  const CardTerminalRequest charge = Charge{kConfig, "12.50", "ref"};
  const std::string order = "ref250307090502";
  // Builds an operation that counts as authorised by default, so each case below changes one
  // thing. The invoice text doubles as `pedido`.
  auto op = [](std::string factura, std::string importe, std::string when, std::string estado = "F") {
    return "<operacion><factura>" + factura + "</factura><importe>" + importe + "</importe><fechaOperacion>" + when +
           "</fechaOperacion><estado>" + estado + "</estado><resultado>Autorizada</resultado><pedido>" + factura +
           "</pedido><identificadorRTS>77</identificadorRTS></operacion>";
  };
  struct Case {
    std::string reply;
    bool approved;
  };
  // The second case lies just inside the two-minute limit and differs from the order in letter
  // case. Two full matches are refused, whereas a second operation with another amount does not
  // disturb the first.
  const Case cases[] = {
      {"<ops>" + op(order, "12.50", "2025-03-07 09:05:10") + "</ops>", true},
      {op("REF250307090502", "12.50", "2025-03-07 09:03:02.5"), true},
      {op(order, "12.50", "2025-03-07 09:03:01"), false},  // earlier than two minutes before
      {op(order, "12.5", "2025-03-07 09:05:10"), false},
      {op(order + "0", "12.50", "2025-03-07 09:05:10"), false},
      {op(order, "12.50", "07/03/2025 09:05"), false},
      {op(order, "12.50", "2025-03-07 09:05:10", "P"), false},
      {op(order, "12.50", "2025-03-07 09:05:10") + op(order, "12.50", "2025-03-07 09:05:20"), false},
      {op(order, "12.50", "2025-03-07 09:05:10") + op(order, "9.00", "2025-03-07 09:05:20"), true},
      {"<ops>", false},
  };
  for (const auto& c : cases) {
    const auto outcome = find_queried_operation(charge, order, kTime, c.reply);
    EXPECT_EQ(std::holds_alternative<Approved>(outcome.value), c.approved) << c.reply;
    if (c.approved) {
      // The order is read back from the slip because the second case carries it in capitals:
      // "REF250307090502:77".
      EXPECT_EQ(std::get<Approved>(outcome.value).transaction.reference,
                std::get<Approved>(outcome.value).slip.order_number + ":77");
    }
  }
}

}  // namespace
}  // namespace velmora::card_terminal::redsys_tpvpc

// The one conversion of input into column values, the decimal text and the readers.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tables/column_value.hpp"
#include "base/money.hpp"

namespace velmora::crud {
namespace {

// The struct takes the declared type first, so the arguments are put into its order here. The
// declared type matters to the Text cases below, where a TEXT column keeps "12" and a TIMESTAMP
// column refuses "1.5e3".
SchemaColumn column(std::string name, ColumnKind kind, bool nullable, std::string declared = "TEXT") {
  return SchemaColumn{std::move(declared), std::move(name), kind, nullable};
}

// A case that has a value must convert to exactly that value. One without must fail with status
// 400 and the given message, which comes from the decimal parser or names the column.
TEST(ColumnValue, ConvertsByKindOrRefusesWithTheColumnsMessage) {
  struct Case {
    SchemaColumn column;
    std::string input;  // JSON text
    std::optional<SqlValue> value;
    std::string message;
  };
  const auto integer = column("n", ColumnKind::Integer, true, "INTEGER");
  const auto money = column("price_delta", ColumnKind::Money, false, "INTEGER");
  const auto decimal = column("quantity", ColumnKind::Decimal, false, "NUMERIC");
  const auto flag = column("is_default", ColumnKind::Boolean, false, "BOOLEAN");
  const auto draft = column("draft", ColumnKind::Json, false);
  const auto value_text = column("value", ColumnKind::Text, false);
  const auto stamp = column("created_at", ColumnKind::Text, false, "TIMESTAMP");
  // Several inputs sit right at a limit. 9223372036854775807 is the largest integer taken and one
  // more is refused. "10000000000000" is 10^15 hundredths, one above max_decimal_hundredths. JSON
  // null becomes SQL NULL in a nullable column and an error in the Text column, but the Json
  // column stores it as the text "null".
  std::vector<Case> cases = {
      {integer, "null", SqlValue{}, ""},
      {value_text, "null", std::nullopt, "value cannot be null"},
      {integer, "12.0", std::nullopt, "n has invalid Integer input"},
      {integer, "9223372036854775807", SqlValue{INT64_MAX}, ""},
      {integer, "9223372036854775808", std::nullopt, "n has invalid Integer input"},
      {flag, "true", SqlValue{std::int64_t{1}}, ""},
      {flag, "1", std::nullopt, "is_default has invalid Boolean input"},
      {money, "\"1.5\"", SqlValue{std::int64_t{150}}, ""},
      {money, "1.5", std::nullopt, "price_delta has invalid Money input"},
      {money, "\"1.2.3\"", std::nullopt, "decimal must be a finite number"},
      {money, "\"99999999999999999999\"", std::nullopt, "decimal is out of range"},
      {decimal, "\"7\"", SqlValue{std::string("7.00")}, ""},
      {decimal, "\"-1.5\"", SqlValue{std::string("-1.50")}, ""},
      {decimal, "\"0.005\"", SqlValue{std::string("0.01")}, ""},
      {decimal, "\"10000000000000\"", std::nullopt, "decimal is out of range"},
      {draft, "null", SqlValue{std::string("null")}, ""},
      {draft, R"({"b":[1, 2], "a":"\"x\"\n"})", SqlValue{std::string(R"({"a":"\"x\"\n","b":[1,2]})")}, ""},
      {draft, "\"s\"", SqlValue{std::string("\"s\"")}, ""},
      {value_text, "\"12\"", SqlValue{std::string("12")}, ""},
      {stamp, "\"2025-01-02 10:00:00\"", SqlValue{std::string("2025-01-02 10:00:00")}, ""},
      {stamp, "\" 2025 \"", std::nullopt, "created_at has invalid Text input"},
      {stamp, "\"1.5e3\"", std::nullopt, "created_at has invalid Text input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.name + " " + c.input);
    auto result = json_to_column_value(c.column, boost::json::parse(c.input));
    if (c.value) {
      // The assertion has to come before the dereference, since a failed result holds no value to
      // compare.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code.status, 400);
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// Results are dereferenced directly where success is expected. The failing cases assert first and
// only then read the error.
TEST(ColumnValue, DecimalTextAndReaders) {
  EXPECT_EQ(*canonical_decimal_text(" +3.456 "), "3.46");
  EXPECT_EQ(*canonical_decimal_text(".5"), "0.50");
  // A sign needs digits after it and a point needs digits behind it, although ".5" above may leave
  // out the ones in front. The last entry is a digit outside ASCII.
  for (std::string bad : {"", "+", "12.", "1e3", "1,5", "--1", "١"}) {
    auto r = canonical_decimal_text(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "decimal must be a finite number");
  }
  // The smallest 64-bit value has no positive counterpart, so formatting by simply negating it
  // would overflow.
  EXPECT_EQ(format_money_cents(INT64_MIN), "-92233720368547758.08");
  EXPECT_EQ(*read_cents_column_as_decimal({SqlValue{std::int64_t{-5}}}, 0), "-0.05");
  // 0.125 is exact in binary, so these two show a half rounding away from zero on both sides. The
  // double nearest to 1.005 lies just below it, which is why the next one gives 1.00.
  EXPECT_EQ(*read_numeric_column_as_decimal({SqlValue{0.125}}, 0), "0.13");
  EXPECT_EQ(*read_numeric_column_as_decimal({SqlValue{-0.125}}, 0), "-0.13");
  EXPECT_EQ(*read_numeric_column_as_decimal({SqlValue{1.005}}, 0), "1.00");
  // 92233720368547758 times 100 is 9223372036854775800 and still fits 64 bits; the next whole
  // number gives 9223372036854775900 and does not.
  EXPECT_EQ(*read_numeric_column_as_decimal({SqlValue{std::int64_t{92233720368547758}}}, 0), "92233720368547758.00");
  EXPECT_FALSE(read_numeric_column_as_decimal({SqlValue{std::int64_t{92233720368547759}}}, 0).ok());
  EXPECT_FALSE(read_numeric_column_as_decimal({SqlValue{1e17}}, 0).ok());
  auto flag = read_boolean_column({SqlValue{std::int64_t{2}}}, 0);
  ASSERT_FALSE(flag.ok());
  EXPECT_EQ(*flag.error().detail, "Conversion error from type Text at index: 0, boolean must be integer 0 or 1");
  auto beyond = read_text_column({SqlValue{std::string("x")}}, 1);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(*beyond.error().detail, "Invalid column index: 1");
  // With a name given, the detail ends in ", name: account"; the out-of-range case above carries
  // just the index.
  auto wrong_class = read_text_column({SqlValue{std::int64_t{7}}}, 0, "account");
  ASSERT_FALSE(wrong_class.ok());
  EXPECT_EQ(*wrong_class.error().detail, "Invalid column type Integer at index: 0, name: account");
  auto null_flag = read_boolean_column({SqlValue{}}, 0, "is_active");
  ASSERT_FALSE(null_flag.ok());
  EXPECT_EQ(*null_flag.error().detail, "Invalid column type Null at index: 0, name: is_active");
  EXPECT_FALSE(read_text_column({SqlValue{std::string("\xff")}}, 0).ok());
  EXPECT_FALSE(read_json_column({SqlValue{std::string("{")}}, 0).ok());
  // NULL is a success that holds an empty optional, not a failure.
  EXPECT_EQ(*read_optional_integer_column({SqlValue{}}, 0), std::nullopt);
}

// A stored value a reader refused, named in the error's context with its class.
TEST(ColumnValue, UnreadableStoredValueNamesItsClassAndIsCut) {
  auto context = [](const SqlValue& stored) {
    auto cell = stored_cell_text(stored);
    return *unreadable_stored_field("refused", {"record 1", "at", cell.text, cell.stored_class}).context;
  };
  EXPECT_EQ(context(SqlValue{std::string("late")}), "record 1, field at, text \"late\"");
  EXPECT_EQ(context(SqlValue{std::int64_t{-20261228}}), "record 1, field at, integer -20261228");
  EXPECT_EQ(context(SqlValue{0.25}), "record 1, field at, real 0.25");
  EXPECT_EQ(context(SqlValue{}), "record 1, field at, null");
  // One bad byte turns the whole text into hex, including the readable "a", which is 61.
  EXPECT_EQ(context(SqlValue{std::string("a\xff")}), "record 1, field at, text bytes X'61FF'");
  // 150 bytes are 303 characters written out: the first 200 are kept.
  std::string kept = "X'";
  // X' and 99 pairs of digits make 2 + 198 = 200 characters, so the cut falls between two bytes
  // and the closing quote is lost.
  for (int i = 0; i < 99; ++i) kept += "AB";
  EXPECT_EQ(context(SqlValue{Blob(150, 0xAB)}), "record 1, field at, blob " + kept + "...");
}

// Ordering goes by kind before value, so integer 9 sorts below real 0.5. It also tells -0.0 from
// 0.0 and puts a prefix before the longer text.
TEST(ColumnValue, SqlValueOrderAndEquality) {
  EXPECT_LT(compare_sql_values(SqlValue{}, SqlValue{std::int64_t{0}}), 0);
  EXPECT_LT(compare_sql_values(SqlValue{std::int64_t{9}}, SqlValue{0.5}), 0);
  EXPECT_LT(compare_sql_values(SqlValue{-0.0}, SqlValue{0.0}), 0);
  EXPECT_LT(compare_sql_values(SqlValue{std::string("ab")}, SqlValue{std::string("abc")}), 0);
  // Equality is strict about kind: integer 1 and real 1.0 differ, NaN does not equal itself, and
  // NULL equals NULL, unlike in SQL.
  EXPECT_FALSE(same_stored_value(SqlValue{std::nan("")}, SqlValue{std::nan("")}));
  EXPECT_FALSE(same_stored_value(SqlValue{std::int64_t{1}}, SqlValue{1.0}));
  EXPECT_TRUE(same_stored_value(SqlValue{}, SqlValue{}));
  auto bad = sql_value_to_json(SqlValue{INFINITY});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "IN contains a non-finite number");
  // Each byte gives two digits, so 0x0a keeps its leading zero.
  EXPECT_EQ(sql_value_to_json(SqlValue{Blob{0x0a, 0xff}})->as_string(), "0AFF");
}

}  // namespace
}  // namespace velmora::crud

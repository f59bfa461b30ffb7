// Property: for every table of the shop schema, a random row encoded through
// the column conversions, stored with the column's declared type and decoded
// again gives the same record.

#include <random>

#include <gtest/gtest.h>

#include "tables/column_value.hpp"
#include "tables/crud_test_support.hpp"
#include "tables/row_records_test_support.hpp"
#include "tables/rows/all.hpp"
#include "tables/statement.hpp"
#include "base/money.hpp"

namespace velmora::crud {
namespace {

using Rng = std::mt19937_64;

// Joins zero to nine pieces, so empty text occurs. Quotes, backslash and newline test escaping,
// the multi-byte characters test UTF-8, and digits with signs, "." and "e" can form number-like
// texts such as "-1e9".
std::string random_text(Rng& rng) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\"", "'", "\\", "\n", "é", "漢", "😀", "%", "_", ",", "1", "9", ".", "-", "+", "e"};
  std::string out;
  for (auto n = rng() % 10; n > 0; --n) out += pieces[rng() % pieces.size()];
  return out;
}

std::int64_t random_integer(Rng& rng) {
  static const std::int64_t edges[] = {0, 1, -1, INT64_MIN, INT64_MAX, 100, -5};
  // One draw in three takes an edge value, since plain 64-bit draws would almost never hit 0 or
  // the limits. The 7 must match the length of edges.
  return rng() % 3 == 0 ? edges[rng() % 7] : static_cast<std::int64_t>(rng());
}

json::value random_json(Rng& rng, int depth) {
  // At depth 0 the remainder stays within 0 to 4, which are the scalar cases, so the nesting ends;
  // arrays and objects need 5 or 6.
  switch (rng() % (depth > 0 ? 7 : 5)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return random_integer(rng);
    // A 32-bit integer divided by 8 is exact in a double, for example 20 gives 2.5, so comparing
    // for equality after the round trip is sound.
    case 3: return static_cast<double>(static_cast<std::int32_t>(rng())) / 8.0;
    case 4: return json::value(random_text(rng));
    case 5: {
      json::array a;
      for (auto n = rng() % 4; n > 0; --n) a.push_back(random_json(rng, depth - 1));
      return a;
    }
    default: {
      json::object o;
      // A repeated key overwrites the earlier entry, so the object may hold fewer members than
      // were drawn.
      for (auto n = rng() % 4; n > 0; --n) o[random_text(rng)] = random_json(rng, depth - 1);
      return o;
    }
  }
}

// The input a caller may give for the column, and what reading it back gives.
std::pair<json::value, json::value> random_input(const SchemaColumn& c, Rng& rng) {
  // About one nullable cell in six is NULL, whatever the column's kind.
  if (c.nullable && rng() % 6 == 0) return {nullptr, nullptr};
  switch (c.kind) {
    case ColumnKind::Integer: {
      auto v = random_integer(rng);
      return {v, v};
    }
    case ColumnKind::Real: {
      // The exponent runs from -100 to -21, so magnitudes stay at or below 2^42 and the value is
      // always finite.
      double v = std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), static_cast<int>(rng() % 80) - 100);
      return {v, v};
    }
    case ColumnKind::Text: {
      auto v = random_text(rng);
      return {json::value(v), json::value(v)};
    }
    case ColumnKind::Boolean: {
      bool v = rng() % 2 == 0;
      return {v, v};
    }
    case ColumnKind::Blob: {
      json::array bytes;
      // Zero to five bytes, so an empty blob, which differs from NULL, is covered too.
      for (auto n = rng() % 6; n > 0; --n) bytes.emplace_back(static_cast<std::int64_t>(rng() % 256));
      return {bytes, bytes};
    }
    case ColumnKind::Money:
    case ColumnKind::Decimal: {
      std::int64_t v = random_integer(rng);
      // Brings the value into the allowed range and keeps its sign. With a maximum of 999, for
      // instance, 1000 would become 0 and -1999 would become -999.
      if (c.kind == ColumnKind::Decimal) v %= max_decimal_hundredths + 1;
      std::string text = format_money_cents(v);
      // Input may be written in several ways while the expected text has one form: 1250 may go in
      // as " +12.50 " and must come back as "12.50".
      if (v >= 0 && rng() % 3 == 0) text = " +" + text + " ";
      // Whole amounts may drop the decimals: 500 goes in as "5" and is expected back as "5.00".
      // This replaces a plus form chosen just above.
      if (v % 100 == 0 && v > 0 && rng() % 2 == 0) text = std::to_string(v / 100);
      return {json::value(text), json::value(format_money_cents(v))};
    }
    case ColumnKind::Json: {
      auto v = random_json(rng, 3);
      return {v, v};
    }
  }
  return {nullptr, nullptr};
}

using testing::all_row_records;

class RowCodecProperty : public ::testing::Test {
 protected:
  // Each test has its own in-memory database, so scratch tables of one test cannot clash with
  // those of another.
  void SetUp() override { sqlite3_open(":memory:", &db); }
  void TearDown() override { sqlite3_close(db); }

  // A table with the same declared types (so the same storage conversions)
  // and no constraints, for rows that need no parents.
  void create_scratch(const SchemaTable& table) {
    std::string sql = "CREATE TABLE " + quote_identifier("scratch_" + table.name) + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i) sql += ",";
      sql += quote_identifier(table.columns[i].name) + " " + table.columns[i].declared_type;
    }
    testing::exec(db, sql + ")");
  }

  // Empties the scratch table before inserting, so it holds exactly one row. That row stays there
  // after the return, and the in-place test selects it again with its own statement.
  Result<SqlRow> store_and_read(const SchemaTable& table, const SqlRow& values) {
    std::string holders;
    // Builds one placeholder per value, "?,?,?" for three, so values are bound with their storage
    // class and not written into the SQL text.
    for (std::size_t i = 0; i < values.size(); ++i) holders += i ? ",?" : "?";
    std::string name = quote_identifier("scratch_" + table.name);
    VELMORA_TRY(query_all(db, "DELETE FROM " + name, {}));
    VELMORA_TRY(query_all(db, "INSERT INTO " + name + " VALUES (" + holders + ")", values));
    VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(db, "SELECT * FROM " + name, {}));
    return rows.at(0);
  }

  sqlite3* db = nullptr;
};

TEST_F(RowCodecProperty, EveryTableRoundTripsRandomRows) {
  const auto seed = std::random_device{}();
  // A failure prints the seed; using that number in place of the random one repeats the run.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  Rng rng(seed);
  const auto records = all_row_records();
  for (const auto& record : records) {
    const SchemaTable& table = record.table();
    SCOPED_TRACE(table.name);
    create_scratch(table);
    for (int round = 0; round < 40; ++round) {
      SqlRow encoded;
      json::object expected;
      for (const auto& column : table.columns) {
        auto [input, back] = random_input(column, rng);
        auto value = json_to_column_value(column, input);
        // Texts that a TIMESTAMP or DATE column would turn into numbers are refused.
        for (int retry = 0; !value.ok() && column.kind == ColumnKind::Text && retry < 50; ++retry) {
          // Input and expected result are drawn again together, or the expected record would
          // describe a text that was not stored.
          std::tie(input, back) = random_input(column, rng);
          value = json_to_column_value(column, input);
        }
        ASSERT_TRUE(value.ok()) << column.name << ": " << value.error();
        encoded.push_back(std::move(*value));
        expected[column.name] = back;
      }
      auto stored = store_and_read(table, encoded);
      ASSERT_TRUE(stored.ok()) << stored.error();
      auto as_json = decode_row_as_json(table, *stored);
      ASSERT_TRUE(as_json.ok()) << as_json.error();
      // Compared with the expected form, not the input, because money and decimal texts may have
      // been given in another spelling.
      EXPECT_EQ(*as_json, expected);
      auto again = record.decoded_and_encoded(*stored);
      ASSERT_TRUE(again.ok()) << again.error();
      // Storing the encoded record and decoding it once more must change nothing, so one pass
      // through the record already gives the settled form.
      auto restored = record.decoded_and_encoded(*store_and_read(table, *again));
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(*restored, *again);
      EXPECT_EQ(*again, *normalize_stored_row(table, *stored));
    }
  }
  EXPECT_EQ(records.size(), generated_shop_registry().tables.size());
  // The fixed count has to be changed by hand when a table is added or removed; the line above
  // only compares the two lists with each other.
  EXPECT_EQ(records.size(), 41u);
}

// Decoding a record from the statement's current row gives what decoding
// the copied row gives: the same record, or the same failure, also for
// cells of the wrong class, null where none is allowed and bad UTF-8.
TEST_F(RowCodecProperty, DecodingInPlaceMatchesTheCopiedRow) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  Rng rng(seed);
  // One cell for each storage class, with awkward contents: 2 is neither of the integers a bool is
  // written as, and the byte C3 opens a two-byte UTF-8 sequence that 28 does not continue.
  const std::vector<SqlValue> odd_cells = {SqlValue{},
                                           SqlValue{std::int64_t{2}},
                                           SqlValue{1.5},
                                           SqlValue{std::string("x")},
                                           SqlValue{std::string("\xC3\x28")},
                                           SqlValue{Blob{1, 2}}};
  for (const auto& record : all_row_records()) {
    const SchemaTable& table = record.table();
    SCOPED_TRACE(table.name);
    create_scratch(table);
    for (int round = 0; round < 30; ++round) {
      SqlRow encoded;
      for (const auto& column : table.columns) {
        auto value = json_to_column_value(column, random_input(column, rng).first);
        // A refused input becomes NULL instead of being drawn again, even where the column allows
        // none, since equal failures satisfy this test as well.
        encoded.push_back(value.ok() ? std::move(*value) : SqlValue{});
      }
      // Rounds 0, 3, 6 and so on keep their row; the other 20 of the 30 get one odd cell. SQLite
      // may convert that cell to the column's declared type on insert, so both decoders are
      // compared on what was stored.
      if (round % 3 != 0) encoded[rng() % encoded.size()] = odd_cells[rng() % odd_cells.size()];
      auto stored = store_and_read(table, encoded);
      ASSERT_TRUE(stored.ok()) << stored.error();
      auto copied = record.decoded_and_encoded(*stored);
      sqlite3_stmt* raw = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM " + quote_identifier("scratch_" + table.name)).c_str(), -1,
                                   &raw, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
      // Must run between the step and the finalize: the cells belong to the statement while it
      // stands on this row.
      auto in_place = record.decoded_in_place_and_encoded(StatementRow(raw));
      sqlite3_finalize(raw);
      // Asserted before the values are looked at, because the branches below read a value or an
      // error from both results and need them to agree.
      ASSERT_EQ(in_place.ok(), copied.ok()) << (copied.ok() ? in_place.error() : copied.error());
      if (copied.ok()) {
        EXPECT_EQ(*in_place, *copied);
      } else {
        EXPECT_EQ(app_error_display(in_place.error()), app_error_display(copied.error()));
      }
    }
  }
}

TEST(GeneratedRecords, ColumnConstantsAndRowMembersFollowTheDescriptors) {
  const SchemaRegistry& registry = generated_shop_registry();
  std::size_t columns = 0;
  for (const auto& table : registry.tables) columns += table.columns.size();
  // The count catches a column without a constant; the loop after it catches a constant with a
  // wrong name or position.
  EXPECT_EQ(std::size(rows::all_generated_columns), columns);
  for (const auto& generated : rows::all_generated_columns) {
    const SchemaTable* table = registry.find(generated.table);
    ASSERT_NE(table, nullptr) << generated.table;
    auto position = column_position_by_name(*table, generated.column);
    ASSERT_TRUE(position.ok()) << generated.table << "." << generated.column;
    EXPECT_EQ(*position, generated.position) << generated.table << "." << generated.column;
  }
  // A row record's members are its table's columns in column order.
  for (const auto& record : all_row_records()) {
    const SchemaTable& table = record.table();
    std::vector<std::string> names;
    for (const auto& column : table.columns) names.push_back(column.name);
    // Order matters here as well as the names, since the vectors are compared element by element.
    EXPECT_EQ(record.members, names) << table.name;
  }
}

TEST_F(RowCodecProperty, RecordsFollowTheirTablesRules) {
  // open_orders: a change set of only its required fields gives pairs 0, 3, 4;
  // a patch that sets rack to null gives (12, NULL); the key gives (0, id).
  rows::open_orders_Changes changes{};
  changes.open_order_id = "o1";
  changes.location_name = "Centro";
  changes.ticket_number = 7;
  auto pairs = rows::encode_open_orders_changes(changes);
  ASSERT_TRUE(pairs.ok());
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[0].column, 0u);
  EXPECT_EQ((*pairs)[1].column, 3u);
  EXPECT_EQ((*pairs)[2].column, 4u);
  rows::open_orders_Patch patch{};
  patch.rack = std::optional<std::string>{};
  auto patch_pairs = rows::encode_open_orders_patch(patch);
  ASSERT_TRUE(patch_pairs.ok());
  ASSERT_EQ(patch_pairs->size(), 1u);
  EXPECT_EQ((*patch_pairs)[0], (ColumnValue{12, SqlValue{}}));
  // An empty patch gives no pairs at all, not a NULL for each column.
  EXPECT_EQ(rows::encode_open_orders_patch({})->size(), 0u);
  auto key = rows::encode_global_settings_key({"timezone"});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, (ColumnValues{{2, SqlValue{std::string("timezone")}}}));
  // A failing field in the middle gives that field's failure and no list.
  rows::open_order_items_Changes item{};
  item.location_name = "Centro";
  item.open_order_id = "o1";
  item.name = "x";
  // A string member over a decimal column has no direct write, so this text goes through the JSON
  // form, where the comma is refused. The fields before it were already converted, yet only the
  // error comes back.
  item.quantity = std::string("12,50");
  auto bad = rows::encode_open_order_items_changes(item);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "decimal must be a finite number");
}

TEST_F(RowCodecProperty, StrictDecodingOfStoredValues) {
  const SchemaTable& table = record_table<rows::open_order_items_Row>();
  create_scratch(table);
  // A row that decodes without error, as the end of this test confirms, so each fault below comes
  // from the one cell it replaces.
  auto base = [&] {
    rows::open_order_items_Row row{};
    row.tax_id = "T";
    row.store_type = "laundry";
    row.location_name = "Centro";
    row.open_order_id = "o1";
    row.name = "Shirt";
    row.price = Cents{-5};
    row.quantity = "2";
    row.tax_rate = "21";
    row.line_discount_percentage = "0";
    row.unit = "piece";
    return *encode_row(row);
  };
  namespace col = rows::open_order_items_col;
  // The cell to overwrite, the raw value to put there, and the text the error must contain.
  struct Fault {
    std::size_t column;
    SqlValue stored;
    std::string detail;
  };
  // A price is held as whole cents, so 12.5 is no valid amount even though it is a number.
  std::vector<Fault> faults = {
      {col::price, SqlValue{12.5}, "decimal column must use a finite in-range INTEGER or REAL storage value"},
      {col::price, SqlValue{std::string("12.50")}, "decimal column must use a finite in-range INTEGER or REAL storage value"},
      {col::location_name, SqlValue{}, "Invalid column type Null at index: 3, name: location_name"},
      {col::position, SqlValue{1.5}, "Invalid column type Real at index: 15, name: position"},
  };
  for (const auto& f : faults) {
    auto values = base();
    values[f.column] = f.stored;
    // The scratch table has no constraints, so even the NULL location_name can be stored and
    // reaches the decoder.
    auto stored = store_and_read(table, values);
    auto decoded = rows::decode_open_order_items_row(*stored);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    // The faults share one error code, so the displayed text is searched to tell which check
    // refused the cell.
    EXPECT_NE(app_error_display(decoded.error()).find(f.detail), std::string::npos) << app_error_display(decoded.error());
  }
  auto ok = rows::decode_open_order_items_row(*store_and_read(table, base()));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->price, Cents{-5});
  // The decimal went in as "2" and comes back with two decimals.
  EXPECT_EQ(ok->quantity, "2.00");
}

}  // namespace
}  // namespace velmora::crud

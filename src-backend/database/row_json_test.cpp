/*
 * Checks the row and value conversions against a fresh in-memory table for each test, comparing
 * serialized JSON so that member order counts too. The cases cover values JSON cannot hold,
 * updates that match nothing or have too few values, and the column list of the schema.
 */
#include "database/row_json.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <limits>

namespace velmora::db {
namespace {
namespace json = boost::json;

std::string dump(const std::vector<json::object>& rows) {
  json::array a;
  for (auto& r : rows) a.push_back(r);
  return json::serialize(a);
}

struct RowJson : ::testing::Test {
  Connection conn = std::move(*Connection::open(":memory:", 6));
  RowJson() {
    EXPECT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB, r REAL, z TEXT, a TEXT)").ok());
  }
};

TEST_F(RowJson, ValuesBecomeJsonWithSortedMembers) {
  // The infinity and the byte 0xFF have no JSON form: the row below shows them as null and as
  // U+FFFD.
  ASSERT_TRUE(execute(conn, "INSERT INTO t VALUES (1, ?1, ?2, ?3, NULL)",
                      {Blob{1, 2, 255}, std::numeric_limits<double>::infinity(), std::string("x\xff")})
                  .ok());
  auto rows = select_table_rows_json(conn, "t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(dump(*rows), "[{\"a\":null,\"b\":\"[1, 2, 255]\",\"id\":1,\"r\":null,\"z\":\"x\xEF\xBF\xBD\"}]");
}

TEST_F(RowJson, UpdateReturnsChangedRowsAndBindsJsonValues) {
  ASSERT_TRUE(conn.exec("INSERT INTO t (id, z) VALUES (1, 'a'), (2, 'b')").ok());
  auto none = update_rows_returning_json(conn, "t", "z = ?1", "id = ?2", {json::value("q"), json::value(9)});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Two values for three parameters: binding is refused before the update runs, so the count below
  // finds no "q".
  auto short_values = update_rows_returning_json(conn, "t", "z = ?1, a = ?2", "id = ?3", {json::value("q"), json::value(1)});
  ASSERT_FALSE(short_values.ok());
  EXPECT_EQ(*query_int(conn, "SELECT count(*) FROM t WHERE z = 'q'"), 0);
  auto done = update_rows_returning_json(conn, "t", "z = ?1, r = ?2, a = ?3", "id = ?4",
                                         {json::parse(R"({"k":[1,2]})"), json::parse("9223372036854775808"),
                                          json::value(true), json::value(-1 + 2)});
  ASSERT_TRUE(done.ok()) << done.error();
  // true is bound as integer 1, which the TEXT column a stores as "1"; the object goes into z as
  // its JSON text.
  EXPECT_EQ(dump(*done), R"([{"a":"1","b":null,"id":1,"r":9.223372036854776E18,"z":"{\"k\":[1,2]}"}])");
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(json_to_sql_value(json::value(-1))));
  EXPECT_TRUE(std::holds_alternative<double>(json_to_sql_value(json::parse("9223372036854775808"))));
}

TEST_F(RowJson, SchemaColumnsListed) {
  auto cols = list_schema_columns(conn);
  ASSERT_TRUE(cols.ok());
  ASSERT_EQ(cols->size(), 5u);
  // Members are sorted by name, though the query selects table_name first.
  EXPECT_EQ(json::serialize((*cols)[0]), R"({"column_name":"id","declared_type":"INTEGER","table_name":"t"})");
}

}  // namespace
}  // namespace velmora::db

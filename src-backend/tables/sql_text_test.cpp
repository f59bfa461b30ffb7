// The exact SQL text and parameters the engine builds: no value is ever in the text.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "tables/crud_test_support.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"
#include "tables/statement.hpp"
#include "tables/statement_fragments.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace velmora::crud {
namespace {

using testing::ShopDb;
namespace json = boost::json;

SqlValue T(std::string s) { return SqlValue{std::move(s)}; }
SqlValue I(std::int64_t v) { return SqlValue{v}; }
const SqlValue N{};

// One row of the table test: build writes its bound values into the Params it is given and returns
// the SQL, which must equal sql character for character, with params in the same order.
struct SqlCase {
  std::string name;
  std::function<Result<std::string>(ShopDb&, CrudContext&, Params&)> build;
  std::string sql;
  Params params;
};

// For n = 3 gives {{0},{1},{2}}: distinct values, so the tuples count as varying and not as one
// constant.
std::vector<std::vector<json::value>> single_column_tuples(int n) {
  std::vector<std::vector<json::value>> out;
  for (int i = 0; i < n; ++i) out.push_back({json::value(i)});
  return out;
}

// The expected texts fix the numbering as well as the wording: a placeholder ?n refers to the n-th
// entry of params, so a change in the order of binding shows up in both.
std::vector<SqlCase> cases() {
  // Resolves names to positions at run time, so the cases don't depend on the column order of the
  // test tables. A misspelt column ends the process instead of failing one case.
  auto col = [](ShopDb& db, std::string_view t, std::string_view c) { return column_index(db.table(t), c); };
  return {
      {"tenant scope", [](ShopDb& db, CrudContext& ctx, Params& p) { return scope_condition(ctx, db.table("clients"), "r", p); },
       R"(r."tax_id"=?1 AND r."store_type"=?2)", {T("T1"), T("laundry")}},
      {"tenant scope after three bound values",
       [](ShopDb& db, CrudContext& ctx, Params& p) {
         // Numbering continues from what is already bound: with three values present the scope
         // takes ?4 and ?5, and the earlier values stay untouched.
         p = {I(1), I(2), I(3)};
         return scope_condition(ctx, db.table("clients"), "r", p);
       },
       R"(r."tax_id"=?4 AND r."store_type"=?5)", {I(1), I(2), I(3), T("T1"), T("laundry")}},
      {"global table", [](ShopDb& db, CrudContext& ctx, Params& p) { return scope_condition(ctx, db.table("schema_version"), "r", p); },
       "1", {}},
      {"parent scope",
       [](ShopDb& db, CrudContext& ctx, Params& p) { return scope_condition(ctx, db.table("printer_settings"), "r", p); },
       R"(EXISTS(SELECT 1 FROM "printers" AS r_parent WHERE r_parent."tax_id"=?1 AND r_parent."store_type"=?2 AND r."printer_id"=r_parent."printer_id"))",
       {T("T1"), T("laundry")}},
      {"empty And", [](ShopDb& db, CrudContext& ctx, Params& p) { return compile_filter(ctx, db.table("clients"), "r", filter::all(), p); },
       "1", {}},
      {"empty Or", [](ShopDb& db, CrudContext& ctx, Params& p) { return compile_filter(ctx, db.table("clients"), "r", filter::any(), p); },
       "0", {}},
      {"And of one IsNull",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // A group keeps its parentheses even around a single child. With no children, And becomes
         // "1" (matches everything) and Or becomes "0" (matches nothing), as in the two cases
         // before.
         return compile_filter(ctx, db.table("clients"), "r", filter::all({filter::is_null(col(db, "clients", "phone"))}), p);
       },
       R"((r."phone" IS NULL))", {}},
      {"Eq null, IsNot null, Lt, Like, IS NOT NULL",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // Equality with null compiles to IS, since "= NULL" is never true in SQL. The null is
         // still bound as a parameter, while is_null writes its test into the text and binds
         // nothing, hence four parameters for five conditions.
         auto phone = col(db, "clients", "phone");
         return compile_filter(ctx, db.table("clients"), "r",
                               filter::any({filter::eq(phone, nullptr), filter::compare(phone, CompareOp::IsNot, nullptr),
                                            filter::compare(col(db, "clients", "client_id"), CompareOp::Lt, 7),
                                            filter::like(col(db, "clients", "name"), "%a_b%"),
                                            filter::is_null(phone, false)}),
                               p);
       },
       R"((r."phone" IS ?1 OR r."phone" IS NOT ?2 OR r."client_id" < ?3 OR r."name" LIKE ?4 OR r."phone" IS NOT NULL))",
       {N, N, I(7), T("%a_b%")}},
      {"money operand converted by its column",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // The operand is converted by the kind of the column, not by its own type: the text
         // "12.5" against a money column is bound as the integer 1250.
         return compile_filter(ctx, db.table("clients"), "r",
                               filter::compare(col(db, "clients", "balance"), CompareOp::Ge, "12.5"), p);
       },
       R"(r."balance" >= ?1)", {I(1250)}},
      {"IN over one column",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // With one varying column the list is written as plain placeholders, without VALUES.
         return compile_filter(ctx, db.table("clients"), "r", filter::in({col(db, "clients", "client_id")}, {{1}, {2}, {3}}), p);
       },
       R"(r."client_id" IN (?1,?2,?3))", {I(1), I(2), I(3)}},
      {"IN with constant and varying columns",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // Columns whose value is the same in every tuple are taken out as plain equalities and
         // bound once: four parameters here instead of six. What is left is a one-column IN.
         auto& t = db.table("orders");
         return compile_filter(ctx, t, "r",
                               filter::in({col(db, "orders", "tax_id"), col(db, "orders", "store_type"), col(db, "orders", "order_id")},
                                          {{"T", "S", 1}, {"T", "S", 2}}),
                               p);
       },
       R"(r."tax_id" = ?1 AND r."store_type" = ?2 AND r."order_id" IN (?3,?4))", {T("T"), T("S"), I(1), I(2)}},
      {"IN over two varying columns gives VALUES rows",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // Both columns differ between the tuples, so they have to be compared together. Two
         // separate IN lists would also accept the pair ("A", 2), which was never asked for.
         return compile_filter(ctx, db.table("orders"), "r",
                               filter::in({col(db, "orders", "location_name"), col(db, "orders", "order_id")},
                                          {{"A", 1}, {"B", 2}}),
                               p);
       },
       R"((r."location_name",r."order_id") IN (VALUES (?1,?2),(?3,?4)))", {T("A"), I(1), T("B"), I(2)}},
      {"IN with no tuples", [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // No row can be in an empty set, so the condition is the constant "0" and nothing is
         // bound.
         return compile_filter(ctx, db.table("clients"), "r", filter::in({col(db, "clients", "client_id")}, {}), p);
       }, "0", {}},
      {"NOT IN with no tuples", [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // NOT IN is the IN condition wrapped in IS NOT TRUE. For an empty set (0) IS NOT TRUE
         // holds, so no row is excluded.
         return compile_filter(ctx, db.table("clients"), "r", filter::not_in({col(db, "clients", "client_id")}, {}), p);
       }, "(0) IS NOT TRUE", {}},
      {"NOT IN with a null in the set",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // With a null in the set, SQL's own NOT IN is never true. Here phone "700" makes the
         // inner IN yield NULL, which IS NOT TRUE accepts, while "600" is still excluded.
         return compile_filter(ctx, db.table("clients"), "r", filter::not_in({col(db, "clients", "phone")}, {{"600"}, {nullptr}}), p);
       },
       R"((r."phone" IN (?1,?2)) IS NOT TRUE)", {T("600"), N}},
      {"key set over 256 tuples travels as one JSON parameter",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // 257 is the first size that leaves the inline form. The text then has one placeholder
         // whatever the number of tuples, which keeps large sets clear of SQLite's limit on bound
         // variables.
         return compile_filter(ctx, db.table("clients"), "r", filter::in({col(db, "clients", "client_id")}, single_column_tuples(257)), p);
       },
       R"((r."client_id") IN (SELECT json_extract(k.value,'$[0]') FROM json_each(?1) AS b, json_each(b.value) AS k))",
       {}},  // parameter checked separately
      {"related EXISTS with its own scope",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // The related table gets a tenant condition of its own, bound before the nested filter:
         // ?1 and ?2 are the scope, ?3 the phone. The alias is the outer one with "_related"
         // added.
         auto& orders = db.table("orders");
         auto& clients = db.table("clients");
         return compile_filter(ctx, orders, "r",
                               filter::related(clients, {{col(db, "orders", "client_id"), col(db, "clients", "client_id")}},
                                               filter::eq(col(db, "clients", "phone"), "600")),
                               p);
       },
       R"(EXISTS(SELECT 1 FROM "clients" AS r_related WHERE r_related."tax_id"=?1 AND r_related."store_type"=?2 AND r."client_id" = r_related."client_id" AND r_related."phone" = ?3))",
       {T("T1"), T("laundry"), T("600")}},
      {"related tuple IN, nested twice",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // The innermost table is orders again, the same as the outermost. The suffix grows with
         // each level (r, r_related, r_related_related), so the two uses of orders stay apart.
         auto& orders = db.table("orders");
         auto& clients = db.table("clients");
         auto inner = filter::related(orders, {{col(db, "clients", "client_id"), col(db, "orders", "client_id")}},
                                      filter::all(), RelatedMode::Exists);
         // In TupleIn mode the pair's related column goes into the SELECT list and is matched by
         // IN, so the subquery needs no join condition. Each level binds its own scope, which
         // makes four parameters.
         return compile_filter(ctx, orders, "r",
                               filter::related(clients, {{col(db, "orders", "client_id"), col(db, "clients", "client_id")}},
                                               std::move(inner), RelatedMode::TupleIn),
                               p);
       },
       R"((r."client_id") IN (SELECT r_related."client_id" FROM "clients" AS r_related WHERE r_related."tax_id"=?1 AND r_related."store_type"=?2 AND EXISTS(SELECT 1 FROM "orders" AS r_related_related WHERE r_related_related."tax_id"=?3 AND r_related_related."store_type"=?4 AND r_related."client_id" = r_related_related."client_id" AND 1)))",
       {T("T1"), T("laundry"), T("T1"), T("laundry")}},
      {"ORDER BY terms",
       [col](ShopDb& db, CrudContext&, Params&) -> Result<std::string> {
         // Collation::None and NullsOrder::None write nothing, whereas the direction is spelled
         // out even when ascending. VM_NATURAL_NOCASE is not built into SQLite, so a connection
         // must have it registered to run such a query; this case compares text only.
         auto& t = db.table("clients");
         return order_by_clause(t, {SortKey{col(db, "clients", "name"), Collation::NoCase, NullsOrder::None, Direction::Asc},
                                    SortKey{col(db, "clients", "phone"), Collation::NaturalNoCase, NullsOrder::Last, Direction::Asc},
                                    SortKey{col(db, "clients", "balance"), Collation::None, NullsOrder::First, Direction::Desc}});
       },
       R"( ORDER BY r."name" COLLATE NOCASE ASC,r."phone" COLLATE VM_NATURAL_NOCASE ASC NULLS LAST,r."balance" DESC NULLS FIRST)", {}},
      {"listing of one location's settings: key tie-break, page last",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // Without a sort the primary-key columns are appended in ascending order, which makes the
         // listing's order fully determined. The default limit with no offset writes no LIMIT
         // clause.
         RowQuery q;
         q.filter = filter::all({filter::eq(col(db, "store_settings", "location_name"), "Centro")});
         return build_query_rows_sql(ctx, db.table("store_settings"), q, p);
       },
       R"(SELECT r."tax_id",r."store_type",r."location_name",r."key",r."value",r."created_at",r."updated_at" FROM "store_settings" AS r WHERE (r."tax_id"=?1 AND r."store_type"=?2) AND ((r."location_name" = ?3)) ORDER BY r."tax_id" ASC,r."store_type" ASC,r."location_name" ASC,r."key" ASC)",
       {T("T1"), T("laundry"), T("Centro")}},
      {"a filter pinning the key drops the ORDER BY",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         // Tenant scope and an equality on the last key column leave at most one row, so there is
         // nothing to order. Limit and offset are bound after the filter's values, as ?4 and ?5.
         RowQuery q;
         q.filter = filter::eq(col(db, "global_settings", "key"), "timezone");
         q.limit = 10;
         q.offset = 20;
         return build_query_rows_sql(ctx, db.table("global_settings"), q, p);
       },
       R"(SELECT r."tax_id",r."store_type",r."key",r."value",r."created_at",r."updated_at" FROM "global_settings" AS r WHERE (r."tax_id"=?1 AND r."store_type"=?2) AND (r."key" = ?3) LIMIT ?4 OFFSET ?5)",
       {T("T1"), T("laundry"), T("timezone"), I(10), I(20)}},
      {"a caller's descending key column is kept, others follow ascending",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         RowQuery q;
         q.sort = {SortKey{col(db, "global_settings", "key"), Collation::None, NullsOrder::None, Direction::Desc}};
         // The equality sits inside any() on purpose: a key within an Or does not count as pinned,
         // so the ORDER BY under test is kept. The caller's column comes first and is not repeated
         // among the key columns added after it.
         q.filter = filter::any({filter::eq(col(db, "global_settings", "key"), "a")});
         return build_query_rows_sql(ctx, db.table("global_settings"), q, p);
       },
       R"(SELECT r."tax_id",r."store_type",r."key",r."value",r."created_at",r."updated_at" FROM "global_settings" AS r WHERE (r."tax_id"=?1 AND r."store_type"=?2) AND ((r."key" = ?3)) ORDER BY r."key" DESC,r."tax_id" ASC,r."store_type" ASC)",
       {T("T1"), T("laundry"), T("a")}},
      {"an offset into a whole listing keeps the page clause",
       [col](ShopDb& db, CrudContext& ctx, Params& p) {
         RowQuery q;
         q.filter = filter::any({filter::eq(col(db, "global_settings", "key"), "a")});
         // SQLite accepts OFFSET only after a LIMIT, so the default limit is bound too:
         // 4294967295, the largest 32-bit unsigned value, followed by 3.
         q.offset = 3;
         return build_query_rows_sql(ctx, db.table("global_settings"), q, p);
       },
       R"(SELECT r."tax_id",r."store_type",r."key",r."value",r."created_at",r."updated_at" FROM "global_settings" AS r WHERE (r."tax_id"=?1 AND r."store_type"=?2) AND ((r."key" = ?3)) ORDER BY r."tax_id" ASC,r."store_type" ASC,r."key" ASC LIMIT ?4 OFFSET ?5)",
       {T("T1"), T("laundry"), T("a"), I(4294967295), I(3)}},
      {"primary-key condition of global_settings",
       [](ShopDb& db, CrudContext& ctx, Params& p) {
         // The tenant of the context and the tenant inside the key are both tested. With T1 in the
         // context and "T" in the key no row can match, so a key cannot reach into another tenant.
         return primary_key_condition(ctx, db.table("global_settings"), {T("T"), T("S"), T("K")}, p);
       },
       R"(r."tax_id"=?1 AND r."store_type"=?2 AND r."tax_id" = ?3 AND r."store_type" = ?4 AND r."key" = ?5)",
       {T("T1"), T("laundry"), T("T"), T("S"), T("K")}},
  };
}

// Runs the table above; SCOPED_TRACE adds the case name to a failure, since the loop itself does
// not show which case failed.
TEST(SqlText, EveryCaseBuildsItsExactTextAndParameters) {
  ShopDb db;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new context and an empty parameter list per case, so that numbering starts at ?1 each
    // time.
    auto ctx = db.context();
    Params params;
    auto sql = c.build(db, ctx, params);
    ASSERT_TRUE(sql.ok()) << sql.error();
    EXPECT_EQ(*sql, c.sql);
    // Cases with "256" in their name are exempt from the parameter check, because their JSON text
    // is examined in the next test. Keep that number out of the names of other cases, or their
    // parameters go unchecked.
    if (c.name.find("256") == std::string::npos) {
      EXPECT_EQ(params, c.params);
    }
  }
}

// Checks the JSON form on both sides of its limit: 257 tuples go as JSON, and the same set less
// one goes inline.
TEST(SqlText, KeySetOverTwoHundredFiftySixTuplesIsChunkedJson) {
  ShopDb db;
  auto& t = db.table("orders");
  std::vector<SqlRow> tuples;
  // The first column is constant; the second alternates, "B" for even i and "A" for odd, so it
  // varies together with the number.
  for (int i = 0; i < 257; ++i) tuples.push_back({T("T"), T(i % 2 ? "A" : "B"), I(i)});
  Params params;
  auto sql = key_tuple_in_condition(t, "r", {0, 2, 3}, tuples, params);
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(*sql, R"(r."tax_id" = ?1 AND (r."location_name",r."order_id") IN (SELECT json_extract(k.value,'$[0]'),json_extract(k.value,'$[1]') FROM json_each(?2) AS b, json_each(b.value) AS k))");
  // One parameter for the constant column and one for all 257 remaining pairs.
  ASSERT_EQ(params.size(), 2u);
  auto chunks = json::parse(std::get<std::string>(params[1])).as_array();
  // The JSON is an array of chunks of at most 256 tuples, so 257 make chunks of 256 and 1. The
  // outer json_each walks the chunks, the inner one the tuples.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].as_array().size(), 256u);
  EXPECT_EQ(chunks[1].as_array().size(), 1u);
  // The last tuple is i = 256, which is even, hence "B". The constant column is not repeated
  // inside the JSON.
  EXPECT_EQ(json::serialize(chunks[1]), R"([["B",256]])");
  // The same set inline up to 256 tuples.
  tuples.pop_back();
  Params inline_params;
  auto inline_sql = key_tuple_in_condition(t, "r", {0, 2, 3}, tuples, inline_params);
  ASSERT_TRUE(inline_sql.ok());
  // 513 parameters: ?1 for the constant, then two for each of the 256 tuples, so the VALUES list
  // starts at ?2.
  EXPECT_EQ(inline_params.size(), 1u + 2u * 256u);
  EXPECT_NE(inline_sql->find("IN (VALUES (?2,?3),(?4,?5)"), std::string::npos);
}

// Compares results where the tests before compare text: the form a key set travels in must not
// change which rows it selects.
TEST(SqlText, KeySetsSelectTheSameRowsInlineAndAsJson) {
  ShopDb db;
  testing::exec(db.db, "INSERT INTO store_locations VALUES ('T1','laundry','Centro');");
  for (int i = 0; i < 600; ++i)
    testing::exec(db.db, "INSERT INTO orders (tax_id,store_type,location_name,order_id) VALUES ('T1','laundry','Centro'," +
                             std::to_string(i) + ");");
  auto& t = db.table("orders");
  // A small set, both sides of the inline limit, and 600, which needs three chunks (256, 256 and
  // 88).
  for (int n : {3, 256, 257, 600}) {
    std::vector<SqlRow> tuples;
    // 7 and 1000 share no factor, so the numbers are distinct for any n up to 1000, and the count
    // below needs no care for duplicates. They also jump about: i = 143 gives 1.
    for (int i = 0; i < n; ++i) tuples.push_back({T("Centro"), I(i * 7 % 1000)});
    Params params;
    auto cond = key_tuple_in_condition(t, "r", {2, 3}, tuples, params);
    ASSERT_TRUE(cond.ok());
    auto rows = query_all(db.db, "SELECT COUNT(*) FROM \"orders\" AS r WHERE " + *cond, params);
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::int64_t expected = 0;
    // Orders 0 to 599 exist, so larger numbers must find nothing. For n = 256 that leaves i = 0 to
    // 85 and 143 to 228, 172 rows in all.
    for (int i = 0; i < n; ++i) expected += (i * 7 % 1000) < 600;
    EXPECT_EQ(std::get<std::int64_t>((*rows)[0][0]), expected) << n;
  }
}

// A filter that cannot be compiled is reported as an error result with a message naming the cause;
// for operand faults on a column that is the column's name, not its position.
TEST(SqlText, FilterFaultsAreInputErrors) {
  ShopDb db;
  auto ctx = db.context();
  auto& clients = db.table("clients");
  struct Fault {
    FilterNode node;
    std::string message;
  };
  // Some entries have an accepted counterpart in the cases above: null is refused for name but
  // allowed for phone, and money is refused as the number 1.5 but taken as the text "12.5". The
  // name pattern is one byte over the limit, and the phone pattern shows that the limit also holds
  // inside a group.
  std::vector<Fault> faults = {
      {filter::in({}, {}), "IN requires columns"},
      {filter::in({0}, {{1}, {1, 2}, {"x"}}), "IN tuple width differs from its columns"},
      {filter::eq(column_index(clients, "name"), nullptr), "name cannot be null"},
      {filter::eq(column_index(clients, "client_id"), 1.0), "client_id has invalid Integer input"},
      {filter::eq(column_index(clients, "balance"), 1.5), "balance has invalid Money input"},
      {filter::eq(column_index(clients, "balance"), "1,5"), "decimal must be a finite number"},
      {filter::related(clients, {}, filter::all(), RelatedMode::TupleIn), "related tuple match requires column pairs"},
      {filter::like(column_index(clients, "name"), std::string(kMaxLikePatternBytes + 1, 'a')), "name filter is too long"},
      {filter::any({filter::like(column_index(clients, "phone"), "%" + std::string(50'000, 'a') + "%")}),
       "phone filter is too long"},
  };
  for (const auto& f : faults) {
    Params params;
    // The alias and context are valid in every entry, so the node alone causes the failure.
    auto r = compile_filter(ctx, clients, "r", f.node, params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code.code, "INVALID_INPUT");
    EXPECT_EQ(r.error().message, f.message);
  }
}

// Covers two helpers. Quoting doubles each quote inside a name and adds one at either end, so a
// name with two quotes in a row comes out with four; an empty name still gives a quoted empty one.
TEST(SqlText, QuotingAndPinning) {
  EXPECT_EQ(quote_identifier(""), R"("")");
  EXPECT_EQ(quote_identifier(R"(x""y)"), R"("x""""y")");
  EXPECT_EQ(quote_identifier(R"(a"b)"), R"("a""b")");
  // An equality pins its column through any depth of And.
  EXPECT_TRUE(filter_pins_column(2, filter::all({filter::all({filter::eq(2, "k")})})));
  // An Or does not pin, even with a single child; neither does a null operand, nor a comparison
  // other than equality.
  EXPECT_FALSE(filter_pins_column(2, filter::any({filter::eq(2, "k")})));
  EXPECT_FALSE(filter_pins_column(2, filter::eq(2, nullptr)));
  EXPECT_FALSE(filter_pins_column(2, filter::compare(2, CompareOp::IsNot, "k")));
}


// Texts of the built-in registry are kept per query shape; a kept text and its
// parameters are the ones a fresh build gives, for every shape and value (a
// copy of the registry is never kept, so it builds every time).
TEST(SqlText, KeptShapeTextsMatchFreshBuilds) {
  ShopDb db;
  const SchemaRegistry& kept = generated_shop_registry();
  // A copy has equal contents but a different address, which is what keeps it out of the kept
  // texts.
  const SchemaRegistry fresh = kept;
  auto context = [&](const SchemaRegistry& r) {
    auto ctx = open_crud_context(db.db, TerminalContext{"T1", "laundry", "Centro", "term-1"}, r, nullptr);
    EXPECT_TRUE(ctx.ok());
    return std::move(*ctx);
  };
  // The limit is a parameter of the helper so that two queries can share a filter shape and differ
  // in having a LIMIT clause.
  auto query = [](FilterNode filter, std::uint32_t limit = all_rows_limit) {
    RowQuery q;
    q.filter = std::move(filter);
    q.limit = limit;
    return q;
  };
  // Takes the registry because the results point at its tables: each side must be queried with
  // descriptors from its own registry, in the same order as the other.
  auto cases = [&](const SchemaRegistry& r) {
    const SchemaTable& store = *r.find("store_settings");
    const SchemaTable& global = *r.find("global_settings");
    const SchemaTable* parented = nullptr;
    // Takes the first parent-scoped table, whichever it is; the EXPECT below fails if the schema
    // has none.
    for (const auto& t : r.tables) {
      if (!parented && t.scope.kind == TableScope::Kind::Parent) parented = &t;
    }
    auto col = [](const SchemaTable& t, std::string_view c) { return column_index(t, c); };
    // The first two entries have the same filter shape with different values, and the null on key
    // asks for a shape of its own.
    std::vector<std::pair<const SchemaTable*, RowQuery>> out{
        {&store, query(filter::all({filter::eq(col(store, "location_name"), "Centro")}))},
        {&store, query(filter::all({filter::eq(col(store, "location_name"), "Norte")}), 3)},
        {&global, query(filter::eq(col(global, "key"), "timezone"))},
        {&global, query(filter::eq(col(global, "key"), nullptr))},
        {&global, query(filter::all({filter::compare(col(global, "key"), CompareOp::Gt, "a"),
                                     filter::like(col(global, "value"), "x%"),
                                     filter::is_null(col(global, "value"), false)}))},
    };
    EXPECT_NE(parented, nullptr);
    if (parented) out.push_back({parented, query(filter::all())});
    // A NULL compared on a nullable text column: "IS" instead of "=".
    for (const auto& t : r.tables) {
      // Scope columns are left out, since they are already fixed by the tenant condition.
      auto it = std::find_if(t.columns.begin(), t.columns.end(), [&](const SchemaColumn& c) {
        return c.nullable && c.kind == ColumnKind::Text && !t.is_scope_column(c.name);
      });
      if (it == t.columns.end()) continue;
      auto pos = static_cast<std::size_t>(it - t.columns.begin());
      // The same column with null and with "x" gives two texts, IS and =, so a kept text must not
      // be shared between them. One table is enough, hence the break.
      out.push_back({&t, query(filter::all({filter::eq(pos, nullptr)}))});
      out.push_back({&t, query(filter::all({filter::eq(pos, "x")}))});
      break;
    }
    return out;
  };
  auto fresh_cases = cases(fresh);
  // A text kept in the first round can be reused in the later ones, where wrong reuse would show.
  // The kept side's queries are rebuilt each round, so a match cannot rest on the same filter
  // objects.
  for (int round = 0; round < 3; ++round) {
    auto kept_cases = cases(kept);
    ASSERT_EQ(kept_cases.size(), fresh_cases.size());
    for (std::size_t i = 0; i < kept_cases.size(); ++i) {
      SCOPED_TRACE(i);
      // New contexts per query, so that tables_read holds the tables of this query alone.
      auto fresh_ctx = context(fresh);
      auto kept_ctx = context(kept);
      Params fresh_params, kept_params;
      auto built = build_query_rows_sql(fresh_ctx, *fresh_cases[i].first, fresh_cases[i].second, fresh_params);
      auto got = build_query_rows_sql(kept_ctx, *kept_cases[i].first, kept_cases[i].second, kept_params);
      ASSERT_EQ(got.ok(), built.ok());
      if (!built.ok()) {  // a NULL for a NOT NULL column fails alike
        EXPECT_EQ(got.error().message, built.error().message);
        continue;
      }
      EXPECT_EQ(*got, *built);
      EXPECT_EQ(kept_params, fresh_params);
      // The tables a query reads must be recorded on the context even when its text was not built
      // again.
      EXPECT_EQ(kept_ctx.tables_read, fresh_ctx.tables_read);
    }
  }
  // Primary-key reads, with a NULL key value among them.
  testing::exec(db.db, "INSERT INTO global_settings (tax_id, store_type, key, value) VALUES ('T1','laundry','tz','x')");
  // A hit, a miss, a null and the first hit again: the repeat shows that no value from the calls
  // between is left behind.
  const std::vector<SqlRow> keys = {{T("T1"), T("laundry"), T("tz")}, {T("T1"), T("laundry"), T("nope")},
                                    {T("T1"), T("laundry"), N}, {T("T1"), T("laundry"), T("tz")}};
  for (const auto& key : keys) {
    auto fresh_ctx = context(fresh);
    auto kept_ctx = context(kept);
    auto built = get_row(fresh_ctx, *fresh.find("global_settings"), key);
    auto got = get_row(kept_ctx, *kept.find("global_settings"), key);
    // A missing row and a null key value are successful reads, not errors.
    ASSERT_TRUE(built.ok() && got.ok());
    EXPECT_EQ(*got, *built);
    EXPECT_EQ(kept_ctx.tables_read, fresh_ctx.tables_read);
  }
}

}  // namespace
}  // namespace velmora::crud

namespace velmora::crud {
namespace {

// Follows an update through its fragments: patch values are bound once, and both the guard and the
// assignment refer to them by the same placeholder.
TEST(SqlText, UpdateFragmentsBindEachPatchValueOnce) {
  // Just enough of a table for the fragments: two text columns, no keys, references or scope
  // columns.
  SchemaTable t{"t", {{"TEXT", "a"}, {"TEXT", "b"}}, {}, {}, {}, {}, false};
  Params params;
  auto bound = bind_patch_values({{0, SqlValue{std::string("x")}}, {1, SqlValue{}}}, params);
  // IS NOT treats null as an ordinary value, so a change from or to null counts as a change; with
  // <> it would give NULL and the row would be passed over.
  EXPECT_EQ(join_texts(collect_change_guards(t, bound), " OR "), R"(r."a" IS NOT ?1 OR r."b" IS NOT ?2)");
  EXPECT_EQ(join_texts(collect_bound_assignments(t, bound), ","), R"("a"=?1,"b"=?2)");
  // Still two after both fragments were made, so neither of them bound a value again.
  EXPECT_EQ(params.size(), 2u);
  // Column 0 is dropped because old and new are both "x". Column 1 is kept since NaN does not
  // equal itself, and column 2 since null differs from 1.
  auto kept = retain_changed_values({{0, SqlValue{std::string("x")}}, {1, SqlValue{std::nan("")}}, {2, SqlValue{}}},
                                    {SqlValue{std::string("x")}, SqlValue{std::nan("")}, SqlValue{std::int64_t{1}}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].column, 1u);
  EXPECT_EQ(kept[1].column, 2u);
  SqlRow key = {SqlValue{std::string("A")}, SqlValue{std::string("B")}, SqlValue{std::string("C")}};
  // Numbers the key values from position 0 and puts the patched value where one exists: "B" at 1
  // becomes "X". The change at 5 lies outside the three key columns and is left out.
  auto paired = pair_key_values_with_changes(key, 0, {{1, SqlValue{std::string("X")}}, {5, SqlValue{}}});
  EXPECT_EQ(paired, (ColumnValues{{0, key[0]}, {1, SqlValue{std::string("X")}}, {2, key[2]}}));
  EXPECT_EQ(collect_json_key_extracts(0, 1), std::vector<std::string>{"json_extract(k.value,'$[0]')"});
  // Indexes count from 0, so twelve columns end at $[11].
  EXPECT_EQ(collect_json_key_extracts(0, 12).back(), "json_extract(k.value,'$[11]')");
  EXPECT_TRUE(collect_json_key_extracts(0, 0).empty());
  // The names come in the order of the positions given, not in table order.
  EXPECT_EQ(quoted_columns_by_index(t, {1, 0}), R"("b","a")");
}

}  // namespace
}  // namespace velmora::crud

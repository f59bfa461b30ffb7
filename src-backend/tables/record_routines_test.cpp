// Reads and writes through the declared-record codecs over the generic row
// routines (the routines themselves: row_routines_test.cpp).

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"

#include <functional>
#include <utility>

#include <boost/json/parse.hpp>

#include "database/change_hooks.hpp"
#include "tables/column_value.hpp"
#include "tables/crud_test_support.hpp"
#include "tables/row_codec.hpp"

namespace velmora::crud {
namespace {

using testing::exec;
using testing::ShopDb;

// A stored row as the codecs answer it. The std::optional members stand for columns that may be
// NULL, while draft is held as parsed JSON although the table stores it as text.
struct held_orders_Row {
  static constexpr std::string_view table_name = "held_orders";
  std::string held_order_id, tax_id, store_type, location_name;
  std::optional<std::int64_t> client_id;
  json::value draft;
  std::optional<std::string> taken_open_order_id;
  std::string created_at, updated_at;
};
// The codecs reach the members through this description, by name, so a new member has to be added
// to the list as well as to the struct.
BOOST_DESCRIBE_STRUCT(held_orders_Row, (), (held_order_id, tax_id, store_type, location_name, client_id, draft,
                                             taken_open_order_id, created_at, updated_at))
struct held_orders_Changes {
  // What an insert carries. tax_id and store_type are not here because they come from the context.
  // A default Tristate leaves its column out of the statement, while one built from an empty
  // optional writes NULL.
  static constexpr std::string_view table_name = "held_orders";
  std::string held_order_id, location_name;
  Tristate<std::int64_t> client_id;
  json::value draft;
  Tristate<std::string> taken_open_order_id;
  std::optional<std::string> created_at, updated_at;
};
BOOST_DESCRIBE_STRUCT(held_orders_Changes, (), (held_order_id, location_name, client_id, draft, taken_open_order_id,
                                                 created_at, updated_at))
struct held_orders_Patch {
  // Every member can be absent. A plain optional knows only "absent" and "a value", so the two
  // columns that a patch can set to NULL are Tristate instead.
  static constexpr std::string_view table_name = "held_orders";
  std::optional<std::string> location_name;
  Tristate<std::int64_t> client_id;
  std::optional<json::value> draft;
  Tristate<std::string> taken_open_order_id;
};
BOOST_DESCRIBE_STRUCT(held_orders_Patch, (), (location_name, client_id, draft, taken_open_order_id))
struct held_orders_Key {
  // Holds only the part of the key that the caller chooses; the tenant's part is taken from the
  // context, which is why another tenant's id finds nothing.
  static constexpr std::string_view table_name = "held_orders";
  std::string held_order_id;
};
BOOST_DESCRIBE_STRUCT(held_orders_Key, (), (held_order_id))

// The named entry points a generated table has, over the records above.
Result<ColumnValues> encode_held_orders_changes(held_orders_Changes c) { return encode_pairs(std::move(c)); }
// The record taken and the record answered differ, and the answered type cannot be deduced from
// the arguments, so these wrappers name held_orders_Row explicitly.
Result<held_orders_Row> insert_held_orders_row(CrudContext& ctx, held_orders_Changes c) {
  return insert_record<held_orders_Row>(ctx, std::move(c));
}
Result<std::optional<held_orders_Row>> get_held_orders_row(CrudContext& ctx, held_orders_Key k) {
  return get_record<held_orders_Row>(ctx, std::move(k));
}
Result<std::optional<held_orders_Row>> update_held_orders_row(CrudContext& ctx, held_orders_Key k, held_orders_Patch p) {
  return update_record<held_orders_Row>(ctx, std::move(k), std::move(p));
}
// Answers the number of rows written rather than the rows, so no row type is named here.
Result<std::uint64_t> update_held_orders_rows(CrudContext& ctx, const FilterNode& filter, held_orders_Patch p) {
  return update_records(ctx, filter, std::move(p));
}
Result<std::vector<held_orders_Row>> query_held_orders_rows(CrudContext& ctx, const RowQuery& query) {
  return query_records<held_orders_Row>(ctx, query);
}

// Decimals travel as text and are checked when the record is encoded. The item's own id is not a
// member, since the table assigns it on insert.
struct open_order_items_Changes {
  static constexpr std::string_view table_name = "open_order_items";
  std::string location_name, open_order_id;
  Tristate<std::int64_t> item_id;
  std::string name, price, quantity, tax_rate;
};
BOOST_DESCRIBE_STRUCT(open_order_items_Changes, (), (location_name, open_order_id, item_id, name, price, quantity, tax_rate))

using Routines = testing::RoutinesTest;

// Follows one row through insert, a patch that changes nothing, a set, a clear and a listing. The
// steps build on each other: the later expectations need the row and the values that the earlier
// ones left.
TEST_F(Routines, InsertGetUpdateThroughTheCodecs) {
  auto ctx = db.context();
  // The initializers are positional. client_id gets an empty optional, which means an explicit
  // NULL, while the three trailing empty braces mean absent; that is why four pairs are encoded
  // out of seven members.
  held_orders_Changes c{"h1", "Centro", std::optional<std::int64_t>{}, json::parse(R"({"b":1,"a":[true,null]})"), {}, {}, {}};
  EXPECT_EQ(encode_held_orders_changes(c)->size(), 4u);  // 0, 3, 4 (null) and 5
  auto row = insert_held_orders_row(ctx, c);
  ASSERT_TRUE(row.ok()) << row.error();
  // The record did not carry tax_id, so this value can only come from the context; created_at
  // below is likewise filled in without being given.
  EXPECT_EQ(row->tax_id, "T1");
  EXPECT_FALSE(row->client_id);
  EXPECT_FALSE(row->created_at.empty());
  auto stored = query_all(db.db, "SELECT draft FROM held_orders", {});
  // The draft was given with "b" before "a" and is stored with its keys sorted, so equal JSON
  // values have equal text. The next step relies on that.
  EXPECT_EQ(std::get<std::string>((*stored)[0][0]), R"({"a":[true,null],"b":1})");

  // A patch equal to the stored row writes nothing.
  auto before = changes();
  // Names the location and the draft with the values already stored, and leaves both three-state
  // fields absent.
  auto same = update_held_orders_row(ctx, {"h1"}, {std::string("Centro"), {}, json::parse(R"({"a":[true,null],"b":1})"), {}});
  ASSERT_TRUE(same.ok() && same->has_value());
  EXPECT_EQ(changes(), before);

  // Null for a three-state field writes NULL; absent leaves the column.
  auto set = update_held_orders_row(ctx, {"h1"}, {{}, std::optional<std::int64_t>{42}, {}, std::optional<std::string>{"oo-1"}});
  ASSERT_TRUE(set.ok() && set->has_value());
  EXPECT_EQ((*set)->client_id, 42);
  // Only client_id is present here, as NULL. The expectations after it show both halves of the
  // rule: client_id becomes empty, and taken_open_order_id keeps the "oo-1" of the previous patch.
  auto cleared = update_held_orders_row(ctx, {"h1"}, {{}, std::optional<std::int64_t>{}, {}, {}});
  ASSERT_TRUE(cleared.ok() && cleared->has_value());
  EXPECT_FALSE((*cleared)->client_id);
  EXPECT_EQ((*cleared)->taken_open_order_id, "oo-1");

  // A key without a row is a successful result holding an empty optional, for the read and for the
  // update alike, and not an error.
  EXPECT_FALSE(get_held_orders_row(ctx, {"missing"})->has_value());
  EXPECT_FALSE(update_held_orders_row(ctx, {"missing"}, {std::string("X"), {}, {}, {}})->has_value());
  RowQuery all;
  EXPECT_EQ(query_held_orders_rows(ctx, all)->size(), 1u);
}

// The row is written with raw SQL for tenant T2, while the context belongs to T1. Reads, updates
// by key, updates by filter and deletes are each tried against it.
TEST_F(Routines, OtherTenantsRowsAreInvisible) {
  exec(db.db, "INSERT INTO held_orders (held_order_id,tax_id,store_type,location_name,draft) VALUES "
              "('theirs','T2','laundry','Centro','{}')");
  auto ctx = db.context();
  EXPECT_FALSE(get_held_orders_row(ctx, {"theirs"})->has_value());
  EXPECT_FALSE(update_held_orders_row(ctx, {"theirs"}, {std::string("Norte"), {}, {}, {}})->has_value());
  // An And without children puts no condition on the rows, so the count of 0 shows that the tenant
  // scope is applied apart from the caller's filter.
  EXPECT_EQ(*update_held_orders_rows(ctx, filter::all(), {std::string("Norte"), {}, {}, {}}), 0u);
  EXPECT_EQ(*delete_row(ctx, db.table("held_orders"), {{0, SqlValue{std::string("theirs")}}}), 0u);
  // Looks at the table without a context, since a scoped read could not tell an untouched row from
  // a changed one.
  EXPECT_EQ(query_all(db.db, "SELECT location_name FROM held_orders", {})->at(0)[0], SqlValue{std::string("Centro")});
}

// A row read again by key while no row changed comes from the memo; any
// change on the connection (raw, through the engine, through another
// context, a rolled-back savepoint) makes the next read go to the table.
TEST_F(Routines, RowsReadAgainByKeySeeEveryChange) {
  // An empty client_after fits two outcomes, and present_after tells them apart: after the raw
  // delete there is no row, while after the rolled-back savepoint there is a row whose client is
  // NULL.
  struct Case {
    std::string name;
    std::function<void(CrudContext& other)> change;
    std::optional<std::int64_t> client_after;  // none: the row is gone
    bool present_after = true;
  };
  const std::vector<Case> cases = {
      {"raw update", [&](CrudContext&) { exec(db.db, "UPDATE held_orders SET client_id = 7"); }, 7},
      {"raw delete", [&](CrudContext&) { exec(db.db, "DELETE FROM held_orders"); }, std::nullopt, false},
      {"other context",
       [&](CrudContext& other) {
         // ASSERT_TRUE returns from this lambda only, so after a failure here the loop body still
         // goes on to its own checks.
         ASSERT_TRUE(update_held_orders_row(other, {"h1"}, {{}, std::optional<std::int64_t>{9}, {}, {}}).ok());
       },
       9},
      {"savepoint rolled back",
       [&](CrudContext&) {
         // The table ends with the content it had before, so the read has to answer a NULL client
         // and not the 5 that existed inside the savepoint.
         exec(db.db, "SAVEPOINT s; UPDATE held_orders SET client_id = 5; ROLLBACK TO s; RELEASE s;");
       },
       std::nullopt},
      {"nothing changed", [&](CrudContext&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(db.db, "DELETE FROM held_orders");
    auto ctx = db.context();
    auto other = db.context();
    ASSERT_TRUE(insert_held_orders_row(ctx, {"h1", "Centro", {}, json::parse("{}"), {}, {}, {}}).ok());
    // Reads h2 before it exists, so that a remembered absence would show up as a failure once the
    // row is inserted at the end of the case.
    EXPECT_FALSE(get_held_orders_row(ctx, {"h2"})->has_value());
    auto first = get_held_orders_row(ctx, {"h1"});
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_FALSE((*first)->client_id);
    // The repeated read is the one that may be answered without the table, which puts the context
    // in the state that the change then has to undo.
    auto again = get_held_orders_row(ctx, {"h1"});
    ASSERT_TRUE(again.ok() && again->has_value());
    c.change(other);
    auto after = get_held_orders_row(ctx, {"h1"});
    ASSERT_TRUE(after.ok());
    // Asserted, not just expected, because the next step dereferences the row.
    ASSERT_EQ(after->has_value(), c.present_after);
    if (c.present_after) {
      EXPECT_EQ((*after)->client_id, c.client_after);
    }
    // A row absent when first read is found once it is written.
    exec(db.db, "INSERT INTO held_orders (held_order_id,tax_id,store_type,location_name,draft) VALUES "
                "('h2','T1','laundry','Centro','{}')");
    EXPECT_TRUE(get_held_orders_row(ctx, {"h2"})->has_value());
  }
}

// The fixture's database on a connection that counts the statements it
// starts (the fixture closes nothing after it), and contexts of tenant T1
// over it with the change hooks on or off.
struct CountedConnection {
  // std::exchange nulls the caller's pointer, which leaves conn as the only owner of the handle.
  // From here on a test must use conn.raw(), since the fixture's db.db is null.
  explicit CountedConnection(sqlite3*& taken) : conn(std::exchange(taken, nullptr)) {
    db::testing::count_statements(conn.raw(), &statements);
  }
  // The statement counter was given the address of the member statements, so the object has to
  // stay where it was built. Deleting the copy operations also keeps the compiler from declaring
  // moves.
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;

  // With `hooks` the change hooks stay on until end_hooks().
  Result<CrudContext> context(const SchemaRegistry& registry, bool hooks) {
    // Without hooks nothing is installed and collector stays empty; the context is opened the same
    // way in both cases, with whatever collector the connection reports.
    if (hooks) {
      auto installed = db::install_change_hooks(conn);
      if (!installed) return std::move(installed).error();
      collector = *installed;
    }
    return open_crud_context(conn.raw(), TerminalContext{"T1", "laundry", "Centro", "term-1"}, registry, nullptr,
                             conn.change_collector());
  }
  Result<void> end_hooks() {
    // Drops this struct's share first, so that it does not keep the collector alive after the
    // hooks are gone. The tests also call this for cases without hooks and expect it to succeed.
    collector.reset();
    return db::remove_change_hooks(conn);
  }

  db::Connection conn;
  int statements = 0;
  std::shared_ptr<db::ChangeCollector> collector;
};

// Under the write connection's change hooks a row read by key, and a short
// listing of one table, are kept while no row of their own table changes:
// changes to other tables run no statement again. Without the hooks any
// change does (and listings are not kept); so does a change to a related
// table a listing's filter reads, and a long listing is never kept.
TEST_F(Routines, UnderChangeHooksKeptReadsOutliveChangesToOtherTablesOnly) {
  // Each case reads once to fill what is kept, makes one change, then reads again and counts the
  // statements. A count of 0 means the kept answer was used and 1 means the table was read; the
  // client value shows that the answer is not stale.
  enum class Read { ByKey, Listing, RelatedListing, LongListing };
  struct Case {
    std::string name;
    Read read;
    bool hooks;
    std::function<void(sqlite3* raw, CrudContext& ctx)> change;
    int statements_after;  // run by the read after the change
    std::int64_t client_after;
  };
  // schema_version is read by none of the cases, so a change to it stands for a change elsewhere.
  auto elsewhere = [](sqlite3* raw, CrudContext&) { exec(raw, "INSERT INTO schema_version (id, version) VALUES (1, 1)"); };
  auto raw_update = [](sqlite3* raw, CrudContext&) { exec(raw, "UPDATE held_orders SET client_id = 7"); };
  const std::vector<Case> cases = {
      {"by key, another table", Read::ByKey, true, elsewhere, 0, 1},
      {"by key, another table, without the hooks", Read::ByKey, false, elsewhere, 1, 1},
      {"by key, its own table, the change not noted", Read::ByKey, true,
       [](sqlite3* raw, CrudContext& ctx) {
         // Makes the collector fail to note the next change, which is the update below. The read
         // must still find client 7, so a failed note may not pass for "nothing changed".
         ctx.changes->fail_note_in = 1;
         exec(raw, "UPDATE held_orders SET client_id = 7");
       },
       1, 7},
      {"by key, another table, that change not noted", Read::ByKey, true,
       [&](sqlite3* raw, CrudContext& ctx) {
         // Here the change that could not be noted is to another table, and the read still runs a
         // statement: without the note it cannot be told from a change to held_orders.
         ctx.changes->fail_note_in = 1;
         elsewhere(raw, ctx);
       },
       1, 1},
      {"by key, its own table, raw", Read::ByKey, true, raw_update, 1, 7},
      {"by key, its own table, through the engine", Read::ByKey, true,
       [](sqlite3*, CrudContext& ctx) {
         ASSERT_TRUE(update_held_orders_row(ctx, {"h1"}, {{}, std::optional<std::int64_t>{9}, {}, {}}).ok());
       },
       1, 9},
      {"listing, another table", Read::Listing, true, elsewhere, 0, 1},
      {"listing, another table, without the hooks", Read::Listing, false, elsewhere, 1, 1},
      {"listing, its own table", Read::Listing, true, raw_update, 1, 7},
      {"listing through a related table, that table", Read::RelatedListing, true,
       [](sqlite3* raw, CrudContext&) { exec(raw, "UPDATE clients SET name = 'B'"); }, 1, 1},
      {"listing longer than kept, another table", Read::LongListing, true, elsewhere, 1, 1},
  };
  // Takes over the fixture's connection for all cases; db is used afterwards only for its tables
  // and its registry.
  CountedConnection counted(db.db);
  auto& conn = counted.conn;
  auto& statements = counted.statements;
  // The client of h1 as the read finds it.
  auto read = [&](CrudContext& ctx, Read kind) -> std::optional<std::int64_t> {
    // A failed read, a missing row and a NULL client all give an empty optional. That is enough
    // here, because each case expects a number and so fails on any of the three.
    if (kind == Read::ByKey) {
      auto row = get_held_orders_row(ctx, {"h1"});
      if (!row.ok() || !row->has_value()) return std::nullopt;
      return (*row)->client_id;
    }
    RowQuery query;
    // Pairs position 4 of held_orders, client_id, with position 0 of clients and puts no further
    // condition on the client. Renaming the client leaves the listing's result the same, yet the
    // listing must be read again, since its filter depends on that table.
    if (kind == Read::RelatedListing) query.filter = filter::related(db.table("clients"), {{4, 0}}, filter::all());
    auto rows = query_held_orders_rows(ctx, query);
    if (!rows.ok()) return std::nullopt;
    for (const auto& r : *rows) {
      if (r.held_order_id == "h1") return r.client_id;
    }
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before the case's hooks are installed, so this clean-up is not among the changes noted
    // for it. Client 1 has to exist for h1 to match the related filter.
    exec(conn.raw(), "DELETE FROM held_orders; DELETE FROM schema_version; DELETE FROM clients;"
                     "INSERT INTO clients (client_id, tax_id, store_type, name) VALUES (1, 'T1', 'laundry', 'A');");
    auto ctx = counted.context(db.registry, c.hooks);
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(insert_held_orders_row(*ctx, {"h1", "Centro", std::optional<std::int64_t>{1}, json::parse("{}"), {}, {}, {}}).ok());
    // Adds h2 up to h(kKeptListingRows + 1). Together with h1 that is one row more than the limit,
    // the shortest listing that must not be kept. The other kinds of read skip the loop at once.
    for (std::size_t i = 2; c.read == Read::LongListing && i <= kKeptListingRows + 1; ++i) {
      ASSERT_TRUE(insert_held_orders_row(*ctx, {"h" + std::to_string(i), "Centro", {}, json::parse("{}"), {}, {}, {}}).ok());
    }
    EXPECT_EQ(read(*ctx, c.read), 1);
    c.change(conn.raw(), *ctx);
    // Set to zero after the change, so that only the second read is counted and not the statements
    // of the change itself.
    statements = 0;
    EXPECT_EQ(read(*ctx, c.read), c.client_after);
    EXPECT_EQ(statements, c.statements_after);
    // The next case may run without hooks, so they have to come off before it starts.
    ASSERT_TRUE(counted.end_hooks().ok());
  }
}

// The parent table of orders in the test below: an order names a location of its tenant, and the
// insert has to establish that this location exists.
struct store_locations_Row {
  static constexpr std::string_view table_name = "store_locations";
  std::string tax_id, store_type, location_name;
};
BOOST_DESCRIBE_STRUCT(store_locations_Row, (), (tax_id, store_type, location_name))
struct store_locations_Key {
  // location_name alone is enough, as tax_id and store_type are filled in from the context.
  static constexpr std::string_view table_name = "store_locations";
  std::string location_name;
};
BOOST_DESCRIBE_STRUCT(store_locations_Key, (), (location_name))
struct orders_Row {
  // Read by key in one case below, where the location this row names counts as seen without
  // store_locations being read.
  static constexpr std::string_view table_name = "orders";
  std::string tax_id, store_type, location_name;
  std::int64_t order_id = 0;
  std::optional<std::int64_t> order_group_id, client_id;
  Cents total;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(orders_Row, (), (tax_id, store_type, location_name, order_id, order_group_id, client_id, total,
                                       status))
struct orders_Key {
  // An order is identified within its location, so both members are needed beside the tenant
  // columns from the context.
  static constexpr std::string_view table_name = "orders";
  std::string location_name;
  std::int64_t order_id = 0;
};
BOOST_DESCRIBE_STRUCT(orders_Key, (), (location_name, order_id))

// Under the change hooks a parent row the transaction has read (by key or in
// a kept listing), found for an earlier insert or seen named by a row it
// read by key is not probed again while no row of its table changed; a
// change to it, or no hooks, probes again, and a parent deleted since is
// refused.
TEST_F(Routines, UnderChangeHooksAParentReadInTheTransactionIsNotProbedAgain) {
  // The ways in which a transaction can have learned that the parent exists before the insert
  // being measured.
  enum class Known { Listing, ByKey, EarlierInsert, NamedByARowReadByKey };
  struct Case {
    std::string name;
    Known known;
    bool hooks;
    std::string change;  // raw SQL run before the insert
    // With a known parent the insert is the only statement, 1. When the parent has to be probed
    // first the count is 2. In the "deleted since" case the 1 is the probe, which finds no parent,
    // and the order is refused.
    int statements;      // run by the insert
    bool inserted = true;
  };
  const std::vector<Case> cases = {
      {"read in a listing", Known::Listing, true, "", 1},
      {"read by key", Known::ByKey, true, "", 1},
      {"found for an earlier insert", Known::EarlierInsert, true, "", 1},
      {"named by a row read by key", Known::NamedByARowReadByKey, true, "", 1},
      {"another table changed since", Known::Listing, true, "INSERT INTO schema_version (id, version) VALUES (1, 1)", 1},
      {"its table changed since", Known::Listing, true,
       "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('T1', 'laundry', 'Norte')", 2},
      {"deleted since", Known::ByKey, true, "DELETE FROM store_locations", 1, false},
      {"without the hooks", Known::Listing, false, "", 2},
  };
  CountedConnection counted(db.db);
  auto& conn = counted.conn;
  auto& statements = counted.statements;
  const SchemaTable& orders = db.table("orders");
  // Each insert takes the next number, a refused one too, so no insert can fail on a duplicate
  // key. The counter stays well below the 100 used for the order written with raw SQL.
  std::int64_t next_order = 1;
  auto insert_order = [&](CrudContext& ctx) {
    // Positions 2 and 3 are location_name and order_id. Tenant columns are not passed, and the
    // location is the parent reference that the insert has to check.
    return insert_row(ctx, orders,
                      {{2, SqlValue{std::string("Centro")}}, {3, SqlValue{next_order++}}, {6, SqlValue{std::int64_t{0}}}});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Orders are deleted before the locations they name. The one location left is the parent that
    // the cases read, change or delete.
    exec(conn.raw(), "DELETE FROM orders; DELETE FROM store_locations; DELETE FROM schema_version;"
                     "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('T1', 'laundry', 'Centro')");
    auto ctx = counted.context(db.registry, c.hooks);
    ASSERT_TRUE(ctx.ok());
    if (c.known == Known::Listing) {
      ASSERT_EQ(query_records<store_locations_Row>(*ctx, RowQuery{})->size(), 1u);
    } else if (c.known == Known::ByKey) {
      ASSERT_TRUE((get_record<store_locations_Row>(*ctx, store_locations_Key{"Centro"}))->has_value());
    } else if (c.known == Known::NamedByARowReadByKey) {
      // Written with raw SQL so that the engine does not look for the parent at this point; what
      // it knows then comes only from the read by key that follows.
      exec(conn.raw(), "INSERT INTO orders (tax_id, store_type, location_name, order_id) VALUES "
                       "('T1', 'laundry', 'Centro', 100)");
      ASSERT_TRUE((get_record<orders_Row>(*ctx, orders_Key{"Centro", 100}))->has_value());
    } else {
      // The first insert has to probe for the location itself. The second one, counted below, may
      // rely on that result.
      ASSERT_TRUE(insert_order(*ctx).ok());
    }
    // Comes after the parent became known, so that the insert has to decide whether that knowledge
    // still holds.
    if (!c.change.empty()) exec(conn.raw(), c.change.c_str());
    statements = 0;
    auto inserted = insert_order(*ctx);
    EXPECT_EQ(inserted.ok(), c.inserted);
    // error() is read only when the insert did fail; an insert that wrongly succeeded has already
    // been reported by the expectation above.
    if (!c.inserted && !inserted.ok()) {
      EXPECT_EQ(inserted.error().code, errc::FORBIDDEN);
    }
    EXPECT_EQ(statements, c.statements);
    ASSERT_TRUE(counted.end_hooks().ok());
  }
}

// Under the change hooks a row just inserted is read back by key from what
// the insert answered; when a trigger wrote the row after the insert, or
// without the hooks, the read goes to the table and sees the trigger's write.
TEST_F(Routines, AnInsertedRowIsReadBackFromTheInsertsAnswer) {
  // Compares the first read after an insert in four settings. statements counts that read alone: 0
  // when it is answered from what the insert returned, 1 when it goes to the table.
  struct Case {
    std::string name;
    bool hooks;
    bool trigger;
    int statements;
    int fail_note_in = 0;  // the trigger's change is the second one
  };
  const std::vector<Case> cases = {{"hooks", true, false, 0},
                                   {"hooks, a trigger writes the row", true, true, 1},
                                   {"hooks, a trigger writes the row, its change not noted", true, true, 1, 2},
                                   {"without the hooks", false, false, 1}};
  CountedConnection counted(db.db);
  auto& conn = counted.conn;
  auto& statements = counted.statements;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger outlives the case that made it, so it is dropped here; IF EXISTS covers the
    // cases that follow one without a trigger.
    exec(conn.raw(), "DELETE FROM held_orders; DROP TRIGGER IF EXISTS taken;");
    if (c.trigger) {
      // Fires after the row is stored and changes it again, so the row in the table has a
      // taken_open_order_id that the insert was not given.
      exec(conn.raw(), "CREATE TRIGGER taken AFTER INSERT ON held_orders FOR EACH ROW BEGIN UPDATE held_orders SET "
                       "taken_open_order_id = 'oo-9' WHERE rowid = NEW.rowid; END");
    }
    auto ctx = counted.context(db.registry, c.hooks);
    ASSERT_TRUE(ctx.ok());
    // With 2 the insert itself is noted and the trigger's update is not. The read must go to the
    // table all the same.
    if (c.fail_note_in > 0) ctx->changes->fail_note_in = c.fail_note_in;
    auto inserted = insert_held_orders_row(*ctx, {"h1", "Centro", std::optional<std::int64_t>{3}, json::parse("{}"), {}, {}, {}});
    ASSERT_TRUE(inserted.ok());
    statements = 0;
    auto read = get_held_orders_row(*ctx, {"h1"});
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ(statements, c.statements);
    EXPECT_EQ((*read)->client_id, 3);
    EXPECT_EQ((*read)->created_at, inserted->created_at);
    // Seeing 'oo-9' proves that the read did not repeat the insert's values. Without the trigger
    // the column was never set and must be empty.
    EXPECT_EQ((*read)->taken_open_order_id, c.trigger ? std::optional<std::string>("oo-9") : std::nullopt);
    ASSERT_TRUE(counted.end_hooks().ok());
  }
}

// An update answers the row as stored after it: from the row kept by an
// earlier read or read by the update, with what a trigger wrote after the
// update (as the timestamp triggers do) read again.
TEST_F(Routines, AnUpdateAnswersTheRowAsStored) {
  // read_first decides whether the update starts from a row kept by an earlier read or has to read
  // it itself; trigger decides whether the row changes once more after the update.
  struct Case {
    std::string name;
    bool read_first;
    bool trigger;
  };
  const std::vector<Case> cases = {{"row read by the update, trigger", false, true},
                                   {"row kept from a read, trigger", true, true},
                                   {"row kept from a read, no trigger", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In SQLite, creating a trigger is transactional too, so rolling back to this savepoint
    // removes the case's trigger together with its rows.
    exec(db.db, "SAVEPOINT c; DELETE FROM held_orders");
    if (c.trigger) {
      // The trigger updates the table it watches. SQLite does not let a trigger fire itself again
      // unless recursive_triggers is turned on, so this ends after one round.
      exec(db.db, "CREATE TRIGGER stamp AFTER UPDATE ON held_orders FOR EACH ROW BEGIN UPDATE held_orders SET "
                  "updated_at = '2030-01-01 00:00:00' WHERE rowid = NEW.rowid; END");
    }
    auto ctx = db.context();
    ASSERT_TRUE(insert_held_orders_row(ctx, {"h1", "Centro", {}, json::parse("{}"), {}, {}, {}}).ok());
    // Replaces the insert's time with a fixed one. Where no trigger exists, this is the value the
    // update must answer, as its patch does not name updated_at.
    exec(db.db, "UPDATE held_orders SET updated_at = '2000-01-01 00:00:00'");
    if (c.read_first) {
      ASSERT_TRUE(get_held_orders_row(ctx, {"h1"})->has_value());
    }
    auto after = update_held_orders_row(ctx, {"h1"}, {{}, std::optional<std::int64_t>{5}, {}, {}});
    ASSERT_TRUE(after.ok() && after->has_value()) << (after.ok() ? "" : after.error().message);
    auto stored = query_all(db.db, "SELECT client_id, updated_at FROM held_orders", {});
    EXPECT_EQ((*after)->client_id, 5);
    // Compares with a raw read of the table, so the answer has to match what is stored and not
    // just the patch laid over an older row.
    EXPECT_EQ(SqlValue{(*after)->updated_at}, (*stored)[0][1]);
    EXPECT_EQ((*after)->updated_at, c.trigger ? "2030-01-01 00:00:00" : "2000-01-01 00:00:00");
    // A patch the kept row already holds writes nothing and answers that row.
    ASSERT_TRUE(get_held_orders_row(ctx, {"h1"})->has_value());
    auto before = changes();
    // client_id is 5 already, so no UPDATE runs and changes() stays the same; with no update the
    // trigger has nothing to fire on, and updated_at keeps its value.
    auto same = update_held_orders_row(ctx, {"h1"}, {{}, std::optional<std::int64_t>{5}, {}, {}});
    ASSERT_TRUE(same.ok() && same->has_value());
    EXPECT_EQ(changes(), before);
    EXPECT_EQ((*same)->updated_at, (*after)->updated_at);
    // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then closes it, so that
    // savepoints do not pile up over the cases.
    exec(db.db, "ROLLBACK TO c; RELEASE c");
  }
}

// Inserts values up to both ends of the accepted range and reads them back as canonical text. A
// tax rate given as "21" comes back as "21.00", so the comparison is with the canonical form and
// not with the input.
TEST_F(Routines, DecimalsAreBoundedSoTheyReadBackUnchanged) {
  auto ctx = db.context();
  auto& items = db.table("open_order_items");
  for (std::string q : {"2", "0.5", "-1.25", "9999999999999.99", "-9999999999999.99", "1234567890123.45", "0.005"}) {
    SCOPED_TRACE(q);
    auto row = insert_row(ctx, items, *encode_pairs(open_order_items_Changes{"Centro", "o1", {}, "n", "1.00", q, "21"}));
    ASSERT_TRUE(row.ok()) << row.error();
    auto back = decode_row_as_json(items, *row);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->at("quantity").as_string(), *canonical_decimal_text(q));
    EXPECT_EQ(back->at("tax_rate").as_string(), "21.00");
  }
  // One step past the largest value accepted above, 9999999999999.99. It is refused while
  // encoding, before any statement runs.
  auto too_big = encode_pairs(open_order_items_Changes{"Centro", "o1", {}, "n", "1", "10000000000000", "21"});
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().message, "decimal is out of range");
}

// The id comes first, matching position 0 of a raw row, where a test below picks it up. Decimal
// columns are strings here, as in the changes record.
struct open_order_items_Row {
  static constexpr std::string_view table_name = "open_order_items";
  std::int64_t open_order_item_id = 0;
  std::string tax_id, store_type, location_name, open_order_id;
  std::optional<std::int64_t> item_id;
  std::string name, price, quantity, tax_rate;
  std::optional<std::string> notes;
  std::string line_discount_percentage;
};
BOOST_DESCRIBE_STRUCT(open_order_items_Row, (), (open_order_item_id, tax_id, store_type, location_name, open_order_id,
                                                  item_id, name, price, quantity, tax_rate, notes,
                                                  line_discount_percentage))
struct open_order_items_Key {
  static constexpr std::string_view table_name = "open_order_items";
  std::int64_t open_order_item_id = 0;
};
BOOST_DESCRIBE_STRUCT(open_order_items_Key, (), (open_order_item_id))
struct open_order_items_Patch {
  // One decimal member is enough: a value out of range makes the patch impossible to encode, which
  // the next test needs.
  static constexpr std::string_view table_name = "open_order_items";
  std::optional<std::string> quantity;
};
BOOST_DESCRIBE_STRUCT(open_order_items_Patch, (), (quantity))

// The row is looked for before the patch is encoded: a key without a row
// answers none even for a patch that cannot be encoded.
TEST_F(Routines, AnUpdateLooksForTheRowBeforeEncodingThePatch) {
  // Pairs a patch that can or cannot be encoded with a row that does or does not exist, with and
  // without an earlier read. The outcome shows which of the two checks came first.
  struct Case {
    std::string name;
    bool row_exists;
    bool read_first;
    std::string quantity;
    std::string outcome;  // "none", "row" or the error message
  };
  const std::vector<Case> cases = {
      {"no row, patch out of range", false, false, "10000000000000", "none"},
      {"no row kept from a read, patch out of range", false, true, "10000000000000", "none"},
      {"row, patch out of range", true, false, "10000000000000", "decimal is out of range"},
      {"row kept from a read, patch out of range", true, true, "10000000000000", "decimal is out of range"},
      {"row, patch in range", true, false, "3", "row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(db.db, "SAVEPOINT c; DELETE FROM open_order_items");
    auto ctx = db.context();
    // The table has just been emptied, so 99 names no row unless an insert below replaces it.
    std::int64_t id = 99;
    if (c.row_exists) {
      auto row = insert_row(ctx, db.table("open_order_items"),
                            *encode_pairs(open_order_items_Changes{"Centro", "o1", {}, "n", "1.00", "1", "21"}));
      ASSERT_TRUE(row.ok()) << row.error();
      id = std::get<std::int64_t>((*row)[0]);
    }
    if (c.read_first) {
      // Only success is asserted, since in one case there is no row to find. That case makes the
      // update start from an absence already read.
      ASSERT_TRUE(get_record<open_order_items_Row>(ctx, open_order_items_Key{id}).ok());
    }
    // Building the patch checks nothing; the quantity is still plain text and is judged only when
    // the update encodes it.
    auto after = update_record<open_order_items_Row>(ctx, open_order_items_Key{id}, open_order_items_Patch{c.quantity});
    if (c.outcome == "none" || c.outcome == "row") {
      ASSERT_TRUE(after.ok()) << after.error().message;
      EXPECT_EQ(after->has_value(), c.outcome == "row");
      if (after->has_value()) {
        EXPECT_EQ((*after)->quantity, *canonical_decimal_text("3"));
      }
    } else {
      ASSERT_FALSE(after.ok());
      EXPECT_EQ(after.error().message, c.outcome);
      // A value out of range is reported as the caller's mistake, with status 400.
      EXPECT_EQ(after.error().code.status, 400);
    }
    exec(db.db, "ROLLBACK TO c; RELEASE c");
  }
}

// The members differ in type, so a value taken from the wrong position cannot pass for the right
// one.
struct swapped_Row {
  static constexpr std::string_view table_name = "swapped";
  std::string a;
  std::int64_t b;
};
BOOST_DESCRIBE_STRUCT(swapped_Row, (), (a, b))

SchemaRegistry registry_of_swapped(std::vector<std::string> columns) {
  SchemaTable table;
  table.name = "swapped";
  // A table without scope has no tenant columns to fill in, so the record's two members account
  // for its whole row.
  table.scope.kind = TableScope::Kind::None;
  for (auto& name : columns) {
    // Has to be worked out before name is moved into the column below.
    bool text = name == "a";
    table.columns.push_back(SchemaColumn{text ? "VARCHAR" : "INTEGER", std::move(name),
                                         text ? ColumnKind::Text : ColumnKind::Integer, false});
  }
  return make_registry({std::move(table)});
}

// Member positions are resolved once per record type, and again for a registry
// installed later, also after a failed resolution.
TEST(RecordColumns, FollowTheInstalledRegistry) {
  // The registries are installed by pointer, so they have to stay alive while installed. They
  // differ only in column order and in lacking b.
  const SchemaRegistry first = registry_of_swapped({"a", "b"});
  const SchemaRegistry second = registry_of_swapped({"b", "a"});
  const SchemaRegistry lacking = registry_of_swapped({"a"});
  const SqlValue x{std::string("x")}, five{std::int64_t{5}};
  struct Case {
    const SchemaRegistry* registry;
    SqlRow stored;
    bool fits;
  };
  // The order of the cases matters. The repeated first registry covers a reused resolution, the
  // second needs a new one, the lacking one fails, and the last two show that neither that failure
  // nor an earlier layout sticks.
  const Case cases[] = {{&first, {x, five}, true}, {&first, {x, five}, true}, {&second, {five, x}, true},
                        {&lacking, {x}, false},    {&second, {five, x}, true}, {&first, {x, five}, true}};
  for (const auto& c : cases) {
    install_shop_schema_registry(c.registry);
    auto decoded = decode_row<swapped_Row>(c.stored);
    auto encoded = encode_row(swapped_Row{"x", 5});
    auto pairs = encode_pairs(swapped_Row{"x", 5});
    // Uninstalled before anything is asserted, because a failed ASSERT leaves the test and would
    // otherwise keep a pointer to a local registry installed.
    install_shop_schema_registry(nullptr);
    if (!c.fits) {
      ASSERT_FALSE(decoded.ok());
      // The message names table and member, here swapped.b, the one the lacking registry has no
      // column for.
      EXPECT_NE(app_error_display(decoded.error()).find("record field swapped.b does not fit the table"),
                std::string::npos);
      EXPECT_FALSE(encoded.ok());
      EXPECT_FALSE(pairs.ok());
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->a, "x");
    EXPECT_EQ(decoded->b, 5);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    // Encoding follows the table's column order and not the order of the members: under the second
    // registry the row is 5, then "x".
    EXPECT_EQ(*encoded, c.stored);
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    EXPECT_EQ(pairs->size(), 2u);
    // Pairs are in column order too, so under the second registry the first pair holds 5, although
    // a is the first member.
    EXPECT_EQ(pairs->front().value, c.stored.front());
  }
}

}  // namespace
}  // namespace velmora::crud

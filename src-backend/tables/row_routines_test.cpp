// Reads and writes through the generic row routines (the declared-record
// codecs over them: record_routines_test.cpp).

#include <array>

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"

#include "tables/column_value.hpp"
#include "tables/crud_test_support.hpp"
#include "tables/row_routines.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {
namespace {

using testing::exec;
using testing::ShopDb;

// Counts the parent-existence probes run on `db` into `*probed`.
void count_existence_probes(sqlite3* db, int* probed) {
  // A connection holds one trace callback, so this replaces any earlier one. It fires when a
  // statement starts running, so a prepared statement that is reused counts once per run. SQLite
  // keeps the pointer to the counter, so a test has to take the trace off before its local counter
  // goes out of scope.
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* count, void* stmt, void*) {
        // Searching backwards from position 0 can match only at the start of the text, so this is
        // a prefix test. The counts below therefore depend on the probe's SQL beginning with
        // exactly these words.
        if (std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).rfind("SELECT EXISTS", 0) == 0)
          ++*static_cast<int*>(count);
        return 0;
      },
      probed);
}

using Routines = testing::RoutinesTest;

// Two locations under two tenants; groups 1 and 3 are T1's, group 2 is T2's.
void seed_attribute_groups(sqlite3* db) {
  // The ids are written out so that tests can name a group by number: 1 and 3 are accepted under
  // T1, 2 is refused.
  exec(db, R"(
    INSERT INTO store_locations VALUES ('T1','laundry','Centro'),('T2','laundry','Centro');
    INSERT INTO attribute_groups (attribute_group_id,tax_id,store_type,location_name,name) VALUES
      (1,'T1','laundry','Centro','mine'),(3,'T1','laundry','Centro','also mine'),(2,'T2','laundry','Centro','theirs');
  )");
}

// Each refused write names a parent that is missing or belongs to T2, while the context acts for
// T1. The error is the same in both situations, so an answer does not reveal whether the other
// tenant's row exists.
TEST_F(Routines, ReferencesOutsideTheTenantAreForbidden) {
  exec(db.db, R"(
    INSERT INTO store_locations VALUES ('T1','laundry','Centro'),('T2','laundry','Centro');
    INSERT INTO attribute_groups (attribute_group_id,tax_id,store_type,location_name,name) VALUES
      (1,'T1','laundry','Centro','mine'),(2,'T2','laundry','Centro','theirs');
    INSERT INTO printers VALUES ('p1','T1','laundry','Centro','mine'),('p2','T2','laundry','Centro','theirs');
    INSERT INTO clients (client_id,tax_id,store_type,name) VALUES (1,'T1','laundry','Ana'),(2,'T2','laundry','Eva');
    INSERT INTO attribute_options (tax_id,store_type,location_name,attribute_group_id,option_value) VALUES
      ('T1','laundry','Centro',1,'a');
  )");
  auto ctx = db.context();
  auto& options = db.table("attribute_options");
  auto group = column_index(options, "attribute_group_id");
  // The scope columns tax_id and store_type are left out here; the insert fills them from the
  // context.
  auto insert_option = [&](std::int64_t g) {
    return insert_row(ctx, options, {{column_index(options, "location_name"), SqlValue{std::string("Centro")}},
                                     {group, SqlValue{g}},
                                     {column_index(options, "option_value"), SqlValue{std::string("x")}}});
  };
  // The write is held as a callable so that nothing runs until the loop, after the change counter
  // has been read. Answering a bare AppError lets inserts and updates, whose results carry
  // different values, share one list.
  struct Case {
    std::string name;
    std::function<AppError()> run;
    std::string message;
  };
  // An accepted write becomes a default AppError, so a case that passes by mistake shows up as a
  // failed comparison instead of a call to error() on a good result.
  auto expect_error = [](auto result) { return result.ok() ? AppError{} : result.error(); };
  std::vector<Case> cases = {
      {"insert with an unscoped reference", [&] { return expect_error(insert_option(2)); },
       "attribute_groups reference is outside the current scope"},
      {"insert with a reference to a missing row", [&] { return expect_error(insert_option(99)); },
       "attribute_groups reference is outside the current scope"},
      {"insert under a parent of another tenant",
       [&] {
         // Column 0 of printer_settings names the printer. Printer p2 exists, but under T2; the
         // same insert with p1 passes further down.
         return expect_error(insert_row(ctx, db.table("printer_settings"), {{0, SqlValue{std::string("p2")}}}));
       },
       "printers reference is outside the current scope"},
      {"insert with a scoped reference to another tenant's row",
       [&] {
         // Client 2 exists only under T2, while the order is written under T1.
         auto& orders = db.table("orders");
         return expect_error(insert_row(ctx, orders, {{column_index(orders, "location_name"), SqlValue{std::string("Centro")}},
                                                      {column_index(orders, "order_id"), SqlValue{std::int64_t{1}}},
                                                      {column_index(orders, "client_id"), SqlValue{std::int64_t{2}}}}));
       },
       "clients reference is outside the current scope"},
      {"update by key moving a reference",
       [&] { return expect_error(update_row(ctx, options, {{0, SqlValue{std::int64_t{1}}}}, {{group, SqlValue{std::int64_t{2}}}})); },
       "attribute_groups reference is outside the current scope"},
      {"update by filter moving a reference",
       [&] { return expect_error(update_rows(ctx, options, filter::all(), {{group, SqlValue{std::int64_t{2}}}})); },
       "attribute_groups reference is outside the current scope"},
  };
  // Read after the seeding, so only writes made by the cases could move it.
  auto before = changes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppError e = c.run();
    EXPECT_EQ(e.code.code, "FORBIDDEN");
    EXPECT_EQ(e.code.status, 403);
    EXPECT_EQ(e.message, c.message);
  }
  // Six refusals leave the counter where it was, so the two updates are refused before a row
  // changes, just like the inserts.
  EXPECT_EQ(changes(), before);
  // Inside the tenant the same writes pass, and a null reference is not probed.
  EXPECT_TRUE(insert_option(1).ok());
  EXPECT_TRUE(insert_row(ctx, db.table("printer_settings"), {{0, SqlValue{std::string("p1")}}}).ok());
  auto& orders = db.table("orders");
  EXPECT_TRUE(insert_row(ctx, orders, {{column_index(orders, "location_name"), SqlValue{std::string("Centro")}},
                                       {column_index(orders, "order_id"), SqlValue{std::int64_t{1}}},
                                       {column_index(orders, "client_id"), SqlValue{}}})
                  .ok());
}

// A batch probes each parent once; a parent it has not found yet is still
// probed, so a row under another tenant's parent is refused mid-batch.
TEST_F(Routines, BatchOfInsertsProbesEachParentOnce) {
  seed_attribute_groups(db.db);
  auto ctx = db.context();
  auto& options = db.table("attribute_options");
  // The caller passes the checks in by reference, so all inserts of the batch share one memory of
  // the parents already found.
  auto insert_option = [&](std::int64_t g, const std::string& value, ReferenceChecks& checked) {
    return insert_row(ctx, options,
                      {{column_index(options, "location_name"), SqlValue{std::string("Centro")}},
                       {column_index(options, "attribute_group_id"), SqlValue{g}},
                       {column_index(options, "option_value"), SqlValue{value}}},
                      &checked);
  };
  int probed = 0;
  count_existence_probes(db.db, &probed);
  ReferenceChecks checked;
  // The first row probes group 1 and the next two reuse that answer, which gives one probe for
  // three inserts.
  for (const char* value : {"a", "b", "c"}) EXPECT_TRUE(insert_option(1, value, checked).ok()) << value;
  EXPECT_EQ(probed, 1);
  // Group 3 also belongs to T1 but has not been seen yet, so it costs a second probe and is then
  // accepted.
  EXPECT_TRUE(insert_option(3, "d", checked).ok());
  EXPECT_EQ(probed, 2);
  // Four accepted rows do not make the batch trusted as a whole: group 2 is new to the checks,
  // gets looked up and is refused.
  auto refused = insert_option(2, "e", checked);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "attribute_groups reference is outside the current scope");
  auto missing = insert_option(99, "f", checked);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "FORBIDDEN");
  // An event mask of 0 with a null callback removes the trace, so SQLite no longer holds the
  // pointer to the local counter.
  sqlite3_trace_v2(db.db, 0, nullptr, nullptr);
  // Rows a, b, c and d are stored, and the refused e and f left nothing, hence 4.
  EXPECT_EQ(query_all(db.db, "SELECT COUNT(*) FROM attribute_options", {})->at(0)[0], SqlValue{std::int64_t{4}});
}

// A parent row the caller vouches for is not probed while the reference
// names exactly its values; other parents still are. One inserter runs its
// rows through one statement and stays usable after a refused row.
TEST_F(Routines, VouchedParentsAndOneInserterForManyRows) {
  seed_attribute_groups(db.db);
  auto ctx = db.context();
  auto& groups = db.table("attribute_groups");
  auto& options = db.table("attribute_options");
  // The row is read before the trace is installed, so this lookup cannot add to the count.
  auto group = get_row_by_key(ctx, groups, {{column_index(groups, "attribute_group_id"), SqlValue{std::int64_t{1}}}});
  // Two things are checked: the read itself succeeded, and it found a row. Only then may the row
  // be dereferenced twice below.
  ASSERT_TRUE(group.ok() && group->has_value());
  int probed = 0;
  count_existence_probes(db.db, &probed);
  ReferenceChecks checked;
  checked.vouch_row(groups, **group);
  // The inserter receives the checks by pointer, so they are declared before it and outlive it.
  RowInserter inserter(ctx, options, &checked);
  auto insert_option = [&](std::int64_t g, const std::string& value) {
    return inserter.insert({{column_index(options, "location_name"), SqlValue{std::string("Centro")}},
                            {column_index(options, "attribute_group_id"), SqlValue{g}},
                            {column_index(options, "option_value"), SqlValue{value}}});
  };
  for (const char* value : {"a", "b"}) {
    auto row = insert_option(1, value);
    ASSERT_TRUE(row.ok()) << row.error();
    // The answer is the whole stored row and not an echo of the input: it also carries tax_id,
    // which the caller never gave.
    EXPECT_EQ((*row)[column_index(options, "option_value")], SqlValue{std::string(value)});
    EXPECT_EQ((*row)[column_index(options, "tax_id")], SqlValue{std::string("T1")});
  }
  // Both rows name group 1, which was vouched for, so not even the first of them needs a probe.
  EXPECT_EQ(probed, 0);
  // The reference is fine here, so the row gets as far as SQLite, whose own NOT NULL constraint
  // refuses it. That text arrives in the error's detail, whereas a refused reference is reported
  // in its message.
  auto without_value = inserter.insert({{column_index(options, "location_name"), SqlValue{std::string("Centro")}},
                                        {column_index(options, "attribute_group_id"), SqlValue{std::int64_t{1}}},
                                        {column_index(options, "option_value"), SqlValue{}}});
  ASSERT_FALSE(without_value.ok());
  EXPECT_EQ(without_value.error().detail, std::string("NOT NULL constraint failed: attribute_options.option_value"));
  auto refused = insert_option(2, "c");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "attribute_groups reference is outside the current scope");
  // Vouching for group 1 says nothing about group 2, which is probed once and refused.
  EXPECT_EQ(probed, 1);
  EXPECT_TRUE(insert_option(3, "d").ok());
  EXPECT_TRUE(insert_option(1, "e").ok());
  // After two refusals the inserter still works. Group 3 needed its own probe, making 2, and
  // returning to group 1 added none.
  EXPECT_EQ(probed, 2);
  sqlite3_trace_v2(db.db, 0, nullptr, nullptr);
  // The stored rows are a, b, d and e; the null value and the row under group 2 are absent.
  EXPECT_EQ(query_all(db.db, "SELECT COUNT(*) FROM attribute_options", {})->at(0)[0], SqlValue{std::int64_t{4}});
}

// Rows added without reading them back are stored as inserted rows are,
// refuse the same way, and share the inserter with inserts that answer.
TEST_F(Routines, RowsAddedWithoutAnswerAreStoredLikeInsertedRows) {
  seed_attribute_groups(db.db);
  auto ctx = db.context();
  auto& options = db.table("attribute_options");
  RowInserter inserter(ctx, options);
  // The delta is a parameter so that one builder can produce text, integer and null values for the
  // same column.
  auto option = [&](const std::string& value, SqlValue delta) {
    return ColumnValues{{column_index(options, "location_name"), SqlValue{std::string("Centro")}},
                        {column_index(options, "attribute_group_id"), SqlValue{std::int64_t{1}}},
                        {column_index(options, "option_value"), SqlValue{value}},
                        {column_index(options, "price_delta"), std::move(delta)}};
  };
  // The price is given as the text 250 on purpose: it must end up as an integer whether the row
  // goes through insert or add.
  auto inserted = inserter.insert(option("a", SqlValue{std::string("250")}));
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  ASSERT_TRUE(inserter.add(option("b", SqlValue{std::string("250")})).ok());
  // A null given explicitly is passed on and refused. It does not fall back to the column's
  // default, which is what rows that leave price_delta out receive.
  auto refused = inserter.add(option("c", SqlValue{}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, std::string("NOT NULL constraint failed: attribute_options.price_delta"));
  ASSERT_TRUE(inserter.insert(option("d", SqlValue{std::int64_t{7}})).ok());
  // typeof shows the storage class SQLite really used. For created_at only the class is selected,
  // since the time itself may differ between two rows.
  auto stored = query_all(db.db,
                          "SELECT option_value, tax_id, store_type, typeof(price_delta), price_delta, is_default, "
                          "typeof(created_at) FROM attribute_options ORDER BY attribute_option_id",
                          {});
  ASSERT_TRUE(stored.ok()) << stored.error();
  // Rows a, b and d remain. Ordering by id puts the inserted a and the added b first, ready to be
  // compared.
  ASSERT_EQ(stored->size(), 3u);
  SqlRow a = (*stored)[0], b = (*stored)[1];
  EXPECT_EQ(a[0], SqlValue{std::string("a")});
  EXPECT_EQ(b[0], SqlValue{std::string("b")});
  // The comparison starts at 1 because column 0 is option_value, which differs between the two
  // rows by design.
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
  EXPECT_EQ(a[3], SqlValue{std::string("integer")});
  // The answered row holds the converted integer 250 and not the text that was passed in.
  EXPECT_EQ((*inserted)[column_index(options, "price_delta")], SqlValue{std::int64_t{250}});
  // Added for its rowid: the key of the row just stored; a refused row answers its failure.
  auto e = inserter.add_rowid(option("e", SqlValue{std::int64_t{1}}));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(query_all(db.db, "SELECT attribute_option_id FROM attribute_options WHERE option_value = 'e'", {})->at(0)[0],
            SqlValue{*e});
  EXPECT_FALSE(inserter.add_rowid(option("f", SqlValue{})).ok());
}

// A kept update stores what update_stored_row stores, trigger writes
// included, on twin rows patched alike; it answers the values it wrote,
// nothing for a patch that changes nothing or a missing key, and a refused
// update answers its failure and leaves the updater usable.
TEST_F(Routines, AKeptUpdateStoresWhatUpdateStoredRowStores) {
  seed_attribute_groups(db.db);
  // Rows 1 and 2 are equal except for their id, so later differences can only come from the path
  // that updated them. The trigger adds 1 to display_order per update, which makes the number of
  // real writes visible in the data.
  exec(db.db, R"(
    INSERT INTO attribute_options (attribute_option_id,tax_id,store_type,location_name,attribute_group_id,option_value)
      VALUES (1,'T1','laundry','Centro',1,'a'),(2,'T1','laundry','Centro',1,'a');
    CREATE TRIGGER options_touched AFTER UPDATE ON attribute_options FOR EACH ROW
    BEGIN UPDATE attribute_options SET display_order = display_order + 1 WHERE rowid = NEW.rowid; END;)");
  auto ctx = db.context();
  auto& options = db.table("attribute_options");
  const std::size_t id = column_index(options, "attribute_option_id");
  auto stored = [&](std::int64_t key) {
    auto row = get_row_by_key(ctx, options, {{id, SqlValue{key}}});
    EXPECT_TRUE(row.ok() && row->has_value());
    return row.ok() && row->has_value() ? **row : SqlRow{};
  };
  // The updater compares a patch with the row as it is now, so the current row is read again for
  // each call and normalized first.
  auto current = [&](std::int64_t key) { return *normalize_stored_row(options, stored(key)); };
  auto key_of = [&](std::int64_t key) { return *complete_primary_key(ctx, options, {{id, SqlValue{key}}}); };
  auto col = [&](const char* name) { return column_index(options, name); };
  // One updater serves all the cases and the failures after them, although the patches name
  // different sets of columns.
  RowUpdater updater(ctx, options);
  struct Case {
    std::string name;
    ColumnValues patch;
    // The columns expected to be written: those in the patch whose value differs from the row,
    // without key and scope columns.
    ColumnValues written;
  };
  // The cases build on each other and must keep their order. The second is empty only because the
  // first already stored the same values, and the third drops option_value because it is still b.
  const std::vector<Case> cases = {
      {"two columns", {{col("option_value"), SqlValue{std::string("b")}}, {col("price_delta"), SqlValue{std::int64_t{250}}}},
       {{col("option_value"), SqlValue{std::string("b")}}, {col("price_delta"), SqlValue{std::int64_t{250}}}}},
      {"the same again", {{col("option_value"), SqlValue{std::string("b")}}, {col("price_delta"), SqlValue{std::int64_t{250}}}},
       {}},
      {"one of them changed, the key and scope dropped",
       {{id, SqlValue{std::int64_t{9}}}, {col("tax_id"), SqlValue{std::string("T2")}},
        {col("option_value"), SqlValue{std::string("b")}}, {col("price_delta"), SqlValue{std::int64_t{300}}}},
       {{col("price_delta"), SqlValue{std::int64_t{300}}}}},
      {"another column set", {{col("is_default"), SqlValue{std::int64_t{1}}}, {col("attribute_group_id"), SqlValue{std::int64_t{3}}}},
       {{col("is_default"), SqlValue{std::int64_t{1}}}, {col("attribute_group_id"), SqlValue{std::int64_t{3}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = changes();
    // Row 2 goes through the kept updater and row 1 through update_stored_row, both with the same
    // patch.
    auto written = updater.apply(key_of(2), current(2), c.patch);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, c.written);
    // An empty result means that no UPDATE ran, so the trigger did not fire either and the
    // difference is 0.
    EXPECT_EQ(changes() - before, c.written.empty() ? 0 : 2);  // the row and its trigger's write
    ASSERT_TRUE(update_stored_row(ctx, options, key_of(1), current(1), c.patch).ok());
    SqlRow a = stored(1), b = stored(2);
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The id is the one column in which the twins are meant to differ.
      if (i == id) continue;
      EXPECT_EQ(a[i], b[i]) << options.columns[i].name;
    }
  }
  // Three of the four cases wrote something, so the trigger raised display_order from 0 to 3. A
  // needless write in the second case would have made it 4.
  EXPECT_EQ(stored(2)[col("display_order")], SqlValue{std::int64_t{3}});
  auto refused = updater.apply(key_of(2), current(2), {{col("attribute_group_id"), SqlValue{std::int64_t{2}}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "attribute_groups reference is outside the current scope");
  auto without_value = updater.apply(key_of(2), current(2), {{col("option_value"), SqlValue{}}});
  ASSERT_FALSE(without_value.ok());
  EXPECT_EQ(without_value.error().detail, std::string("NOT NULL constraint failed: attribute_options.option_value"));
  // No row has key 7. The row passed as current is that of key 2, whose option_value differs from
  // z, so there is something to write, but it matches no row; that is an empty result and not an
  // error.
  auto missing = updater.apply(key_of(7), current(2), {{col("option_value"), SqlValue{std::string("z")}}});
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_TRUE(missing->empty());
  auto after = updater.apply(key_of(2), current(2), {{col("option_value"), SqlValue{std::string("c")}}});
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(stored(2)[col("option_value")], SqlValue{std::string("c")});
  // The row is still under group 3, where the last case put it, so the refused move to group 2
  // left no trace.
  EXPECT_EQ(stored(2)[col("attribute_group_id")], SqlValue{std::int64_t{3}});
}

// Columns 0, 2 and 3 of global_settings are tax_id, key and value. A tenant given by the caller is
// replaced by the context's on insert and dropped from an update.
TEST_F(Routines, GivenScopeColumnsCannotMoveARowToAnotherTenant) {
  auto ctx = db.context();
  auto& settings = db.table("global_settings");
  auto row = insert_row(ctx, settings, {{0, SqlValue{std::string("T2")}}, {2, SqlValue{std::string("k")}},
                                        {3, SqlValue{std::string("v")}}});
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ((*row)[0], SqlValue{std::string("T1")});
  // The patch holds nothing but a scope column, so once that is dropped nothing is left to change
  // and the count is 0.
  EXPECT_EQ(*update_rows(ctx, settings, filter::all(), {{0, SqlValue{std::string("T2")}}}), 0u);
}

TEST_F(Routines, UpdateByFilterWritesOnlyRowsThatChange) {
  // Only b differs from x within T1. Row d also holds y, but under T2, so a scope that leaked
  // would raise the count to 2.
  exec(db.db, R"(INSERT INTO global_settings (tax_id,store_type,"key",value) VALUES
      ('T1','laundry','a','x'),('T1','laundry','b','y'),('T1','laundry','c','x'),('T2','laundry','d','y'))");
  auto ctx = db.context();
  auto& settings = db.table("global_settings");
  auto before = changes();
  auto count = update_rows(ctx, settings, filter::all(), {{3, SqlValue{std::string("x")}}});
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(changes() - before, 1);
  // The same patch again finds x in all three rows and counts 0, so the number answered is rows
  // changed, not rows matched.
  EXPECT_EQ(*update_rows(ctx, settings, filter::all(), {{3, SqlValue{std::string("x")}}}), 0u);
  EXPECT_EQ(*update_rows(ctx, settings, filter::all(), {}), 0u);
  EXPECT_EQ(*count_rows(ctx, settings, filter::eq(3, "x")), 3);
  EXPECT_TRUE(*exists_row(ctx, settings, filter::eq(2, "c")));
  // Key d is in the table, but its row belongs to T2 and stays invisible to this context.
  EXPECT_FALSE(*exists_row(ctx, settings, filter::eq(2, "d")));
}

TEST_F(Routines, StreamingReadRefusesOtherAccess) {
  exec(db.db, R"(INSERT INTO global_settings (tax_id,store_type,"key",value) VALUES ('T1','laundry','a','x'))");
  auto ctx = db.context();
  auto& settings = db.table("global_settings");
  // The callback runs while the read is still open, and both calls inside it use the same context.
  // The error of the refused insert is returned, which ends the read and becomes its result.
  auto result = query_rows(ctx, settings, RowQuery{}, [&](const SqlRow&) -> Result<void> {
    Params p;
    auto inner = scope_condition(ctx, settings, "r", p);
    EXPECT_FALSE(inner.ok());
    auto write = insert_row(ctx, settings, {{2, SqlValue{std::string("b")}}, {3, SqlValue{std::string("y")}}});
    if (!write.ok()) return write.error();
    return {};
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "database access during a streaming read is forbidden");
  // The flag has to be cleared on the failing path too, or this context would go on refusing
  // access after the read is over.
  EXPECT_FALSE(ctx.derived.streaming);
  RowQuery far;
  // This is 2 to the power of 63, one more than the largest signed 64-bit integer SQLite can hold,
  // so the offset is refused instead of wrapping to a negative number.
  far.offset = 9223372036854775808ull;
  auto beyond = query_rows(ctx, settings, far);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST_F(Routines, ColumnReadKeepsScopeAndOrder) {
  exec(db.db, R"(INSERT INTO global_settings (tax_id,store_type,"key",value) VALUES
      ('T1','laundry','b','2'),('T1','laundry','a','1'),('T2','laundry','c','3'))");
  auto ctx = db.context();
  auto& settings = db.table("global_settings");
  // Deliberately not in table order: the rows must come back with value first and key second.
  const std::array<std::size_t, 2> columns{3, 2};  // value, key
  std::vector<SqlRow> seen;
  auto result = query_columns(ctx, settings, RowQuery{}, columns, [&](const SqlRow& row) -> Result<void> {
    seen.push_back(row);
    return {};
  });
  ASSERT_TRUE(result.ok()) << result.error();
  // Row a comes before b although b was inserted first and the query asks for no order. T2's row c
  // is left out.
  EXPECT_EQ(seen, (std::vector<SqlRow>{{SqlValue{std::string("1")}, SqlValue{std::string("a")}},
                                      {SqlValue{std::string("2")}, SqlValue{std::string("b")}}}));
  // Valid positions end at size minus 1, so this is the first one past the end and must give an
  // error.
  const std::array<std::size_t, 1> beyond{settings.columns.size()};
  EXPECT_FALSE(query_columns(ctx, settings, RowQuery{}, beyond, [](const SqlRow&) -> Result<void> { return {}; }).ok());
}

// A listing no row can match answers no rows without running a statement,
// and still records its table as read; an invalid one still fails.
TEST_F(Routines, AListingNoRowCanMatchRunsNoStatement) {
  exec(db.db, R"(INSERT INTO global_settings (tax_id,store_type,"key",value) VALUES ('T1','laundry','a','1'))");
  auto& settings = db.table("global_settings");
  const std::size_t key = column_index(settings, "key");
  struct Case {
    std::string name;
    FilterNode filter;
    // Also decides the expected number of statements: 0 rows must mean 0 statements, and a match
    // must mean exactly 1.
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"empty IN", filter::in({key}, {}), 0},
      {"And holding an empty IN", filter::all({filter::eq(key, json::value("a")), filter::in({key}, {})}), 0},
      {"Or of empty INs", filter::any({filter::in({key}, {}), filter::in({key}, {})}), 0},
      {"Or with a match", filter::any({filter::in({key}, {}), filter::eq(key, json::value("a"))}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context per case, so a table recorded as read can only come from this case's query.
    auto ctx = db.context();
    int statements = 0;
    db::testing::count_statements(db.db, &statements);
    RowQuery query;
    query.filter = c.filter;
    auto rows = query_rows(ctx, settings, query);
    // The counter is local to the loop body, so the trace must be gone before the iteration ends.
    sqlite3_trace_v2(db.db, 0, nullptr, nullptr);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->size(), c.rows);
    EXPECT_EQ(statements, c.rows ? 1 : 0);
    EXPECT_TRUE(ctx.tables_read.contains("global_settings"));
  }
  auto ctx = db.context();
  RowQuery bad;
  // The second IN lists no columns but gives a tuple of one value. The empty IN beside it already
  // rules out any match, yet the malformed part must still be reported.
  bad.filter = filter::all({filter::in({key}, {}), filter::in({}, {{json::value("a")}})});
  EXPECT_FALSE(query_rows(ctx, settings, bad).ok());
}

TEST_F(Routines, ColumnReadInPlaceChecksEachText) {
  // In key order, a and b are plain text, c holds a blob and d holds text with the single byte FF,
  // which is not valid UTF-8. A read thus meets the two kinds of failure one after the other.
  exec(db.db, R"(INSERT INTO global_settings (tax_id,store_type,"key",value) VALUES
      ('T1','laundry','b','2'),('T1','laundry','a','1'),('T1','laundry','c',X'33'),('T1','laundry','d',CAST(X'FF' AS TEXT)))");
  auto ctx = db.context();
  auto& settings = db.table("global_settings");
  const std::array<std::size_t, 2> columns{2, 3};  // key, value
  std::vector<std::pair<std::string, std::string>> seen;
  auto read = [&](std::string_view checked) {
    seen.clear();
    return query_columns_in_place(ctx, settings, RowQuery{}, columns, [&](const StatementRow& row) -> Result<void> {
      EXPECT_EQ(row.size(), 2u);
      // Two columns were selected, so index 2 is past the end and answers an error.
      EXPECT_FALSE(row.text(2).ok());
      VELMORA_ASSIGN_OR_RETURN(auto key, row.text(0));
      VELMORA_ASSIGN_OR_RETURN(auto value, row.text(1, checked));
      // The pair keeps its own strings, so the collected values do not depend on the row after the
      // callback returns.
      seen.emplace_back(key, value);
      return {};
    });
  };
  auto stopped = read("");
  ASSERT_FALSE(stopped.ok());
  // The index counts within the selected columns, where value is 1, and not within the table,
  // where it is 3. Rows a and b had already been handed over when c stopped the read.
  EXPECT_EQ(app_error_display(stopped.error()), "Invalid column type Blob at index: 1, name: value");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  // Turning c into text lets the next read get past it and reach the bad bytes in d.
  exec(db.db, "UPDATE global_settings SET value='3' WHERE \"key\"='c'");
  stopped = read("");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(app_error_display(stopped.error()), "Invalid UTF-8 text at index: 1");
  EXPECT_EQ(seen.size(), 3u);
  // A text equal to one already checked is taken as it is.
  ASSERT_TRUE(read("\xFF").ok());
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"d", "\xFF"}));
  EXPECT_FALSE(ctx.derived.streaming);
}

TEST_F(Routines, ContextNeedsATransactionAndKeysNeedTheirColumns) {
  // The fixture has a transaction open; committing it leaves the connection without one, which is
  // the state to be refused. The BEGIN below restores it for the rest of the test.
  exec(db.db, "COMMIT;");
  auto outside = open_crud_context(db.db, TerminalContext{"T1", "laundry", "Centro", "t"}, db.registry);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message, "CRUD requires an entry-owned transaction");
  exec(db.db, "BEGIN;");
  auto ctx = db.context();
  // The columns are given out of order and with a foreign tenant. The completed key comes back in
  // key order, with T1 and laundry from the context and only Norte taken from the caller.
  auto key = complete_primary_key(ctx, db.table("store_locations"), {{2, SqlValue{std::string("Norte")}}, {0, SqlValue{std::string("X")}}});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, (SqlRow{SqlValue{std::string("T1")}, SqlValue{std::string("laundry")}, SqlValue{std::string("Norte")}}));
  // The context can supply scope columns but not the printer's id, so an empty list cannot be
  // completed to a key.
  auto missing = complete_primary_key(ctx, db.table("printer_settings"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "incomplete primary key");
}

}  // namespace
}  // namespace velmora::crud

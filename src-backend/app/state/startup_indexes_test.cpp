/*
 * Checks that the planner answers certain start-up and request look-ups through the indexes meant
 * for them, by watching the SQL that production code really runs. Both tests build a shop database
 * in a temporary folder, run the reading code under a SQLite statement trace, and ask EXPLAIN
 * QUERY PLAN about each traced statement that matches a piece of text. The first removes indexes
 * from a finished database, lets the start-up put them back and then runs one look-up per index.
 * The second skips the start-up and repeats a single read under different planner statistics.
 * Matching is on SQL text, so a change in how a query is worded or quoted can fail a test while
 * its plan is still good.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {
namespace {

// A shop of many tickets in store, one of them paid at drop-off, and of many
// gift cards, one issued and one used by a sale (the others name no order:
// planner statistics see one NULL key), and its terminals.
constexpr const char* kShopSql = R"sql(
INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678', 'laundry', 'Centro');
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active,
                       device_uuid)
  VALUES ('B12345678', 'laundry', 'Centro', 'T1', 'Caja 1', 'KEY-ONE', 1, 1, 'device-1');
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active)
  SELECT 'B12345678', 'laundry', 'Centro', 'T' || i, 'Caja ' || i, 'KEY-' || i, 0, 1 FROM n;
INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, total_amount,
                    invoice_type, order_status, order_group_id, created_at)
  VALUES ('B12345678', 'laundry', 'Centro', 'T1', 7, 'A-F2-0000007', 100, 100, 'simplified', 'completed', 7,
          '2026-01-01T10:00:00Z');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, order_id, created_at)
  SELECT printf('t-%05d', i), 'B12345678', 'laundry', 'Centro', i, CASE WHEN i = 1500 THEN 7 END,
         '2026-01-01 10:00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO gift_cards (tax_id, store_type, card_number, amount, created_at)
  SELECT 'B12345678', 'laundry', printf('CARDS%05d', i), 1000, printf('2025-01-01 10:%02d:00', i % 60) FROM n;
UPDATE gift_cards SET source_order_location_name = 'Centro', source_order_id = 7 WHERE card_number = 'CARDS00010';
UPDATE gift_cards SET used_order_location_name = 'Centro', used_order_id = 7 WHERE card_number = 'CARDS00020';
)sql";

// The statements `run` steps, with their bound values.
std::vector<std::string> statements_of(sqlite3* db, const std::function<void()>& run) {
  // The trace callback gets the address of this vector, so it has to outlive the trace, which is
  // switched off before the return.
  std::vector<std::string> out;
  // SQLite keeps one trace callback per connection: this replaces any set earlier on `db`, and
  // calls of this function on the same connection cannot be nested.
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* into, void* stmt, void* sql) -> int {
        // For a statement inside a trigger SQLite passes a comment starting with "--" instead of
        // the statement's SQL. Those are skipped, as there is nothing in them to explain.
        if (static_cast<const char*>(sql)[0] == '-') return 0;
        // The expanded text has the bound values written in as literals, so it can be prepared
        // again by itself with no parameter left to bind. SQLite allocates it and may return null,
        // hence the empty string below and the sqlite3_free.
        char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<std::vector<std::string>*>(into)->push_back(text ? text : "");
        sqlite3_free(text);
        return 0;
      },
      &out);
  run();
  // A zero mask ends the trace, so the EXPLAIN statements the callers prepare afterwards are not
  // collected.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return out;
}

// Returns the plan's steps one per line. SQL that does not prepare is reported as a test failure
// and gives an empty plan, in which the callers' searches for an index name find nothing.
std::string query_plan(db::Connection& conn, const std::string& sql) {
  auto stmt = db::Statement::prepare(conn, "EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  std::string plan;
  if (!stmt.ok()) return plan;
  while (true) {
    auto row = stmt->step();
    // A step that fails ends the loop just as the last row does, leaving the plan read so far.
    if (!row.ok() || !*row) break;
    // EXPLAIN QUERY PLAN returns id, parent, an unused column and detail; column 3 is the detail
    // text, which names the index.
    plan += stmt->column_text(3) + "\n";
  }
  return plan;
}

// A new database in `dir` at the current schema, holding the shop above.
void make_shop_database(const std::filesystem::path& dir) {
  // The key source is written before the first open, and names the same tenant and terminal, T1,
  // as the host row of the shop's SQL. The ASSERTs leave only this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(db::write_db_crypto_source(dir, db::DbCryptoSource{"B12345678", "T1"}).ok());
  auto handle = db::open_writer_connection(dir);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(db::create_schema(handle->connection).ok());
  ASSERT_TRUE(handle->connection.exec(kShopSql).ok());
}

// A query that fails counts as no index. The name goes into the SQL unescaped, so it must be a
// plain identifier.
bool has_index(db::Connection& conn, const std::string& name) {
  auto found = db::query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'");
  return found.ok() && *found == 1;
}

// A database already at the current schema version, made before the indexes
// were added, gets them at start-up (its version unchanged), and the look-ups
// they serve use them.
TEST(StartupIndexes, AnExistingDatabaseGetsTheAddedIndexesAndItsLookUpsUseThem) {
  db::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_shop_database(dir.path));
  {
    // The block closes this connection before the start-up opens the file itself.
    auto handle = db::open_writer_connection(dir.path);
    ASSERT_TRUE(handle.ok()) << handle.error();
    auto& conn = handle->connection;
    // ANALYZE comes last, so the stored statistics describe the table without the dropped indexes,
    // as in a database that never had them.
    ASSERT_TRUE(conn.exec("DROP INDEX idx_terminals_api_key; DROP INDEX idx_open_orders_paid_order; "
                          "DROP INDEX idx_gift_cards_issuing_order; DROP INDEX idx_gift_cards_using_order; "
                          "DROP INDEX idx_fiscal_records_status_order; DROP INDEX idx_fiscal_records_order_rank; "
                          "CREATE INDEX idx_fiscal_records_order_kind ON fiscal_records "
                          "(order_id, tax_id, store_type, location_name, operation_type); "
                          "DROP INDEX idx_fiscal_records_pending_attempt; "
                          "ANALYZE;").ok());
  }
  auto state = build_app_state("hmac", "", dir.path, "/bin/true", "https://cp.invalid", "1.0.0");
  // Called directly and not through run_database_startup, so no background loops start. The
  // indexes come from the schema's index SQL, which the start-up transaction runs on every start,
  // and not from a migration step.
  auto started = open_owner_database(state, db::ExclusiveAccess{});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, HostStartupPhase::login);

  auto handle = db::open_writer_connection(dir.path);
  ASSERT_TRUE(handle.ok()) << handle.error();
  auto& conn = handle->connection;
  EXPECT_EQ(*db::read_schema_version(conn), 5);
  // The index the pending summary read before is gone.
  EXPECT_FALSE(has_index(conn, "idx_fiscal_records_order_kind"));
  struct LookUp {
    const char* name;
    // Compared literally with the traced SQL, quotes included: the terminal query is written with
    // a bare table name, the others with a quoted one.
    const char* from;  // the statement's table, as its text names it
    const char* index;
    std::function<void()> run;
  };
  const TerminalContext tenant{"B12345678", "laundry", "Centro", "T1"};
  // One read in the shop's context inside a transaction of its own.
  auto read_in_shop = [&](auto&& work) {
    // The rollback comes before the caller checks the result, so a failed read leaves no
    // transaction open for the next look-up's BEGIN.
    EXPECT_TRUE(conn.exec("BEGIN").ok());
    auto out = run_in_shop_context(conn, tenant, work);
    EXPECT_TRUE(conn.exec("ROLLBACK").ok());
    return out;
  };
  // The pending summary under Verifactu: one rejected sale.
  ASSERT_TRUE(conn.exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
                        "('B12345678','laundry','fiscal_provider','verifactu'),"
                        "('B12345678','laundry','fiscal_environment','test');"
                        "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                        "location_name, operation_type, status) VALUES "
                        "(7,'verifactu','aeat','test','B12345678','laundry','Centro','issue','error');")
                  .ok());
  // Serves two look-ups, because one summary reads the rejected records and also the other records
  // of their orders. Each look-up then searches the same plans for its own index.
  auto rejected_orders = [&] {
    auto summary = read_in_shop([&](crud::CrudContext& crud) { return fiscal::fiscal_pending_summary(crud, tenant); });
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->rejected_count, 1);
  };
  // The sender's pass with one record pending: its head (ids and attempt marks).
  auto pending_head = [&] {
    // The pending record and the certificate path exist only inside this transaction; the rollback
    // at the end takes them away again. The checks in between are EXPECTs, since an ASSERT would
    // return early and skip that rollback.
    EXPECT_TRUE(conn.exec("BEGIN").ok());
    auto added = conn.exec("INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
                          "('B12345678','laundry','fiscal_certificate_file_path','/nonexistent/cert.p12');"
                          "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                          "location_name, operation_type, status) VALUES "
                          "(7,'verifactu','aeat','test','B12345678','laundry','Centro','issue','pending');");
    EXPECT_TRUE(added.ok()) << added.error();
    fiscal::FiscalRuntime runtime;
    runtime.read_password = [] { return fiscal::HeldCertificatePassword("secreto"); };
    auto prepared = run_in_shop_context(conn, tenant, [&](crud::CrudContext& crud) {
      return fiscal::prepare_verifactu_batch(runtime, crud, tenant, std::chrono::system_clock::now());
    });
    EXPECT_TRUE(prepared.ok()) << prepared.error();  // the record without its request set aside
    EXPECT_TRUE(conn.exec("ROLLBACK").ok());
  };
  // Order 7 links the rows: ticket 1500 of 2000 was paid by it, card CARDS00010 was issued by it
  // and CARDS00020 used by it. Checking these values shows that the look-up found its row, besides
  // which index it took.
  const std::vector<LookUp> look_ups = {
      {"a request's terminal by its credentials", "FROM terminals", "idx_terminals_api_key",
       [&] {
         auto found = find_terminal_by_credentials(conn, "T1", "KEY-ONE");
         ASSERT_TRUE(found.ok() && found->has_value());
       }},
      {"the ticket in store a sale paid", "FROM \"open_orders\"", "idx_open_orders_paid_order",
       [&] {
         auto found = read_in_shop([](crud::CrudContext& crud) {
           open_orders::OpenOrdersContext ctx{crud};
           return open_orders::find_ticket_paid_by_order(ctx, 7);
         });
         ASSERT_TRUE(found.ok()) << found.error();
         ASSERT_TRUE(found->has_value());
         EXPECT_EQ((*found)->row.ticket_number, 1500);
       }},
      {"the cards a document issued", "FROM \"gift_cards\"", "idx_gift_cards_issuing_order",
       [&] {
         auto found = read_in_shop([](crud::CrudContext& crud) {
           return gift_cards::list_gift_card_rows_issued_by_order(crud, "Centro", 7);
         });
         ASSERT_TRUE(found.ok()) << found.error();
         ASSERT_EQ(found->size(), 1u);
         EXPECT_EQ(found->front().card_number, "CARDS00010");
       }},
      {"the cards a sale used", "FROM \"gift_cards\"", "idx_gift_cards_using_order",
       [&] {
         // The same order 7 as in the look-up above must give the other card here, so mixing up
         // the issuing and using columns would show.
         auto found = read_in_shop([](crud::CrudContext& crud) {
           return gift_cards::gift_card_numbers_used_by_order(crud, "Centro", 7);
         });
         ASSERT_TRUE(found.ok()) << found.error();
         EXPECT_EQ(*found, std::vector<std::string>{"CARDS00020"});
       }},
      {"the rejected records of the pending summary", "FROM \"fiscal_records\"", "idx_fiscal_records_status_order",
       rejected_orders},
      {"the other records of its rejected orders", "FROM \"fiscal_records\"", "idx_fiscal_records_order_rank",
       rejected_orders},
      {"the sender's pending head", "\"last_attempt_at\" FROM \"fiscal_records\"",
       "idx_fiscal_records_pending_attempt", pending_head},
  };
  for (const auto& look_up : look_ups) {
    SCOPED_TRACE(look_up.name);
    EXPECT_TRUE(has_index(conn, look_up.index));
    std::string plans;
    // The look-up runs once to collect its statements, then each one on the wanted table is
    // explained. Other statements of the run, such as BEGIN and the inserts, do not contain the
    // text and drop out.
    for (const auto& sql : statements_of(conn.raw(), look_up.run)) {
      if (sql.find(look_up.from) != std::string::npos) plans += query_plan(conn, sql);
    }
    // Also fails when no statement matched, since the plans are then empty.
    EXPECT_NE(plans.find(look_up.index), std::string::npos) << plans;
  }
}

// The sender's pass while the agency's wait runs reads the pending head from
// the covering index alone, whatever the planner's statistics say: none, the
// shop's own, or ones that make an index of the same leading columns without
// the attempt mark (as older databases had) look the better one.
TEST(StartupIndexes, TheSendersPendingHeadKeepsToTheCoveringIndex) {
  // Shares its first seven columns, up to status, with the covering index but ends in the record
  // id, so reading the attempt mark through it means going to the table row as well.
  const std::string same_columns =
      "CREATE INDEX idx_fiscal_records_by_status ON fiscal_records (provider, authority, environment, tax_id, "
      "store_type, location_name, status, fiscal_record_id);";
  struct Case {
    const char* name;
    // SQL run after the records are inserted, so that its ANALYZE counts them; empty runs nothing.
    std::string statistics;
  };
  // A sqlite_stat1 entry holds the row count, then the average rows sharing the first one, two,
  // three and more columns. In the last case the eighth number, for all seven columns up to
  // status, is 2 for the rival index and 90000 for the covering one, so the rival seems far more
  // selective. ANALYZE sqlite_schema makes the open connection load the edited entries without
  // gathering new ones.
  const std::vector<Case> cases = {
      {"no statistics", ""},
      {"the shop's own", "ANALYZE;"},
      {"the covering index unanalysed", "ANALYZE; DELETE FROM sqlite_stat1 WHERE idx = "
                                        "'idx_fiscal_records_pending_attempt'; ANALYZE sqlite_schema;"},
      {"another index of the same columns looking selective",
       same_columns + "ANALYZE; DELETE FROM sqlite_stat1 WHERE tbl = 'fiscal_records';"
                      "INSERT INTO sqlite_stat1 VALUES ('fiscal_records', 'idx_fiscal_records_by_status', "
                      "'100000 100000 100000 100000 100000 100000 100000 2 1'), ('fiscal_records', "
                      "'idx_fiscal_records_pending_attempt', '100000 100000 100000 100000 100000 100000 100000 "
                      "90000 1 1'); ANALYZE sqlite_schema;"},
  };
  const TerminalContext tenant{"B12345678", "laundry", "Centro", "T1"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so the extra index and edited statistics of one do not reach
    // the next.
    db::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_shop_database(dir.path));
    auto handle = db::open_writer_connection(dir.path);
    ASSERT_TRUE(handle.ok()) << handle.error();
    auto& conn = handle->connection;
    // Under Verifactu, records completed and pending; the last answer a
    // second ago asked for a minute, so the pass waits.
    auto seeded = conn.exec(
        "INSERT OR REPLACE INTO global_settings (tax_id, store_type, key, value) VALUES "
        "('B12345678','laundry','fiscal_provider','verifactu'),('B12345678','laundry','fiscal_environment','test'),"
        "('B12345678','laundry','fiscal_certificate_file_path','/nonexistent/cert.p12');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, location_name, "
        "operation_type, status, authority_status, last_attempt_at, response_xml) SELECT 7, 'verifactu', 'aeat', "
        "'test', 'B12345678', 'laundry', 'Centro', 'issue', CASE WHEN i > 280 THEN 'pending' ELSE 'completed' END, "
        "CASE WHEN i = 280 THEN 'Correcto' END, CASE WHEN i = 280 THEN strftime('%Y-%m-%dT%H:%M:%SZ', 'now') END, "
        "CASE WHEN i = 280 THEN '<r><TiempoEsperaEnvio>60</TiempoEsperaEnvio></r>' END FROM n;");
    // Of the 300 records, 1 to 279 are completed, 280 is completed with an attempt time of now and
    // an answer asking for 60 seconds, and 281 to 300 are pending. The pass therefore runs inside
    // the wait with 20 records in its head.
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    if (!c.statistics.empty()) {
      ASSERT_TRUE(conn.exec(c.statistics).ok()) << c.statistics;
    }
    std::string plans;
    const auto statements = statements_of(conn.raw(), [&] {
      // EXPECT and not ASSERT within the traced work, so the ROLLBACK is reached whatever fails.
      EXPECT_TRUE(conn.exec("BEGIN").ok());
      fiscal::FiscalRuntime runtime;
      runtime.read_password = [] { return fiscal::HeldCertificatePassword("secreto"); };
      runtime.sendable = std::make_shared<fiscal::SendableFiscalRecords>();
      auto prepared = run_in_shop_context(conn, tenant, [&](crud::CrudContext& crud) {
        return fiscal::prepare_verifactu_batch(runtime, crud, tenant, std::chrono::system_clock::now());
      });
      EXPECT_TRUE(prepared.ok()) << prepared.error();
      EXPECT_TRUE(conn.exec("ROLLBACK").ok());
    });
    for (const auto& sql : statements) {
      // Both texts must occur: the attempt mark as the last column selected from the table, and
      // the status column. Other reads of the table in the same pass are left out of the plans.
      if (sql.find("\"last_attempt_at\" FROM \"fiscal_records\"") == std::string::npos ||
          sql.find("\"status\"") == std::string::npos)
        continue;
      plans += query_plan(conn, sql);
    }
    // SQLite writes COVERING only when the index supplies every column the query needs, so finding
    // the index name alone would not be enough.
    EXPECT_NE(plans.find("USING COVERING INDEX idx_fiscal_records_pending_attempt"), std::string::npos) << plans;
    // A TEMP B-TREE step would mean that SQLite sorts or groups rows itself instead of taking them
    // in index order. Empty plans would pass here, but the check above fails on them.
    EXPECT_EQ(plans.find("TEMP B-TREE"), std::string::npos) << plans;
  }
}

}  // namespace
}  // namespace velmora::app

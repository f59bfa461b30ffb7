#pragma once

// The engine's generic row routines: get, query, count, insert, update, delete.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tables/column_value.hpp"
#include "tables/crud_context.hpp"
#include "tables/derived_tables.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {

// One page of a listing: sort keys, the filter root, offset and limit.
struct RowQuery {
  std::vector<SortKey> sort;
  FilterNode filter = filter::all();
  std::uint64_t offset = 0;
  std::uint32_t limit = all_rows_limit;
  // No ORDER BY and no index: the rows in storage order, for a full read that
  // groups them itself (a plain table scan instead of an index walk with a
  // look-up per row).
  bool storage_order = false;
  // The index the rows are read through (INDEXED BY), for a read whose cost
  // must not hang on the planner's statistics; empty: the planner's choice.
  std::string_view index = {};
};

using RowSink = std::function<Result<void>(const SqlRow&)>;

// The SELECT of a listing with its parameters (scope, filter, limit, offset).
Result<std::string> build_query_rows_sql(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                         Params& params);

// A listing's statement as query_rows_in_place runs it, for a caller that
// keeps the answer: whether the filter matches nothing, and whether the rows
// depend on the table alone (no related table in the filter, no parent scope).
struct ListingStatement {
  std::string sql;
  Params params;
  bool matches_nothing = false;
  bool one_table = false;
};
Result<ListingStatement> prepare_listing(CrudContext& ctx, const SchemaTable& table, const RowQuery& query);

// Steps through the page under the streaming-read flag, handing each row to the sink.
// A filter no row can match runs no statement (the text is still built, so
// the reads are refreshed and recorded as any listing's).
Result<void> query_rows(CrudContext& ctx, const SchemaTable& table, const RowQuery& query, const RowSink& sink);
Result<std::vector<SqlRow>> query_rows(CrudContext& ctx, const SchemaTable& table, const RowQuery& query);
// The same rows, scope and order with only the given columns: the sink's
// row holds them in the given order.
Result<void> query_columns(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                           std::span<const std::size_t> columns, const RowSink& sink);
// The same rows read in place by position, without a copy of each row.
using StatementRowSink = std::function<Result<void>(const StatementRow&)>;
Result<void> query_rows_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                 const StatementRowSink& sink);
// Runs a listing prepare_listing gave.
Result<void> run_listing_in_place(CrudContext& ctx, const ListingStatement& listing, const StatementRowSink& sink);
Result<void> query_columns_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                    std::span<const std::size_t> columns, const StatementRowSink& sink);
// The same in storage order over the rows whose rowid lies in [first, last]
// only, so a full read can be split over connections.
using RowidRange = std::pair<std::int64_t, std::int64_t>;
Result<void> query_columns_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                    std::span<const std::size_t> columns, RowidRange rowids,
                                    const StatementRowSink& sink);

// The row with the full primary-key values (scope included), or none.
Result<std::optional<SqlRow>> get_row(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values);
// The same from the non-scope key pairs of a key codec.
Result<std::optional<SqlRow>> get_row_by_key(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key);
// The same row read in place: the sink sees it when there is one.
Result<void> get_row_by_key_in_place(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                     const StatementRowSink& sink);

// Inserts the change set plus the scope columns; answers the row as stored.
// Inserts of one batch share `checked` (see ReferenceChecks).
Result<SqlRow> insert_row(CrudContext& ctx, const SchemaTable& table, ColumnValues changes,
                          ReferenceChecks* checked = nullptr);

// insert_row over one statement: inserts that set the same columns of the
// table build and prepare its text once and run it again with new bindings.
class RowInserter {
 public:
  explicit RowInserter(CrudContext& ctx, const SchemaTable& table, ReferenceChecks* checked = nullptr)
      : ctx_(&ctx), table_(&table), checked_(checked) {}
  Result<SqlRow> insert(ColumnValues changes);
  // The same insert for a caller that does not read the row back: no
  // RETURNING unless a derived table needs the stored row.
  Result<void> add(ColumnValues changes);
  // add, answering the new row's rowid (its INTEGER PRIMARY KEY, if any).
  Result<std::int64_t> add_rowid(ColumnValues changes);

 private:
  // The stored row when `answer_row`, else an empty row.
  Result<SqlRow> run(ColumnValues changes, bool answer_row);

  CrudContext* ctx_;
  const SchemaTable* table_;
  ReferenceChecks* checked_;
  enum class Returning { None, Captured, Row };
  std::vector<std::size_t> columns_;     // of the prepared statement
  Returning returning_ = Returning::None;  // what its RETURNING lists
  Statement stmt_;
};

// Applies the patch values that differ from the stored row; none when no row has the key.
// Answers the row as stored after the update.
Result<std::optional<SqlRow>> update_row(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                         ColumnValues patch);
// The same, with the patch made only once the row is found (a key without a
// row answers none whatever the patch).
Result<std::optional<SqlRow>> update_row_with(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                              const std::function<Result<ColumnValues>()>& make_patch);
// The same from the row as it is stored now, in the form normalize_stored_row
// (or encode_row of its record) gives, with the full key values: the row
// after the update, or none when the patch changes nothing. With `checked`,
// a reference to a row found or vouched for there is not probed again.
Result<std::optional<SqlRow>> update_stored_row(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values,
                                                const SqlRow& current, ColumnValues patch,
                                                ReferenceChecks* checked = nullptr);

// update_stored_row over one statement per set of written columns, for a
// caller that does not read the row back: no RETURNING unless a derived
// table needs the row's captured columns. Answers the values written (the
// patch values that differ from `current`), empty when the patch changes
// nothing or no row has the key. The row stored is the one update_stored_row
// stores; columns a trigger writes (a timestamp) are not read back, so a
// caller that keeps `current` applies the answer to it and leaves those as read.
class RowUpdater {
 public:
  explicit RowUpdater(CrudContext& ctx, const SchemaTable& table, ReferenceChecks* checked = nullptr)
      : ctx_(&ctx), table_(&table), checked_(checked) {}
  Result<ColumnValues> apply(const SqlRow& key_values, const SqlRow& current, ColumnValues patch);

 private:
  // The derived tables' bookkeeping of the written row (RETURNING its captured columns).
  Result<void> note_written(const SqlRow& key_values, const DerivedKeyMap& before, std::vector<SqlRow> returned,
                            bool as_stored);

  CrudContext* ctx_;
  const SchemaTable* table_;
  ReferenceChecks* checked_;
  std::string sql_;  // of the prepared statement
  Statement stmt_;
};

// Writes the patch to every matching row in which at least one patched
// column changes; answers the number of rows written.
Result<std::uint64_t> update_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                  ColumnValues patch);

Result<std::uint64_t> delete_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter);
Result<std::uint64_t> delete_row(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key);

Result<std::int64_t> count_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter);
Result<bool> exists_row(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter);

// Sum of an Integer or Money column over the matching rows (0 without rows).
Result<std::int64_t> sum_column(CrudContext& ctx, const SchemaTable& table, std::size_t column,
                                const FilterNode& filter);

}  // namespace velmora::crud

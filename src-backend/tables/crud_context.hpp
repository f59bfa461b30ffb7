#pragma once

// The table-access engine's per-transaction context and its scope conditions.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/change_hooks.hpp"
#include "database/terminal_context.hpp"
#include "tables/schema_model.hpp"
#include "tables/sql_value.hpp"
#include "base/error.hpp"

namespace velmora::crud {

class StatementRow;

struct CrudContext;

// Rebuilds the outputs of one derivation for exactly the given keys
// (ascending, without duplicates), through the engine's own routines.
using RebuildFn = std::function<Result<void>(CrudContext&, const std::vector<SqlRow>& keys)>;

struct DerivedKeyPath {
  const SchemaTable* parent = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (source column, parent column)
};

struct DerivedSource {
  const SchemaTable* table = nullptr;
  std::vector<std::size_t> key_columns;  // in the parent when a key path is given
  std::optional<DerivedKeyPath> key_path;
};

struct DerivedBinding {
  std::vector<DerivedSource> sources;
  std::vector<const SchemaTable*> outputs;  // the key output first
  RebuildFn rebuild;
};

// The bindings in their fixed order; positions identify derivations.
struct DerivedRegistry {
  std::vector<DerivedBinding> bindings;
};

// Per-transaction state of the derived tables.
struct DerivedState {
  const DerivedRegistry* registry = nullptr;
  std::vector<std::set<SqlRow, KeyTupleLess>> stale;
  std::optional<std::size_t> rebuilding;
  bool streaming = false;
};

// Every value of one group, by key.
using MemoGroup = std::map<std::string, std::string, std::less<>>;

// Parent rows known to be inside the caller's tenant during one batch of
// writes: rows a reference check found (each parent is probed once) and rows
// the caller vouches for because it has just read or written them in this
// transaction. Its holder vouches that the batch removes none of them and
// changes none of their keys (a derived key reached through a vouched
// parent is taken from its row).
class ReferenceChecks {
 public:
  // The row of `table` (one value per column, in column order) is there.
  void vouch_row(const SchemaTable& table, SqlRow row);
  // The row of `table` whose `columns` hold `values` is there.
  void note(const SchemaTable& table, std::vector<std::size_t> columns, std::vector<SqlValue> values);
  // True when a known row of `table` holds `values[i]` in `columns[i]`.
  bool holds(const SchemaTable& table, const std::vector<std::size_t>& columns,
             const std::vector<const SqlValue*>& values) const;
  // The whole row of `table` vouched for whose `columns` hold `values`, or null.
  const SqlRow* vouched_row(const SchemaTable& table, const std::vector<std::size_t>& columns,
                            const SqlRow& values) const;
  std::size_t size() const { return known_.size(); }

 private:
  struct Known {
    const SchemaTable* table = nullptr;
    std::vector<std::size_t> columns;  // empty: every column, in order
    std::vector<SqlValue> values;
  };
  std::vector<Known> known_;
};

// Single values read in one transaction, kept per table while no row of
// the table changes: under the write connection's change hooks by the
// table's own change count, elsewhere while the connection changes no row
// at all (its total change count, triggers included, stays the same). Keys
// are a group text and the value's own key; a complete group holds every
// value it has. Rows read by key (get_record) are kept the same way, a few
// at a time.
struct TableMemo {
  std::int64_t total_changes = -1;
  db::TableChangeMark mark;
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  std::map<std::string, MemoGroup, std::less<>> complete_groups;
  std::map<std::string, std::any, std::less<>> records;
  ReferenceChecks present;  // rows known to be there (note_present_row)
};
struct ReadMemo {
  std::map<std::string, TableMemo, std::less<>> tables;
};

// The engine's state for one entry transaction.
struct CrudContext {
  sqlite3* db = nullptr;
  db::ChangeCollector* changes = nullptr;  // the write connection's change hooks, when on
  TerminalContext scope;  // the caller's tenant
  const SchemaRegistry* schema = nullptr;
  // What the context serves beyond an entry ("migration" for the derived
  // refresh after a migration); empty for entries.
  std::string operation_name;
  DerivedState derived;
  std::set<std::string, std::less<>> tables_read;
  ReadMemo reads;
};

// The kept value of `key` in `group`, read from `table` (none inside: known
// to be absent); nothing when not known or when a row of it changed since.
std::optional<std::optional<std::string>> recall_read(CrudContext& ctx, const SchemaTable& table,
                                                      std::string_view group, std::string_view key);
// Keeps one value (none: absent) of the group.
void remember_read(CrudContext& ctx, const SchemaTable& table, std::string_view group, std::string_view key,
                   std::optional<std::string> value);
// Keeps every value of the group: keys not given are absent.
void remember_group(CrudContext& ctx, const SchemaTable& table, std::string_view group, MemoGroup values);
// Rows of `table` this transaction read or found, known to be there while no
// row of the table changed since: by the columns a reference names (a read
// row of a table some foreign key names notes its identity columns).
void note_present_row(CrudContext& ctx, const SchemaTable& table, std::vector<std::size_t> columns,
                      std::vector<SqlValue> values);
// A row read by key: it and the parent rows its immediate foreign keys name
// (the connection enforces them, so they are there too).
struct PresentRow {
  const SchemaTable* table = nullptr;
  std::vector<std::size_t> columns;
  SqlRow values;
};
std::vector<PresentRow> present_rows_of(CrudContext& ctx, const SchemaTable& table, const StatementRow& row);
void note_present_rows(CrudContext& ctx, std::vector<PresentRow> rows);
bool known_present(CrudContext& ctx, const SchemaTable& table, const std::vector<std::size_t>& columns,
                   const std::vector<const SqlValue*>& values);
// The memo key of a record type read by its key values.
std::string record_memo_key(std::string_view record_type, const ColumnValues& key);
// The memo key of a listing of a record type: its statement and parameters.
std::string listing_memo_key(std::string_view record_type, std::string_view sql, const std::vector<SqlValue>& params);
// Listings longer than this are not kept.
inline constexpr std::size_t kKeptListingRows = 16;
// The kept record of `table` (an std::optional of the record type), or null
// when not known or when a row of the table changed since it was kept.
const std::any* recall_record(CrudContext& ctx, const SchemaTable& table, std::string_view key);
// Where `table` stands before an insert (under the change hooks only).
std::optional<db::TableChangeMark> mark_before_insert(CrudContext& ctx, const SchemaTable& table);
// Keeps the row an insert answered as the record of `record_type` a read by
// its key (the primary key without the tenant columns) finds, when that
// insert was the table's one change since `before`: no trigger wrote the row.
void remember_inserted_record(CrudContext& ctx, const SchemaTable& table,
                              const std::optional<db::TableChangeMark>& before, std::string_view record_type,
                              const SqlRow& row, std::any record);
// Keeps one record; at most kKeptRecords a table, all dropped when full.
inline constexpr std::size_t kKeptRecords = 32;
void remember_record(CrudContext& ctx, const SchemaTable& table, std::string key, std::any record);

// Fails with "CRUD requires an entry-owned transaction" outside a transaction.
// `changes`: the connection's change hooks (Connection::change_collector), when on.
Result<CrudContext> open_crud_context(sqlite3* db, TerminalContext scope, const SchemaRegistry& schema,
                                      const DerivedRegistry* derived = nullptr, db::ChangeCollector* changes = nullptr);

Result<const SchemaTable*> find_schema_table(const CrudContext& ctx, std::string_view name);

// "tax_id", "store_type", "location_name" as text; else "unknown scope binding".
Result<SqlValue> scope_binding_value(const CrudContext& ctx, std::string_view name);

// Confines the table under the alias to the caller's tenant; first brings the
// derivations that output the table up to date and records it as read.
Result<std::string> scope_condition(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                    Params& params);

// Clears the streaming-read flag when it ends.
class StreamingReadGuard {
 public:
  explicit StreamingReadGuard(CrudContext* ctx) : ctx_(ctx) {}
  StreamingReadGuard(StreamingReadGuard&& o) noexcept : ctx_(o.ctx_) { o.ctx_ = nullptr; }
  StreamingReadGuard& operator=(StreamingReadGuard&&) = delete;
  ~StreamingReadGuard() {
    if (ctx_) ctx_->derived.streaming = false;
  }

 private:
  CrudContext* ctx_;
};

Result<StreamingReadGuard> begin_streaming_read(CrudContext& ctx);
AppError streaming_read_error();

// "{alias}.{quoted column}" for every column, joined with ",".
std::string all_columns_list(const SchemaTable& table, std::string_view alias);
// Quoted names of the given columns without alias, joined with ",".
std::string quoted_columns_by_index(const SchemaTable& table, const std::vector<std::size_t>& positions);
std::vector<std::size_t> all_positions(const SchemaTable& table);

// Scope condition, then "r.{column} = ?N" per key value, joined with " AND ".
Result<std::string> primary_key_condition(CrudContext& ctx, const SchemaTable& table, const SqlRow& key,
                                          Params& params);

// Rows whose key over the columns is one of the tuples; see key_set.cpp.
Result<std::string> key_tuple_in_condition(const SchemaTable& table, std::string_view alias,
                                           const std::vector<std::size_t>& columns,
                                           const std::vector<SqlRow>& tuples, Params& params);

// The "json_extract(k.value,'$[i]')" texts for first <= i < end.
std::vector<std::string> collect_json_key_extracts(std::size_t first, std::size_t end);

}  // namespace velmora::crud

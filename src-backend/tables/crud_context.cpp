/*
 * Opens the context a CRUD operation runs in, remembers what that context has read, and builds the
 * SQL conditions that limit statements to its scope and keys. What is remembered sits in one memo
 * per table, and reads and writes of it go through current_memo, which first empties a memo whose
 * table may have changed. ReferenceChecks holds rows known to exist, so that a later check can be
 * answered from memory. The condition builders return SQL text and append the values to a shared
 * parameter list, so text and parameters must be used together.
 */
#include "tables/crud_context.hpp"

#include <algorithm>

#include "tables/column_value.hpp"
#include "tables/statement_fragments.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <variant>

#include "tables/column_value.hpp"
#include "tables/derived_tables.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {

// The context keeps plain pointers to the connection, schema, derived registry and change
// collector, so these must outlive it. Both derived and changes may be null; without a collector a
// memo can be judged by the connection's change count alone.
Result<CrudContext> open_crud_context(sqlite3* db, TerminalContext scope, const SchemaRegistry& schema,
                                      const DerivedRegistry* derived, db::ChangeCollector* changes) {
  if (db == nullptr || !in_transaction(db)) return invalid_input("CRUD requires an entry-owned transaction");
  CrudContext ctx;
  ctx.db = db;
  ctx.changes = changes;
  ctx.scope = std::move(scope);
  ctx.schema = &schema;
  ctx.derived.registry = derived;
  // One entry per binding, so a binding's index in the registry also finds its entry here.
  if (derived) ctx.derived.stale.resize(derived->bindings.size());
  return ctx;
}

namespace {

// Drops what was kept of `table` once a row of it changed (without change
// hooks, or for a derived table, whose rows lag its sources' writes: once
// any row changed); answers its memo ready for use.
TableMemo& current_memo(CrudContext& ctx, const SchemaTable& table) {
  auto it = ctx.reads.tables.find(table.name);
  if (it == ctx.reads.tables.end()) it = ctx.reads.tables.emplace(table.name, TableMemo{}).first;
  TableMemo& memo = it->second;
  // SQLite counts changed rows for the whole connection, so an equal count means that no table has
  // changed and the memo stands. This is the cheap test that most repeated reads can end on.
  const std::int64_t total = ctx.db ? sqlite3_total_changes64(ctx.db) : 0;
  if (memo.total_changes == total) return memo;
  // The count has moved, but perhaps through another table. If it went from 10 to 12 and this
  // table's mark is the same, the memo is stamped 12 and kept. Derived tables skip this test and
  // are dropped on any change.
  if (ctx.changes && memo.total_changes >= 0 && !is_derived_output(ctx, table)) {
    const db::TableChangeMark mark = db::table_change_mark(*ctx.changes, table.name);
    if (mark == memo.mark) {
      memo.total_changes = total;
      return memo;
    }
  }
  // Everything is dropped together, which also ends the life of pointers handed out by
  // recall_record. Count and mark are then taken afresh, so that what is stored next belongs to
  // the present state.
  memo.values.clear();
  memo.complete_groups.clear();
  memo.records.clear();
  memo.present = ReferenceChecks{};
  memo.total_changes = total;
  if (ctx.changes) memo.mark = db::table_change_mark(*ctx.changes, table.name);
  return memo;
}

// The NUL keeps group and key apart: "ab" with "c" and "a" with "bc" would otherwise give the same
// text. This relies on the group holding no NUL itself.
std::string memo_key(std::string_view group, std::string_view key) {
  std::string out(group);
  out.push_back('\0');
  out += key;
  return out;
}

}  // namespace

// The answer has three forms. An empty outer optional means nothing is known and the caller must
// read; an empty inner one means the value is known to be absent; otherwise the value is inside. A
// value remembered singly is found before a complete group is asked.
std::optional<std::optional<std::string>> recall_read(CrudContext& ctx, const SchemaTable& table,
                                                      std::string_view group, std::string_view key) {
  TableMemo& memo = current_memo(ctx, table);
  if (!memo.values.empty()) {
    if (auto it = memo.values.find(memo_key(group, key)); it != memo.values.end()) return it->second;
  }
  // A complete group holds every key that exists, so a key missing from it is proof of absence and
  // not a reason to read.
  if (auto whole = memo.complete_groups.find(group); whole != memo.complete_groups.end()) {
    if (auto it = whole->second.find(key); it != whole->second.end()) return std::optional<std::string>(it->second);
    return std::optional<std::string>{};
  }
  return std::nullopt;
}

// An empty value records that the read found nothing. Call this before anything else is written to
// the table: the value is filed under the state at the time of this call, not that of the read.
void remember_read(CrudContext& ctx, const SchemaTable& table, std::string_view group, std::string_view key,
                   std::optional<std::string> value) {
  current_memo(ctx, table).values.insert_or_assign(memo_key(group, key), std::move(value));
}

// The values must be the whole group, since recall_read takes a missing key as absent. An earlier
// group of the same name is replaced, not merged.
void remember_group(CrudContext& ctx, const SchemaTable& table, std::string_view group, MemoGroup values) {
  TableMemo& memo = current_memo(ctx, table);
  if (auto it = memo.complete_groups.find(group); it != memo.complete_groups.end()) {
    it->second = std::move(values);
    return;
  }
  memo.complete_groups.emplace(std::string(group), std::move(values));
}

namespace {

// A value's kind and bytes, so two keys are equal only for equal values.
void append_memo_value(std::string& out, const SqlValue& value) {
  // The kind goes first, so integer 1 and text "1" give different bytes. NULL adds nothing after
  // it.
  out.push_back(static_cast<char>('0' + value.index()));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          // Hexadecimal form writes the double exactly, so two neighbouring values do not fall
          // together as they could with a fixed number of decimals.
          out += fmt::format("{:a}", v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // The length in front marks where the text ends, so one that contains a NUL or digits
          // cannot run into the next value. "ab" is written as 2:ab.
          out += std::to_string(v.size());
          out.push_back(':');
          out += v;
        } else if constexpr (std::is_same_v<V, Blob>) {
          out += std::to_string(v.size());
          out.push_back(':');
          out.append(v.begin(), v.end());
        }
      },
      value);
}

}  // namespace

// Parameters are part of the key in their order, so the same SQL with other values is another
// listing. The record type is included because the kept record is untyped and the same SQL could
// fill different types.
std::string listing_memo_key(std::string_view record_type, std::string_view sql, const std::vector<SqlValue>& params) {
  std::string out("list");
  out.push_back('\0');
  out += record_type;
  out.push_back('\0');
  out += sql;
  for (const auto& value : params) {
    out.push_back('\0');
    append_memo_value(out, value);
  }
  return out;
}

// The columns are written in the order given, so callers must agree on one order to find each
// other's records. remember_inserted_record sorts its columns for this reason.
std::string record_memo_key(std::string_view record_type, const ColumnValues& key) {
  std::string out(record_type);
  for (const auto& cv : key) {
    out.push_back('\0');
    out += std::to_string(cv.column);
    append_memo_value(out, cv.value);
  }
  return out;
}

// The pointer leads into the memo and is good only until the table's records are dropped or
// replaced, so use or copy the record before storing another or writing to the table.
const std::any* recall_record(CrudContext& ctx, const SchemaTable& table, std::string_view key) {
  TableMemo& memo = current_memo(ctx, table);
  if (auto it = memo.records.find(key); it != memo.records.end()) return &it->second;
  return nullptr;
}

void remember_record(CrudContext& ctx, const SchemaTable& table, std::string key, std::any record) {
  TableMemo& memo = current_memo(ctx, table);
  // At the limit the records are all dropped instead of tracking their age. This bounds memory and
  // costs no more than reading them again.
  if (memo.records.size() >= kKeptRecords) memo.records.clear();
  memo.records.insert_or_assign(std::move(key), std::move(record));
}

// The columns and values are paired by position. Reaching the limit starts an empty set, which
// only loses shortcuts, because a missing entry means unknown.
void note_present_row(CrudContext& ctx, const SchemaTable& table, std::vector<std::size_t> columns,
                      std::vector<SqlValue> values) {
  TableMemo& memo = current_memo(ctx, table);
  if (memo.present.size() >= kKeptRecords) memo.present = ReferenceChecks{};
  memo.present.note(table, std::move(columns), std::move(values));
}

// One row read can prove several rows present: itself, if other tables refer to it, and the parent
// behind each foreign key. The row must hold the table's columns in table order, as its cells are
// picked by column position. The cells are copied out because the statement's own texts end with
// its next step.
std::vector<PresentRow> present_rows_of(CrudContext& ctx, const SchemaTable& table, const StatementRow& row) {
  std::vector<PresentRow> out;
  if (table.referenced) {
    out.push_back(PresentRow{&table, table.identity_columns, cells_at(row, table.identity_columns)});
  }
  for (const auto& fk : table.foreign_keys) {
    // A deferred key may point at a missing parent until commit, so it proves nothing yet. A key
    // with a NULL in it is not checked by SQL and is passed over as well.
    if (fk.deferred || fk.table == table.name || fk.local_positions.empty()) continue;
    if (std::any_of(fk.local_positions.begin(), fk.local_positions.end(), [&](auto at) { return row.is_null(at); }))
      continue;
    const SchemaTable* parent = ctx.schema ? ctx.schema->find(fk.table) : nullptr;
    // Derived parents are left out, since their rows lag behind the writes to their sources.
    if (!parent || is_derived_output(ctx, *parent)) continue;
    out.push_back(PresentRow{parent, fk.referenced_positions, cells_at(row, fk.local_positions)});
  }
  return out;
}

void note_present_rows(CrudContext& ctx, std::vector<PresentRow> rows) {
  for (auto& r : rows) {
    std::vector<const SqlValue*> values;
    for (const auto& v : r.values) values.push_back(&v);
    // Skipping known rows matters because many rows can share a parent: a hundred children of one
    // parent then take one place, not a hundred. The pointers in values must be used before
    // r.values is moved away.
    if (!known_present(ctx, *r.table, r.columns, values))
      note_present_row(ctx, *r.table, std::move(r.columns), std::move(r.values));
  }
}

// False means not known, not absent, so the caller still has to ask the database.
bool known_present(CrudContext& ctx, const SchemaTable& table, const std::vector<std::size_t>& columns,
                   const std::vector<const SqlValue*>& values) {
  return current_memo(ctx, table).present.holds(table, columns, values);
}

// Take this before the insert and hand it to remember_inserted_record afterwards. With no
// collector or for a derived table it is empty, and nothing is remembered later.
std::optional<db::TableChangeMark> mark_before_insert(CrudContext& ctx, const SchemaTable& table) {
  if (!ctx.changes || is_derived_output(ctx, table)) return std::nullopt;
  return db::table_change_mark(*ctx.changes, table.name);
}

void remember_inserted_record(CrudContext& ctx, const SchemaTable& table,
                              const std::optional<db::TableChangeMark>& before, std::string_view record_type,
                              const SqlRow& row, std::any record) {
  if (!before || !ctx.changes) return;
  const db::TableChangeMark after = db::table_change_mark(*ctx.changes, table.name);
  // The record is kept only if the insert is the table's sole change since the mark. From a count
  // of 4 it must be 5 now; a trigger that touched another row of the table would make it 6, and
  // the row might no longer be as written.
  if (after.unknown || before->unknown || after.rollbacks != before->rollbacks ||
      after.row_changes != before->row_changes + 1)
    return;
  // As encode_pairs gives a key record: its columns in ascending order.
  ColumnValues key;
  for (auto c : non_scope_key_columns(table)) {
    if (c >= row.size()) return;
    key.push_back(ColumnValue{c, row[c]});
  }
  std::sort(key.begin(), key.end(), [](const ColumnValue& a, const ColumnValue& b) { return a.column < b.column; });
  // The insert has itself changed the table, so this call first empties the old memo and then
  // stores the record in the fresh one.
  remember_record(ctx, table, record_memo_key(record_type, key), std::move(record));
}

// An empty column list marks a whole row, whose values are found by the table's column positions.
void ReferenceChecks::vouch_row(const SchemaTable& table, SqlRow row) {
  known_.push_back(Known{&table, {}, std::move(row)});
}

// The list must not be empty here, or the entry would be taken for a whole row.
void ReferenceChecks::note(const SchemaTable& table, std::vector<std::size_t> columns,
                           std::vector<SqlValue> values) {
  known_.push_back(Known{&table, std::move(columns), std::move(values)});
}

// The columns asked for may be a subset of an entry's: one noted for columns 1 and 2 also answers
// for column 1. A null pointer among the values makes the answer false.
bool ReferenceChecks::holds(const SchemaTable& table, const std::vector<std::size_t>& columns,
                            const std::vector<const SqlValue*>& values) const {
  for (const Known& k : known_) {
    if (k.table != &table && k.table->name != table.name) continue;
    bool all = true;
    // A single entry must match every column. Known pairs (1,2) and (3,4) do not prove that (1,4)
    // exists.
    for (std::size_t i = 0; i < columns.size() && all; ++i) {
      const SqlValue* have = nullptr;
      if (k.columns.empty()) {
        if (columns[i] < k.values.size()) have = &k.values[columns[i]];
      } else {
        for (std::size_t j = 0; j < k.columns.size(); ++j) {
          if (k.columns[j] == columns[i]) have = &k.values[j];
        }
      }
      all = have && values[i] && *have == *values[i];
    }
    if (all) return true;
  }
  return false;
}

// Only whole rows are looked at, since the caller gets the full row back. The pointer leads into
// known_ and may dangle once another entry is added.
const SqlRow* ReferenceChecks::vouched_row(const SchemaTable& table, const std::vector<std::size_t>& columns,
                                           const SqlRow& values) const {
  for (const Known& k : known_) {
    if (!k.columns.empty() || (k.table != &table && k.table->name != table.name)) continue;
    bool all = columns.size() == values.size();
    for (std::size_t i = 0; i < columns.size() && all; ++i)
      all = columns[i] < k.values.size() && k.values[columns[i]] == values[i];
    if (all) return &k.values;
  }
  return nullptr;
}

Result<const SchemaTable*> find_schema_table(const CrudContext& ctx, std::string_view name) {
  if (const auto* table = ctx.schema->find(name)) return table;
  return invalid_input(fmt::format("schema table {} is missing", name));
}

// These three names are also listed in scope_condition, so a new scope column has to be added in
// both places.
Result<SqlValue> scope_binding_value(const CrudContext& ctx, std::string_view name) {
  if (name == "tax_id") return SqlValue{ctx.scope.tax_id};
  if (name == "store_type") return SqlValue{ctx.scope.store_type};
  if (name == "location_name") return SqlValue{ctx.scope.location_name};
  return invalid_input("unknown scope binding");
}

AppError streaming_read_error() { return invalid_input("database access during a streaming read is forbidden"); }

// A second streaming read on the same context is refused while the flag is set. The guard is given
// the context's address, so the context must not move or end before it.
Result<StreamingReadGuard> begin_streaming_read(CrudContext& ctx) {
  if (ctx.derived.streaming) return streaming_read_error();
  ctx.derived.streaming = true;
  return StreamingReadGuard(&ctx);
}

// The result is a condition that can stand alone or have " AND " put after it; a table without
// scope gives "1", which is true for each row. A table scoped through its parent gets an EXISTS
// over the parent, whose own condition is built by the same method. Derived data is refreshed
// first for each table on the way up.
Result<std::string> scope_condition(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                    Params& params) {
  VELMORA_TRY(refresh_derived_for_read(ctx, table));
  if (!ctx.tables_read.contains(table.name)) ctx.tables_read.insert(table.name);
  switch (table.scope.kind) {
    case TableScope::Kind::Parent: {
      VELMORA_ASSIGN_OR_RETURN(const SchemaTable* parent, find_schema_table(ctx, table.scope.parent));
      // Adding to the alias at each level keeps the names apart: r, then r_parent, then
      // r_parent_parent.
      std::string parent_alias = fmt::format("{}_parent", alias);
      VELMORA_ASSIGN_OR_RETURN(std::string conditions, scope_condition(ctx, *parent, parent_alias, params));
      for (const auto& [local, ref] : table.scope.parent_pairs) {
        conditions += fmt::format(" AND {}.{}={}.{}", alias, quote_identifier(local), parent_alias,
                                  quote_identifier(ref));
      }
      return fmt::format("EXISTS(SELECT 1 FROM {} AS {} WHERE {})", quote_identifier(parent->name),
                         parent_alias, conditions);
    }
    case TableScope::Kind::None:
      return std::string("1");
    case TableScope::Kind::Tenant:
      break;
  }
  if (table.scope.columns.empty()) return std::string("1");
  std::string out;
  for (const auto& column : table.scope.columns) {
    if (column != "tax_id" && column != "store_type" && column != "location_name")
      return invalid_input("unknown schema scope column");
    // The value goes into the parameters and only its placeholder into the text, so a quote in a
    // location name cannot alter the SQL.
    VELMORA_ASSIGN_OR_RETURN(SqlValue value, scope_binding_value(ctx, column));
    if (!out.empty()) out += " AND ";
    out.append(alias).push_back('.');
    append_quoted_identifier(out, column);
    out.push_back('=');
    out += push_bind_param(params, std::move(value));
  }
  return out;
}

// The list follows the table's column order, so cell i of the resulting row is column i, as code
// that indexes rows by column position needs. The 24 is only a guess at the room per name.
std::string all_columns_list(const SchemaTable& table, std::string_view alias) {
  std::string out;
  out.reserve(table.columns.size() * (alias.size() + 24));
  for (const auto& column : table.columns) {
    if (!out.empty()) out.push_back(',');
    out.append(alias).push_back('.');
    append_quoted_identifier(out, column.name);
  }
  return out;
}

std::string quoted_columns_by_index(const SchemaTable& table, const std::vector<std::size_t>& positions) {
  std::string out;
  for (auto pos : positions) {
    if (!out.empty()) out.push_back(',');
    out += quote_identifier(table.columns.at(pos).name);
  }
  return out;
}

std::vector<std::size_t> all_positions(const SchemaTable& table) {
  std::vector<std::size_t> out(table.columns.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

// The statement must call the table r. The scope condition comes first and is not empty, so each
// key column can simply add " AND ". A key shorter than the primary key restricts only the leading
// columns and may match several rows.
Result<std::string> primary_key_condition(CrudContext& ctx, const SchemaTable& table, const SqlRow& key,
                                          Params& params) {
  VELMORA_ASSIGN_OR_RETURN(std::string out, scope_condition(ctx, table, "r", params));
  std::string column_text;
  for (std::size_t i = 0; i < key.size() && i < table.primary_key.size(); ++i) {
    const auto& column = table.columns.at(table.primary_key[i]);
    out += " AND ";
    column_text.assign("r.");
    append_quoted_identifier(column_text, column.name);
    out += column_equals_param(column_text, key[i], params);
  }
  return out;
}

// The end is excluded: 0 and 2 give the paths $[0] and $[1]. The statement must provide the key
// rows under the name k.
std::vector<std::string> collect_json_key_extracts(std::size_t first, std::size_t end) {
  std::vector<std::string> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(fmt::format("json_extract(k.value,'$[{}]')", i));
  return out;
}

namespace {

// Kinds must agree before values are compared, so integer 1 and real 1.0 count as different and
// their column stays among the varying ones.
bool constant_value_equal(const SqlValue& a, const SqlValue& b) {
  if (a.index() != b.index()) return false;
  if (a.index() == 2) return std::get<2>(a) == std::get<2>(b);
  return compare_sql_values(a, b) == 0;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Columns with one value throughout become a plain equality, and only the others go into an IN.
// For (1,a) and (1,b) that is x = p1 AND y IN (p2,p3). No tuples gives "0", which matches nothing.
// The column list must not be empty, or the text would be. Each tuple needs a value for each
// column, and a NULL matches no row, as usual in SQL.
Result<std::string> key_tuple_in_condition(const SchemaTable& table, std::string_view alias,
                                           const std::vector<std::size_t>& columns,
                                           const std::vector<SqlRow>& tuples, Params& params) {
  if (tuples.empty()) return std::string("0");
  std::vector<std::size_t> constant, varying;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    bool same = true;
    for (const auto& tuple : tuples) {
      if (!constant_value_equal(tuple.at(k), tuples.front().at(k))) {
        same = false;
        break;
      }
    }
    (same ? constant : varying).push_back(k);
  }
  auto column_ref = [&](std::size_t k) {
    return fmt::format("{}.{}", alias, quote_identifier(table.columns.at(columns[k]).name));
  };
  std::vector<std::string> pieces;
  for (auto k : constant) {
    pieces.push_back(fmt::format("{} = {}", column_ref(k), push_bind_param(params, tuples.front()[k])));
  }
  if (!varying.empty()) {
    // Up to 256 tuples get a parameter per varying value; beyond that they travel as one JSON
    // parameter, so the number of parameters stops growing. With two varying columns, 256 tuples
    // take 512 parameters and 257 take one.
    if (tuples.size() <= 256) {
      if (varying.size() == 1) {
        std::vector<std::string> holders;
        for (const auto& tuple : tuples) holders.push_back(push_bind_param(params, tuple[varying[0]]));
        pieces.push_back(fmt::format("{} IN ({})", column_ref(varying[0]), join(holders, ",")));
      } else {
        std::vector<std::string> cols, rows;
        for (auto k : varying) cols.push_back(column_ref(k));
        for (const auto& tuple : tuples) {
          std::vector<std::string> holders;
          for (auto k : varying) holders.push_back(push_bind_param(params, tuple[k]));
          rows.push_back(join(holders, ","));
        }
        // The separator closes one row and opens the next, so the outer parentheses here complete
        // the first and last: VALUES (p1,p2),(p3,p4).
        pieces.push_back(fmt::format("({}) IN (VALUES ({}))", join(cols, ","), join(rows, "),(")));
      }
    } else {
      // The tuples are nested in groups of 256: 600 of them make groups of 256, 256 and 88.
      json::array chunks;
      for (std::size_t start = 0; start < tuples.size(); start += 256) {
        json::array chunk;
        for (std::size_t t = start; t < std::min(tuples.size(), start + 256); ++t) {
          json::array row;
          for (auto k : varying) {
            // A non-finite real ends the whole build here. The constant columns may have added
            // parameters already, so the list must not be reused after a failure.
            VELMORA_ASSIGN_OR_RETURN(auto v, sql_value_to_json(tuples[t][k]));
            row.push_back(std::move(v));
          }
          chunk.emplace_back(std::move(row));
        }
        chunks.emplace_back(std::move(chunk));
      }
      std::string holder = push_bind_param(params, compact_json_text(json::value(std::move(chunks))));
      std::vector<std::string> cols;
      for (auto k : varying) {
        // Blobs travel as upper-case hex in the JSON, so the column is put through hex(), which
        // writes the same form. Comparing the raw blob with that text would not match.
        bool blob = table.columns.at(columns[k]).kind == ColumnKind::Blob;
        cols.push_back(blob ? fmt::format("hex({})", column_ref(k)) : column_ref(k));
      }
      // The first json_each walks the groups and the second the tuples inside each, from which the
      // extracts take the values in the order of cols.
      pieces.push_back(fmt::format("({}) IN (SELECT {} FROM json_each({}) AS b, json_each(b.value) AS k)",
                                   join(cols, ","), join(collect_json_key_extracts(0, varying.size()), ","),
                                   holder));
    }
  }
  return join(pieces, " AND ");
}

}  // namespace velmora::crud

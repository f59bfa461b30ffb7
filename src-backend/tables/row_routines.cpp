/*
 * Turns reads and writes on a schema table into parameterized SQLite statements confined to the
 * context's scope. A listing joins the scope's condition to the filter, takes its text from a
 * process-wide store of query shapes where it can, and steps the rows into a sink. Parameter order
 * is shared state in effect: scope first, then filter or key, then page, and a stored text works
 * only while the builders and the parameter functions agree on it. Writes check permission, then
 * references, then run; on tables that feed derived tables they also report the keys touched
 * before and after. RowInserter and RowUpdater keep a prepared statement between calls for runs of
 * alike writes.
 */
#include "tables/row_routines.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tables/column_value.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"
#include "tables/statement.hpp"
#include "tables/statement_fragments.hpp"
#include "tables/table_writes.hpp"
#include "database/sqlite.hpp"

namespace velmora::crud {

namespace {

// The scope's parameters are pushed before the filter's, the order scope_params and select_params
// repeat. The brackets keep an OR in the filter inside the scope: without them "scope AND x OR y"
// would let rows matching y through from any scope.
Result<std::string> scoped_filter_condition(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                            Params& params) {
  VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, table, "r", params));
  VELMORA_ASSIGN_OR_RETURN(auto where, compile_filter(ctx, table, "r", filter, params));
  std::string out;
  // The 9 is the fixed text: one opening bracket, the seven characters of ") AND (", and one
  // closing bracket.
  out.reserve(scope.size() + where.size() + 9);
  out.push_back('(');
  out += scope;
  out += ") AND (";
  out += where;
  out.push_back(')');
  return out;
}

// Uses the index in the row as the column position, so the row must hold every column in table
// order.
ColumnValues as_column_values(const SqlRow& row) {
  ColumnValues out;
  for (std::size_t i = 0; i < row.size(); ++i) out.push_back(ColumnValue{i, row[i]});
  return out;
}

// `captured` says which table column each value of a row belongs to, in the same order as the
// values.
std::vector<SqlRow> key_rows(const SchemaTable& table, const std::vector<std::size_t>& captured,
                             const std::vector<SqlRow>& rows) {
  std::vector<SqlRow> out;
  for (const auto& row : rows) out.push_back(primary_key_of(table, captured, row));
  return out;
}

// Whole stored rows feed the derived keys through their captured columns
// alone, as a row inserted with only those returned does.
Result<void> note_full_rows(CrudContext& ctx, const SchemaTable& table, const std::vector<SqlRow>& raw_rows,
                            const ReferenceChecks* known = nullptr) {
  const auto captured = derived_sources_for_table(ctx, table);
  std::vector<SqlRow> rows;
  for (const auto& raw : raw_rows) {
    VELMORA_ASSIGN_OR_RETURN(auto row, normalize_stored_columns(table, captured, collect_values_by_index(captured, raw)));
    rows.push_back(std::move(row));
  }
  return note_derived_source_write(ctx, table, captured, rows, known);
}

// Drops given scope columns: the scope always supplies them.
void drop_scope_columns(const SchemaTable& table, ColumnValues& values) {
  // A position past the last column is not looked up here and stays in the list.
  std::erase_if(values, [&](const ColumnValue& cv) {
    return cv.column < table.columns.size() && table.is_scope_column(table.columns[cv.column].name);
  });
}

// Read statement texts by query shape. The shape (table, select list,
// condition form, order) decides the text; the values only fill the
// parameters, bound in the order the builders push them. Only shapes of the
// built-in registry, which lives as long as the process, are kept.
class ShapeTexts {
 public:
  // The pointer is used after the lock is gone. That holds because a rehash of an unordered_map
  // does not move its elements, and keep neither erases nor overwrites one.
  const std::string* find(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
  }
  void keep(const std::string& key, const std::string& text) {
    std::unique_lock lock(mutex_);
    // Once 4096 texts are held, new shapes are simply built on each call. When two threads miss
    // the same key, try_emplace keeps the first text, so a pointer already handed out by find
    // still sees the same string.
    if (texts_.size() < kLimit) texts_.try_emplace(key, text);
  }

 private:
  static constexpr std::size_t kLimit = 4096;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> texts_;  // never erased: found texts stay put
};

ShapeTexts& shape_texts() {
  static ShapeTexts texts;
  return texts;
}

// Compares addresses, not contents. The keys contain the address of the SchemaTable, so with a
// registry that could be freed, a later table at the same address would be given the old table's
// text.
bool keeps_shapes(const CrudContext& ctx) { return ctx.schema == &generated_shop_registry(); }

// Fixed-width bytes need no separators between fields. The type must be trivially copyable and
// free of padding, or equal values could give different keys. Byte order is no concern, since keys
// stay within the process.
template <class T>
void put_bytes(std::string& key, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}

// The scope's parameters and read bookkeeping, as scope_condition gives them.
// Without `bookkeeping` only the parameters (to check a freshly built text).
Result<void> scope_params(CrudContext& ctx, const SchemaTable& table, Params& params, bool bookkeeping) {
  // A text found by shape skips scope_condition, so the refresh of derived tables and the note in
  // tables_read have to happen here. When a fresh build is being checked, that build has already
  // done both.
  if (bookkeeping) {
    VELMORA_TRY(refresh_derived_for_read(ctx, table));
    if (!ctx.tables_read.contains(table.name)) ctx.tables_read.insert(table.name);
  }
  switch (table.scope.kind) {
    case TableScope::Kind::Parent: {
      // A table scoped through its parent takes the parameters of the nearest ancestor with its
      // own scope columns, and each ancestor on the way gets the same bookkeeping. The recursion
      // relies on the chain of parents ending.
      VELMORA_ASSIGN_OR_RETURN(const SchemaTable* parent, find_schema_table(ctx, table.scope.parent));
      return scope_params(ctx, *parent, params, bookkeeping);
    }
    case TableScope::Kind::None:
      return {};
    case TableScope::Kind::Tenant:
      break;
  }
  // Values follow the order of scope.columns, which must be the order in which scope_condition
  // binds them.
  for (const auto& column : table.scope.columns) {
    VELMORA_ASSIGN_OR_RETURN(SqlValue value, scope_binding_value(ctx, column));
    params.push_back(std::move(value));
  }
  return {};
}

// Appends the filter's shape to `key` and its values to `values`; false for
// forms whose text depends on more than the shape (IN lists, related tables)
// or whose values fail (the full build then gives the error).
bool filter_shape(const SchemaTable& table, const FilterNode& node, std::string& key, Params& values) {
  // Walks the tree from the top down. On false, `key` and `values` are left partly filled and the
  // caller has to discard them.
  key.push_back(static_cast<char>(node.kind));
  switch (node.kind) {
    case FilterKind::And:
    case FilterKind::Or:
      // The child count keeps nesting distinct. Without it, OR(AND(a, b), c) and OR(AND(a), b, c)
      // would write the same bytes; with it the OR records 2 children in the first and 3 in the
      // second.
      put_bytes(key, node.children.size());
      for (const auto& child : node.children) {
        if (!filter_shape(table, child, key, values)) return false;
      }
      return true;
    case FilterKind::Compare: {
      if (node.column >= table.columns.size()) return false;
      auto value = json_to_column_value(table.columns[node.column], node.value);
      if (!value) return false;
      put_bytes(key, node.column);
      key.push_back(static_cast<char>(node.op));
      // Whether the value is null belongs to the shape, the value itself does not: a comparison
      // with 5 and one with 7 share a key, a comparison with null gets its own. If the builder
      // binds nothing for a null, the parameter check in shaped_select_sql fails and the text is
      // not kept.
      key.push_back(node.value.is_null() ? 'n' : 'v');
      key.push_back(is_null(*value) ? 'n' : 'v');
      values.push_back(std::move(*value));
      return true;
    }
    case FilterKind::Like:
      // An over-long pattern goes to the full build, like a column position out of range.
      if (node.column >= table.columns.size() || node.pattern.size() > kMaxLikePatternBytes) return false;
      put_bytes(key, node.column);
      values.push_back(SqlValue{node.pattern});
      return true;
    case FilterKind::IsNull:
      if (node.column >= table.columns.size()) return false;
      put_bytes(key, node.column);
      // No value is pushed, since the test binds none. The flag separates the two opposite tests.
      key.push_back(node.is_null ? 'n' : 'v');
      return true;
    default:
      return false;
  }
}

// A listing that asks for a page; a whole listing's text has no LIMIT
// clause, one thing less to compile again after each write.
bool pages(const RowQuery& query) { return query.limit != all_rows_limit || query.offset != 0; }

// The listing's shape.
bool select_shape(const SchemaTable& table, const RowQuery& query, bool all, std::span<const std::size_t> columns,
                  std::string& key, Params& values) {
  // The leading byte keeps whole-row listings, column listings and the 'G' keys of
  // shaped_get_row_sql apart in the one shared map.
  key.push_back(all ? 'A' : 'S');
  put_bytes(key, &table);
  put_bytes(key, columns.size());
  for (auto pos : columns) put_bytes(key, pos);
  key.push_back(query.storage_order ? 's' : 'o');
  // The length goes before the name so that the bytes of an index name cannot run into the fields
  // after it.
  put_bytes(key, query.index.size());
  key.append(query.index);
  // Records that the listing pages, not which page: limit 20 offset 40 and limit 50 offset 0 share
  // one text and differ in their two last parameters.
  key.push_back(pages(query) ? 'p' : 'w');
  put_bytes(key, query.sort.size());
  for (const auto& k : query.sort) {
    put_bytes(key, k.column);
    key.push_back(static_cast<char>(k.collation));
    key.push_back(static_cast<char>(k.nulls));
    key.push_back(static_cast<char>(k.direction));
  }
  return filter_shape(table, query.filter, key, values);
}

// The parameters of a listing whose text came from its shape.
Result<void> select_params(CrudContext& ctx, const SchemaTable& table, const RowQuery& query, Params& values,
                           Params& params, bool bookkeeping) {
  // Scope, filter, limit, offset: the push order of build_select_sql. A clause with a parameter
  // added there needs its counterpart here. The filter values are moved out, so `values` is spent
  // afterwards.
  VELMORA_TRY(scope_params(ctx, table, params, bookkeeping));
  for (auto& value : values) params.push_back(std::move(value));
  if (!pages(query)) return {};
  params.emplace_back(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(query.limit));
  // The offset is unsigned while SQLite integers are signed 64-bit. The test and its message match
  // build_select_sql, so a known shape and a new one fail alike.
  if (query.offset > static_cast<std::uint64_t>(INT64_MAX))
    return db_unavailable("number too large to fit in target type");
  params.emplace_back(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(query.offset));
  return {};
}

// The listing's SELECT over the given select list.
Result<std::string> build_select_sql(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                     std::string_view select_list, Params& params,
                                     const std::optional<RowidRange>& rowids = std::nullopt) {
  // Comes first although the condition stands in the middle of the text, so that scope and filter
  // take the first parameters and the rowid range and page follow.
  VELMORA_ASSIGN_OR_RETURN(auto condition, scoped_filter_condition(ctx, table, query.filter, params));
  std::string order_by;
  // The caller's sort goes through complete_tie_break before it becomes a clause. Storage order
  // leaves the clause out altogether.
  if (!query.storage_order) order_by = order_by_clause(table, complete_tie_break(table, query.sort, query.filter));
  std::string sql;
  sql.reserve(select_list.size() + table.name.size() + condition.size() + order_by.size() + 48);
  sql += "SELECT ";
  sql += select_list;
  sql += " FROM ";
  append_quoted_identifier(sql, table.name);
  // In storage order the scope's columns must not lead the planner into an
  // index walk with a table look-up per row (its choice without statistics).
  if (query.storage_order) {
    sql += " AS r NOT INDEXED WHERE ";
  } else if (!query.index.empty()) {
    // With INDEXED BY, SQLite refuses to prepare a statement that cannot use the named index
    // instead of choosing another plan. Storage order takes precedence when a query sets both.
    sql += " AS r INDEXED BY ";
    append_quoted_identifier(sql, query.index);
    sql += " WHERE ";
  } else {
    sql += " AS r WHERE ";
  }
  sql += condition;
  if (rowids) {
    // BETWEEN includes both ends: a range from 101 to 200 covers 100 rowids. A first above the
    // second matches nothing.
    sql += " AND r.rowid BETWEEN ";
    sql += push_bind_param(params, SqlValue{rowids->first});
    sql += " AND ";
    sql += push_bind_param(params, SqlValue{rowids->second});
  }
  sql += order_by;
  if (!pages(query)) return sql;
  std::string limit = push_bind_param(params, SqlValue{static_cast<std::int64_t>(query.limit)});
  if (query.offset > static_cast<std::uint64_t>(INT64_MAX))
    return db_unavailable("number too large to fit in target type");
  std::string offset = push_bind_param(params, SqlValue{static_cast<std::int64_t>(query.offset)});
  sql += " LIMIT ";
  sql += limit;
  sql += " OFFSET ";
  sql += offset;
  return sql;
}

// Steps the listing's statement under the streaming guard, handing each row
// position to `on_row(stmt)`.
template <class OnRow>
Result<void> step_rows(CrudContext& ctx, const std::string& sql, const Params& params, OnRow&& on_row) {
  // The guard is held until the function returns, so it covers each step and each call of
  // `on_row`. An error from `on_row` ends the listing and becomes its result.
  VELMORA_ASSIGN_OR_RETURN(auto stmt, prepare_bound(ctx.db, sql, params));
  VELMORA_ASSIGN_OR_RETURN(auto guard, begin_streaming_read(ctx));
  for (;;) {
    VELMORA_ASSIGN_OR_RETURN(bool has_row, step_statement(ctx.db, stmt));
    if (!has_row) return {};
    VELMORA_TRY(on_row(stmt));
  }
}

// StatementRow looks at the live statement, and the next step replaces what it shows. A sink has
// to copy whatever it wants to keep before it returns.
Result<void> stream_in_place(CrudContext& ctx, const std::string& sql, const Params& params,
                             const StatementRowSink& sink) {
  return step_rows(ctx, sql, params, [&](Statement& stmt) { return sink(StatementRow(stmt.get())); });
}

Result<void> stream_rows(CrudContext& ctx, const std::string& sql, const Params& params, const RowSink& sink) {
  // Reusing the buffer means the sink's reference shows the next row after the next step; a sink
  // that keeps rows copies them, as the collecting overload of query_rows does.
  SqlRow row;  // one buffer for every row the sink sees
  return step_rows(ctx, sql, params, [&](Statement& stmt) {
    read_current_row_into(stmt, row);
    return sink(row);
  });
}

}  // namespace

namespace {

// The select list follows `columns` as given: {2, 0} puts the table's third column first in each
// row.
Result<std::string> build_columns_text(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                       std::span<const std::size_t> columns, Params& params,
                                       const std::optional<RowidRange>& rowids = std::nullopt) {
  std::string select_list;
  for (std::size_t pos : columns) {
    // Tested before the position is used as an index, so a bad one becomes an error instead of a
    // read past the columns.
    if (pos >= table.columns.size()) return db_unavailable(fmt::format("no column {} in {}", pos, table.name));
    if (!select_list.empty()) select_list.push_back(',');
    select_list += "r.";
    append_quoted_identifier(select_list, table.columns[pos].name);
  }
  if (select_list.empty()) return db_unavailable("a column list is required");
  return build_select_sql(ctx, table, query, select_list, params, rowids);
}

// The listing's text from its shape when known, else built (and kept when
// the shape's parameters come out as the build's). `all`: every column.
Result<std::string> shaped_select_sql(CrudContext& ctx, const SchemaTable& table, const RowQuery& query, bool all,
                                      std::span<const std::size_t> columns, Params& params) {
  // The full build serves as the fallback for queries without a usable shape and as the source of
  // each text that gets kept.
  auto build = [&](Params& out) -> Result<std::string> {
    if (all) return build_select_sql(ctx, table, query, all_columns_list(table, "r"), out);
    return build_columns_text(ctx, table, query, columns, out);
  };
  if (!keeps_shapes(ctx)) return build(params);
  std::string key;
  key.reserve(128);
  Params values;
  // Nothing has been written to `params` at this point, so the half-filled key and values can be
  // dropped and the build starts clean.
  if (!select_shape(table, query, all, columns, key, values)) return build(params);
  // The text is copied out to the caller; the parameters, the derived refresh and the read note
  // are redone for this call.
  if (const std::string* text = shape_texts().find(key)) {
    VELMORA_TRY(select_params(ctx, table, query, values, params, true));
    return *text;
  }
  VELMORA_ASSIGN_OR_RETURN(auto sql, build(params));
  // `check` recreates the parameters from the shape alone. Where they differ from the build's, the
  // text would later be run with wrong values, so it is not kept and such queries are built each
  // time. As `check` starts empty, `params` must be empty on entry too, or the two never match.
  Params check;
  if (select_params(ctx, table, query, values, check, false).ok() && check == params) shape_texts().keep(key, sql);
  return sql;
}

}  // namespace

Result<std::string> build_query_rows_sql(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                         Params& params) {
  return shaped_select_sql(ctx, table, query, true, {}, params);
}

// The text is built even when the filter can match nothing, so an error in the query still comes
// out and the read is still recorded. Just the run is skipped, and the sink is not called.
Result<void> query_rows(CrudContext& ctx, const SchemaTable& table, const RowQuery& query, const RowSink& sink) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto sql, build_query_rows_sql(ctx, table, query, params));
  if (filter_matches_nothing(query.filter)) return {};
  return stream_rows(ctx, sql, params, sink);
}

// Takes the same two steps as a caller that holds a ListingStatement itself, so both give the same
// rows.
Result<void> query_rows_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                 const StatementRowSink& sink) {
  VELMORA_ASSIGN_OR_RETURN(auto listing, prepare_listing(ctx, table, query));
  if (listing.matches_nothing) return {};
  return run_listing_in_place(ctx, listing, sink);
}

namespace {

// Searches the whole tree, since a related-table test may sit under any number of ANDs and ORs. A
// node without children gives false.
bool reads_related_tables(const FilterNode& node) {
  if (node.kind == FilterKind::Related) return true;
  return std::any_of(node.children.begin(), node.children.end(), reads_related_tables);
}

}  // namespace

Result<ListingStatement> prepare_listing(CrudContext& ctx, const SchemaTable& table, const RowQuery& query) {
  ListingStatement out;
  VELMORA_ASSIGN_OR_RETURN(out.sql, build_query_rows_sql(ctx, table, query, out.params));
  out.matches_nothing = filter_matches_nothing(query.filter);
  // True when neither the scope nor the filter brings in a second table. A parent scope fails the
  // test because its condition depends on the parent's rows.
  out.one_table = table.scope.kind != TableScope::Kind::Parent && !reads_related_tables(query.filter);
  return out;
}

// Does not look at matches_nothing; the caller tests it first. The refresh of derived tables and
// the read bookkeeping belong to prepare_listing and are not repeated when the listing runs.
Result<void> run_listing_in_place(CrudContext& ctx, const ListingStatement& listing, const StatementRowSink& sink) {
  return stream_in_place(ctx, listing.sql, listing.params, sink);
}

// Each row holds just the asked columns, in the order of `columns`, so a value's index in the row
// is not its table position.
Result<void> query_columns(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                           std::span<const std::size_t> columns, const RowSink& sink) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto sql, shaped_select_sql(ctx, table, query, false, columns, params));
  if (filter_matches_nothing(query.filter)) return {};
  return stream_rows(ctx, sql, params, sink);
}

Result<void> query_columns_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                    std::span<const std::size_t> columns, const StatementRowSink& sink) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto sql, shaped_select_sql(ctx, table, query, false, columns, params));
  if (filter_matches_nothing(query.filter)) return {};
  return stream_in_place(ctx, sql, params, sink);
}

Result<void> query_columns_in_place(CrudContext& ctx, const SchemaTable& table, const RowQuery& query,
                                    std::span<const std::size_t> columns, RowidRange rowids,
                                    const StatementRowSink& sink) {
  Params params;
  // The copy leaves the caller's query alone. Forcing storage order drops its sort and its named
  // index; the filter and the page still apply.
  RowQuery stored_order = query;
  stored_order.storage_order = true;
  // Goes straight to the build because the shape key has no field for a rowid range. Kept under
  // that key, this text would be handed to listings without a range, and theirs to this one.
  VELMORA_ASSIGN_OR_RETURN(auto sql, build_columns_text(ctx, table, stored_order, columns, params, rowids));
  return stream_in_place(ctx, sql, params, sink);
}

Result<std::vector<SqlRow>> query_rows(CrudContext& ctx, const SchemaTable& table, const RowQuery& query) {
  std::vector<SqlRow> rows;
  VELMORA_TRY(query_rows(ctx, table, query, [&](const SqlRow& row) -> Result<void> {
    rows.push_back(row);
    return {};
  }));
  return rows;
}

namespace {

Result<std::string> build_get_row_sql(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values,
                                      Params& params) {
  // The condition carries the scope as well as the key, so a row outside the scope reads as
  // absent, not as an error.
  VELMORA_ASSIGN_OR_RETURN(auto condition, primary_key_condition(ctx, table, key_values, params));
  std::string sql = "SELECT ";
  sql += all_columns_list(table, "r");
  sql += " FROM ";
  append_quoted_identifier(sql, table.name);
  sql += " AS r WHERE ";
  sql += condition;
  return sql;
}

// The key's parameters after the scope's, as primary_key_condition pushes them.
Result<void> get_row_params(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values, Params& params,
                            bool bookkeeping) {
  VELMORA_TRY(scope_params(ctx, table, params, bookkeeping));
  // Stops at the shorter of the two lists, the same width that shaped_get_row_sql puts in its key.
  for (std::size_t i = 0; i < key_values.size() && i < table.primary_key.size(); ++i) params.push_back(key_values[i]);
  return {};
}

// The primary-key read's text from its shape (table, key width, which key
// values are NULL) when known, else built and kept.
Result<std::string> shaped_get_row_sql(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values,
                                       Params& params) {
  if (!keeps_shapes(ctx)) return build_get_row_sql(ctx, table, key_values, params);
  std::string key;
  key.reserve(32);
  key.push_back('G');
  put_bytes(key, &table);
  std::size_t width = std::min(key_values.size(), table.primary_key.size());
  put_bytes(key, width);
  // NULL key values are part of the shape. A key of two columns whose second value is NULL ends in
  // "vn", and one with both values set ends in "vv", whatever the values are.
  for (std::size_t i = 0; i < width; ++i) key.push_back(is_null(key_values[i]) ? 'n' : 'v');
  if (const std::string* text = shape_texts().find(key)) {
    VELMORA_TRY(get_row_params(ctx, table, key_values, params, true));
    return *text;
  }
  VELMORA_ASSIGN_OR_RETURN(auto sql, build_get_row_sql(ctx, table, key_values, params));
  // The same test as in shaped_select_sql: the text is kept when the parameters rebuilt from the
  // shape equal those of the build, which again needs `params` to arrive empty.
  Params check;
  if (get_row_params(ctx, table, key_values, check, false).ok() && check == params) shape_texts().keep(key, sql);
  return sql;
}

}  // namespace

namespace {

// The row with the full key values stepped to, or none.
Result<std::optional<Statement>> step_to_row(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto sql, shaped_get_row_sql(ctx, table, key_values, params));
  VELMORA_ASSIGN_OR_RETURN(auto stmt, prepare_bound(ctx.db, sql, params));
  // One step is enough, as a full primary key matches at most one row.
  VELMORA_ASSIGN_OR_RETURN(bool has_row, step_statement(ctx.db, stmt));
  if (!has_row) return std::optional<Statement>{};
  // The statement is handed over still standing on its row. The caller reads from it before
  // stepping it or letting it go.
  return std::optional<Statement>(std::move(stmt));
}

}  // namespace

// An error means the read failed. An empty optional means that no such row exists in the scope.
Result<std::optional<SqlRow>> get_row(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, step_to_row(ctx, table, key_values));
  if (!stmt) return std::optional<SqlRow>{};
  return std::optional<SqlRow>(read_current_row(*stmt));
}

Result<std::optional<SqlRow>> get_row_by_key(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key) {
  VELMORA_ASSIGN_OR_RETURN(auto values, complete_primary_key(ctx, table, key));
  return get_row(ctx, table, values);
}

// When there is no row the sink is not called and the result is still a success, so a caller that
// must know has to note the call in its sink. `stmt` stays alive throughout the sink, which reads
// from it.
Result<void> get_row_by_key_in_place(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                     const StatementRowSink& sink) {
  VELMORA_ASSIGN_OR_RETURN(auto values, complete_primary_key(ctx, table, key));
  VELMORA_ASSIGN_OR_RETURN(auto stmt, step_to_row(ctx, table, values));
  if (!stmt) return {};
  return sink(StatementRow(stmt->get()));
}

// The prepared statement ends with this call. Code that inserts many rows saves the repeated
// compiling by holding one RowInserter.
Result<SqlRow> insert_row(CrudContext& ctx, const SchemaTable& table, ColumnValues changes,
                          ReferenceChecks* checked) {
  RowInserter inserter(ctx, table, checked);
  return inserter.insert(std::move(changes));
}

Result<SqlRow> RowInserter::insert(ColumnValues changes) { return run(std::move(changes), true); }

namespace {

// Binds `count` values in order and steps the kept statement to its end,
// handing each row to `on_row`; the statement is reset whatever happens.
template <class ValueAt, class OnRow>
Result<void> run_kept_statement(CrudContext& ctx, Statement& stmt, std::size_t count, ValueAt value_at, OnRow on_row) {
  // A reset keeps the old bindings, so each run has to bind every parameter again. The callers
  // compare the count with the statement through check_parameter_count when they prepare it.
  sqlite3_stmt* raw = stmt.get();
  for (std::size_t i = 0; i < count; ++i) {
    // SQLite numbers parameters from 1, so the value at index 0 goes to parameter 1.
    if (db::bind_sql_value(raw, static_cast<int>(i + 1), value_at(i)) != SQLITE_OK) {
      // The error is taken before the reset, because later calls on the connection can replace the
      // message it holds.
      AppError failed = db_failure(ctx.db, "bind");
      sqlite3_reset(raw);
      return failed;
    }
  }
  for (;;) {
    auto has_row = step_statement(ctx.db, stmt);
    if (!has_row) {
      sqlite3_reset(raw);
      return std::move(has_row).error();
    }
    // Runs on until no row is left even when the caller wants one row, since the statement
    // finishes its work only at its end.
    if (!*has_row) break;
    on_row();
  }
  sqlite3_reset(raw);
  return {};
}

}  // namespace

Result<void> RowInserter::add(ColumnValues changes) {
  VELMORA_TRY(run(std::move(changes), false));
  return {};
}

Result<std::int64_t> RowInserter::add_rowid(ColumnValues changes) {
  VELMORA_TRY(run(std::move(changes), false));
  // The rowid is that of the connection's last insert, not of a particular statement, so nothing
  // may insert between these two lines.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(ctx_->db));
}

Result<SqlRow> RowInserter::run(ColumnValues changes, bool answer_row) {
  CrudContext& ctx = *ctx_;
  const SchemaTable& table = *table_;
  VELMORA_TRY(check_write_allowed(ctx, table));
  // Scope columns are removed first and then added from the context, so a caller cannot place a
  // row in another scope and no column appears twice.
  drop_scope_columns(table, changes);
  for (const auto& column : table.scope_columns()) {
    VELMORA_ASSIGN_OR_RETURN(auto pos, column_position_by_name(table, column));
    VELMORA_ASSIGN_OR_RETURN(auto value, scope_binding_value(ctx, column));
    changes.push_back(ColumnValue{pos, std::move(value)});
  }
  // An insert has no stored row to merge with, so the same list serves as the whole row and as the
  // changed values.
  VELMORA_TRY(check_references_in_scope(ctx, table, changes, changes, checked_));
  const bool derived = is_derived_source(ctx, table);
  // RETURNING every column for a caller that reads the row, else only the
  // columns the derived tables capture, else nothing.
  const Returning returning = answer_row ? Returning::Row : derived ? Returning::Captured : Returning::None;
  // The kept statement fits if it returns the same columns and inserts the same columns in the
  // same order. Columns {0, 2} after {2, 0} are prepared again, since values are bound by place.
  bool same = stmt_.get() != nullptr && returning_ == returning && columns_.size() == changes.size();
  for (std::size_t i = 0; same && i < changes.size(); ++i) same = columns_[i] == changes[i].column;
  if (!same) {
    // Cleared before the new text is prepared. If that fails, the empty statement makes the next
    // call prepare again, whatever columns_ says.
    stmt_ = Statement();
    columns_.clear();
    for (const auto& cv : changes) columns_.push_back(cv.column);
    returning_ = returning;
    std::string sql;
    if (changes.empty()) {
      // SQLite accepts no empty column list, so a row without given values needs this form.
      sql = fmt::format("INSERT INTO {} DEFAULT VALUES", quote_identifier(table.name));
    } else {
      std::string placeholders;
      for (std::size_t i = 1; i <= changes.size(); ++i) {
        if (i > 1) placeholders.push_back(',');
        placeholders += fmt::format("?{}", i);
      }
      sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table.name),
                        quoted_columns_by_index(table, columns_), placeholders);
    }
    if (returning == Returning::Row) {
      sql = fmt::format("{} RETURNING {}", sql, quoted_columns_by_index(table, all_positions(table)));
    } else if (returning == Returning::Captured) {
      sql = fmt::format("{} RETURNING {}", sql, quoted_columns_by_index(table, derived_sources_for_table(ctx, table)));
    }
    VELMORA_ASSIGN_OR_RETURN(stmt_, prepare_statement(ctx.db, sql));
    // On a mismatch the statement is thrown away, so a later call with the same columns cannot
    // pick it up.
    if (auto counted = check_parameter_count(stmt_, changes.size()); !counted) {
      stmt_ = Statement();
      return std::move(counted).error();
    }
  }
  std::optional<SqlRow> first;
  VELMORA_TRY(run_kept_statement(
      ctx, stmt_, changes.size(), [&](std::size_t i) -> const SqlValue& { return changes[i].value; },
      [&] {
        // Keeps the first row; further calls just let the statement run out.
        if (!first) first = read_current_row(stmt_);
      }));
  if (returning == Returning::None) return SqlRow{};
  // The statement can succeed without a row, for example when a trigger skips the insert with
  // RAISE(IGNORE).
  if (!first) return db_unavailable("Query returned no rows");
  // This caller wants no row, so the returned columns serve the derived tables alone and the
  // answer is empty.
  if (returning == Returning::Captured) {
    auto captured = derived_sources_for_table(ctx, table);
    VELMORA_ASSIGN_OR_RETURN(auto row, normalize_stored_columns(table, captured, *first));
    VELMORA_TRY(note_derived_source_write(ctx, table, captured, {row}, checked_));
    return SqlRow{};
  }
  // The whole row is reduced to its captured columns for the derived tables, while the caller gets
  // it as SQLite returned it, before normalization.
  if (derived) VELMORA_TRY(note_full_rows(ctx, table, {*first}, checked_));
  return std::move(*first);
}

Result<std::optional<SqlRow>> update_row(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                         ColumnValues patch) {
  // The lambda moves the patch out and so can be called once; update_row_with calls make_patch at
  // most once.
  return update_row_with(ctx, table, key, [&]() -> Result<ColumnValues> { return std::move(patch); });
}

Result<std::optional<SqlRow>> update_row_with(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key,
                                              const std::function<Result<ColumnValues>()>& make_patch) {
  VELMORA_TRY(check_write_allowed(ctx, table));
  VELMORA_ASSIGN_OR_RETURN(auto key_values, complete_primary_key(ctx, table, key));
  VELMORA_ASSIGN_OR_RETURN(auto current_raw, get_row(ctx, table, key_values));
  // A missing row ends the update before make_patch runs, so whatever that function does or checks
  // happens for existing rows alone.
  if (!current_raw) return std::optional<SqlRow>{};
  VELMORA_ASSIGN_OR_RETURN(auto current, normalize_stored_row(table, *current_raw));
  VELMORA_ASSIGN_OR_RETURN(auto patch, make_patch());
  VELMORA_ASSIGN_OR_RETURN(auto after, update_stored_row(ctx, table, key_values, current, std::move(patch)));
  // With no differing value there is nothing to write, and the answer is the row as first read.
  if (!after) return current_raw;
  return after;
}

namespace {

// The patch values an update of the stored row writes: no scope or key
// column, only values that differ, references checked on the merged row.
Result<ColumnValues> changes_to_write(CrudContext& ctx, const SchemaTable& table, const SqlRow& current,
                                      ColumnValues patch, ReferenceChecks* checked) {
  // Checked here too, because update_stored_row and RowUpdater::apply can be called without going
  // through update_row_with.
  VELMORA_TRY(check_write_allowed(ctx, table));
  drop_scope_columns(table, patch);
  std::erase_if(patch, [&](const ColumnValue& cv) {  // a patch never moves a row
    // Dropping positions outside the row also keeps the writes into `merged` below within bounds.
    return cv.column >= current.size() ||
           std::find(table.primary_key.begin(), table.primary_key.end(), cv.column) != table.primary_key.end();
  });
  // `current` must be the whole row in table order. A stored 300 patched with 300 drops out; when
  // everything does, no statement runs, so no trigger fires and no derived key is marked.
  ColumnValues changes = retain_changed_values(std::move(patch), current);
  if (changes.empty()) return changes;
  if (!table.foreign_keys.empty()) {  // the merged row only feeds the reference checks
    SqlRow merged = current;
    // A foreign key of several columns may be patched in one of them. The merged row supplies the
    // stored values of the rest, so the complete key is checked.
    for (const auto& cv : changes) merged[cv.column] = cv.value;
    VELMORA_TRY(check_references_in_scope(ctx, table, as_column_values(merged), changes, checked));
  }
  return changes;
}

// The derived keys the stored row feeds before its update (none unless a source).
Result<DerivedKeyMap> derived_keys_before(CrudContext& ctx, const SchemaTable& table, const SqlRow& current) {
  // `current` is indexed by table position here, so it has to be a whole row.
  if (!is_derived_source(ctx, table)) return DerivedKeyMap{};
  auto captured = derived_sources_for_table(ctx, table);
  return derived_keys_for_rows(ctx, table, captured, {collect_values_by_index(captured, current)});
}

bool only_key_columns(const SchemaTable& table, const std::vector<std::size_t>& columns) {
  return std::all_of(columns.begin(), columns.end(), [&](std::size_t c) {
    return std::find(table.primary_key.begin(), table.primary_key.end(), c) != table.primary_key.end();
  });
}

}  // namespace

Result<std::optional<SqlRow>> update_stored_row(CrudContext& ctx, const SchemaTable& table, const SqlRow& key_values,
                                                const SqlRow& current, ColumnValues patch, ReferenceChecks* checked) {
  VELMORA_ASSIGN_OR_RETURN(auto changes, changes_to_write(ctx, table, current, std::move(patch), checked));
  if (changes.empty()) return std::optional<SqlRow>{};
  Params params;
  // Assignments push their parameters before the condition does. With two changed columns the
  // first two parameters are new values and the condition's begin at the third.
  auto assignments = collect_column_assignments(table, changes, params);
  VELMORA_ASSIGN_OR_RETURN(auto condition, primary_key_condition(ctx, table, key_values, params));
  bool derived = is_derived_source(ctx, table);
  // An update can move a row from one derived key to another. The old key cannot be worked out
  // from the new row, so it is taken before the statement runs.
  VELMORA_ASSIGN_OR_RETURN(auto before, derived_keys_before(ctx, table, current));
  std::string sql = fmt::format("UPDATE {} AS r SET {} WHERE {}", quote_identifier(table.name),
                                fmt::join(assignments, ","), condition);
  // The row comes back whole; it is the stored row unless a trigger wrote
  // more rows than the update (a timestamp trigger), then it is read again.
  const auto columns = all_positions(table);
  // The total includes rows written by triggers. One updated row that raises it by 1 was returned
  // as stored; a trigger that writes the row once more raises it by 2, and the returned values may
  // be out of date.
  const sqlite3_int64 changes_before = sqlite3_total_changes64(ctx.db);
  VELMORA_ASSIGN_OR_RETURN(auto returned, execute_returning_rows(ctx, sql, table, columns, params));
  const bool as_stored = sqlite3_total_changes64(ctx.db) - changes_before ==
                         static_cast<sqlite3_int64>(returned.size());
  std::vector<SqlRow> changed;
  for (const auto& row : returned) changed.push_back(primary_key_of(table, columns, row));
  if (derived) mark_derived_keys_dirty(ctx, before, changed);
  std::optional<SqlRow> after;
  if (returned.size() == 1 && as_stored) {
    after = std::move(returned.front());
  } else {
    // Also reached when the update matched no row; the read then tells whether the row is there at
    // all.
    VELMORA_ASSIGN_OR_RETURN(after, get_row(ctx, table, key_values));
  }
  if (!changed.empty() && derived && after) VELMORA_TRY(note_full_rows(ctx, table, {*after}));
  return after;
}

// Answers with the values written instead of the row. An empty list means that nothing differed or
// that no row matched the key.
Result<ColumnValues> RowUpdater::apply(const SqlRow& key_values, const SqlRow& current, ColumnValues patch) {
  CrudContext& ctx = *ctx_;
  const SchemaTable& table = *table_;
  VELMORA_ASSIGN_OR_RETURN(auto changes, changes_to_write(ctx, table, current, std::move(patch), checked_));
  if (changes.empty()) return changes;
  Params params;
  auto assignments = collect_column_assignments(table, changes, params);
  VELMORA_ASSIGN_OR_RETURN(auto condition, primary_key_condition(ctx, table, key_values, params));
  const bool derived = is_derived_source(ctx, table);
  VELMORA_ASSIGN_OR_RETURN(auto before, derived_keys_before(ctx, table, current));
  std::string sql = fmt::format("UPDATE {} AS r SET {} WHERE {}", quote_identifier(table.name),
                                fmt::join(assignments, ","), condition);
  if (derived) sql = fmt::format("{} RETURNING {}", sql, quoted_columns_by_index(table, derived_sources_for_table(ctx, table)));
  // The values live in the parameters, so patches of the same columns give the same text and reuse
  // the statement. A patch of other columns replaces it.
  if (stmt_.get() == nullptr || sql != sql_) {
    stmt_ = Statement();
    sql_.clear();
    VELMORA_ASSIGN_OR_RETURN(stmt_, prepare_statement(ctx.db, sql));
    if (auto counted = check_parameter_count(stmt_, params.size()); !counted) {
      stmt_ = Statement();
      return std::move(counted).error();
    }
    // Stored last, so a text whose statement failed to prepare or to pass the count is not taken
    // for a ready one.
    sql_ = std::move(sql);
  }
  const sqlite3_int64 changes_before = sqlite3_total_changes64(ctx.db);
  std::vector<SqlRow> returned;
  VELMORA_TRY(run_kept_statement(
      ctx, stmt_, params.size(), [&](std::size_t i) -> const SqlValue& { return params[i]; },
      [&] { returned.push_back(read_current_row(stmt_)); }));
  // Rows the statement itself wrote (a trigger's writes are not counted),
  // counted when it ran to its end.
  const sqlite3_int64 written = derived ? static_cast<sqlite3_int64>(returned.size()) : sqlite3_changes64(ctx.db);
  // One row written and a total raised by 1 means that no trigger wrote anything. A total raised
  // by 2 makes note_written read the captured columns again.
  const bool as_stored = sqlite3_total_changes64(ctx.db) - changes_before == written;
  if (written == 0) return ColumnValues{};
  if (derived) VELMORA_TRY(note_written(key_values, before, std::move(returned), as_stored));
  return changes;
}

// The returned captured columns are the stored ones unless a trigger wrote
// more rows; then they are read again by the key, as update_stored_row reads
// the row again (key columns alone need no read: a patch never moves a row).
Result<void> RowUpdater::note_written(const SqlRow& key_values, const DerivedKeyMap& before,
                                      std::vector<SqlRow> returned, bool as_stored) {
  CrudContext& ctx = *ctx_;
  const SchemaTable& table = *table_;
  const auto captured = derived_sources_for_table(ctx, table);
  // `before` holds the derived keys of the old values; the new ones follow through
  // note_derived_source_write below, after any second read.
  mark_derived_keys_dirty(ctx, before, key_rows(table, captured, returned));
  // A second read is needed when a trigger wrote and at least one captured column lies outside the
  // primary key.
  if (!as_stored && !only_key_columns(table, captured)) {
    Params params;
    VELMORA_ASSIGN_OR_RETURN(auto condition, primary_key_condition(ctx, table, key_values, params));
    VELMORA_ASSIGN_OR_RETURN(returned, select_rows_where(ctx, table, captured, condition, params));
  }
  std::vector<SqlRow> rows;
  for (const auto& row : returned) {
    VELMORA_ASSIGN_OR_RETURN(auto normalized, normalize_stored_columns(table, captured, row));
    rows.push_back(std::move(normalized));
  }
  return note_derived_source_write(ctx, table, captured, rows);
}

Result<std::uint64_t> update_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                  ColumnValues patch) {
  VELMORA_TRY(check_write_allowed(ctx, table));
  drop_scope_columns(table, patch);
  if (patch.empty()) return std::uint64_t{0};
  Params params;
  // Each patch value is bound once and paired with its column and placeholder. The assignments,
  // the change guards and the reference tests all refer to that one parameter.
  BoundColumns bound = bind_patch_values(patch, params);
  auto sets = collect_bound_assignments(table, bound);
  // The guards are joined with OR, so a row is written when at least one patched column differs.
  // Rows that already hold all the new values are neither updated nor counted.
  auto guards = collect_change_guards(table, bound);
  VELMORA_ASSIGN_OR_RETURN(auto scoped, scoped_filter_condition(ctx, table, filter, params));
  std::string row_condition = fmt::format("({}) AND ({})", scoped, fmt::join(guards, " OR "));
  for (const auto& fk : table.foreign_keys) {
    VELMORA_ASSIGN_OR_RETURN(const SchemaTable* referenced, find_schema_table(ctx, fk.table));
    // Done before the key is tested, so that the test sees current rows if the referenced table is
    // itself derived.
    VELMORA_TRY(refresh_derived_for_read(ctx, *referenced));
    if (fk.deferred) continue;
    bool touched = false;
    std::vector<std::string> not_null, tests;
    // The test adds the referenced table's scope values to a copy. `params` has to stay as it is
    // for the update that follows.
    Params probe = params;
    VELMORA_ASSIGN_OR_RETURN(auto ref_scope, scope_condition(ctx, *referenced, "referenced", probe));
    tests.push_back(ref_scope);
    for (const auto& [local, ref] : fk.pairs) {
      VELMORA_ASSIGN_OR_RETURN(auto pos, column_position_by_name(table, local));
      auto it = std::find_if(bound.begin(), bound.end(), [&](const auto& b) { return b.first == pos; });
      if (it != bound.end() && !table.is_scope_column(local)) touched = true;
      // Takes the new value for a patched column and the row's own value for the rest, so the test
      // looks at the key as it will be after the update.
      std::string expr = it != bound.end() ? it->second : fmt::format("r.{}", quote_identifier(local));
      // A key with a NULL part refers to nothing and passes. For a key (a, b) patched with a = 7,
      // a row with b = 3 needs (7, 3) in the referenced table, while a row with a NULL b needs
      // nothing.
      not_null.push_back(fmt::format("{} IS NOT NULL", expr));
      tests.push_back(fmt::format("referenced.{} IS {}", quote_identifier(ref), expr));
    }
    if (!touched) continue;
    // Asks whether any row about to change would refer to something missing from the referenced
    // table's scope. A single such row refuses the whole update before anything is written.
    std::string sql = fmt::format(
        "SELECT EXISTS(SELECT 1 FROM {} AS r WHERE {} AND {} AND NOT EXISTS(SELECT 1 FROM {} AS referenced WHERE {}))",
        quote_identifier(table.name), row_condition, fmt::join(not_null, " AND "), quote_identifier(referenced->name),
        fmt::join(tests, " AND "));
    VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db, sql, probe));
    if (!rows.empty() && rows[0][0] == SqlValue{std::int64_t{1}})
      return new_app_error(errc::FORBIDDEN, fmt::format("{} reference is outside the current scope", referenced->name));
  }
  std::string update = fmt::format("UPDATE {} AS r SET {} WHERE ", quote_identifier(table.name), fmt::join(sets, ","));
  // Without derived tables to inform, one statement does the work and its row count is the answer.
  if (!is_derived_source(ctx, table)) return execute_counting_rows(ctx, update + row_condition, params);
  // Derived source: capture the keys of the rows before and after.
  auto captured = derived_sources_for_table(ctx, table);
  // Uses the full row condition with its guards, so just the rows that will change are read. With
  // none, the update is skipped.
  VELMORA_ASSIGN_OR_RETURN(auto old_rows, select_rows_where(ctx, table, captured, row_condition, params));
  if (old_rows.empty()) return std::uint64_t{0};
  VELMORA_ASSIGN_OR_RETURN(auto old_keys, derived_keys_for_rows(ctx, table, captured, old_rows));
  auto pks = key_rows(table, captured, old_rows);
  // The second form of the update names its rows by key, not by the filter, so that it writes the
  // very rows whose old derived keys were collected. It needs its own parameters for that.
  Params write_params;
  auto write_sets = collect_column_assignments(table, patch, write_params);
  // Used for the write and for the read after it, each with its own parameter list. The scope
  // stays in the condition even though the keys came from a scoped read.
  auto keyed = [&](Params& p, const std::vector<SqlRow>& keys) -> Result<std::string> {
    VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, table, "r", p));
    VELMORA_ASSIGN_OR_RETURN(auto in, key_tuple_in_condition(table, "r", table.primary_key, keys, p));
    return fmt::format("({}) AND ({})", scope, in);
  };
  VELMORA_ASSIGN_OR_RETURN(auto where, keyed(write_params, pks));
  VELMORA_ASSIGN_OR_RETURN(auto changed,
                           execute_returning_rows(ctx,
                                                  fmt::format("UPDATE {} AS r SET {} WHERE {}",
                                                              quote_identifier(table.name), fmt::join(write_sets, ","), where),
                                                  table, table.primary_key, write_params));
  // The old derived keys are marked along with the keys of the rows actually written, which may be
  // fewer than were read.
  mark_derived_keys_dirty(ctx, old_keys, changed);
  if (!changed.empty()) {
    Params read_params;
    VELMORA_ASSIGN_OR_RETURN(auto read_where, keyed(read_params, changed));
    // Read after the write, since the patch or a trigger may have changed the captured values.
    // Reading by key still finds rows that no longer match the filter.
    VELMORA_ASSIGN_OR_RETURN(auto new_rows, select_rows_where(ctx, table, captured, read_where, read_params));
    VELMORA_TRY(note_derived_source_write(ctx, table, captured, new_rows));
  }
  return static_cast<std::uint64_t>(changed.size());
}

Result<std::uint64_t> delete_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter) {
  VELMORA_TRY(check_write_allowed(ctx, table));
  Params params;
  // The scope is part of the condition, so a filter that matches everything empties the current
  // scope and nothing beyond it.
  VELMORA_ASSIGN_OR_RETURN(auto condition, scoped_filter_condition(ctx, table, filter, params));
  return delete_where(ctx, table, condition, params);
}

// A key without a row in the scope is no error: the condition matches nothing and the count comes
// back as 0.
Result<std::uint64_t> delete_row(CrudContext& ctx, const SchemaTable& table, const ColumnValues& key) {
  VELMORA_TRY(check_write_allowed(ctx, table));
  VELMORA_ASSIGN_OR_RETURN(auto key_values, complete_primary_key(ctx, table, key));
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto condition, primary_key_condition(ctx, table, key_values, params));
  return delete_where(ctx, table, condition, params);
}

Result<std::int64_t> count_rows(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto condition, scoped_filter_condition(ctx, table, filter, params));
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db,
                                                fmt::format("SELECT COUNT(*) FROM {} AS r WHERE {}",
                                                            quote_identifier(table.name), condition),
                                                params));
  // COUNT without GROUP BY gives exactly one row, even for an empty table, so the first row is
  // there to read.
  return read_integer_column(rows.at(0), 0);
}

Result<bool> exists_row(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto condition, scoped_filter_condition(ctx, table, filter, params));
  // EXISTS lets SQLite stop at the first match instead of counting them all, and gives one row
  // holding 0 or 1.
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db,
                                                fmt::format("SELECT EXISTS(SELECT 1 FROM {} AS r WHERE {})",
                                                            quote_identifier(table.name), condition),
                                                params));
  VELMORA_ASSIGN_OR_RETURN(auto v, read_integer_column(rows.at(0), 0));
  return v != 0;
}

Result<std::int64_t> sum_column(CrudContext& ctx, const SchemaTable& table, std::size_t column,
                                const FilterNode& filter) {
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto condition, scoped_filter_condition(ctx, table, filter, params));
  // SUM over no rows is NULL, which COALESCE turns into 0, so an empty selection reads as an
  // integer. `column` has to be a valid position, because at() throws otherwise.
  VELMORA_ASSIGN_OR_RETURN(
      auto rows, query_all(ctx.db,
                           fmt::format("SELECT COALESCE(SUM(r.{}),0) FROM {} AS r WHERE {}",
                                       quote_identifier(table.columns.at(column).name), quote_identifier(table.name),
                                       condition),
                           params));
  return read_integer_column(rows.at(0), 0);
}

}  // namespace velmora::crud

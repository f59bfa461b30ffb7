/*
 * Runs writes that report the rows they touched, checks foreign keys against the caller's scope,
 * and passes deletes on to derived tables. A reference check skips keys that are untouched, null,
 * self-referring or already verified before it queries the parent table. A delete from a linked
 * source works out the derived keys while its rows still exist and marks them afterwards.
 */
#include "tables/table_writes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tables/derived_tables.hpp"
#include "tables/statement.hpp"
#include "base/error_catalogue.hpp"

namespace velmora::crud {

Result<std::uint64_t> execute_counting_rows(CrudContext& ctx, std::string_view statement, const Params& params) {
  // One row comes back per affected row, so stepping to the end gives the count; the statement
  // must not carry a RETURNING clause of its own.
  VELMORA_ASSIGN_OR_RETURN(auto stmt, prepare_bound(ctx.db, fmt::format("{} RETURNING 1", statement), params));
  std::uint64_t count = 0;
  for (;;) {
    VELMORA_ASSIGN_OR_RETURN(bool row, step_statement(ctx.db, stmt));
    if (!row) return count;
    ++count;
  }
}

Result<std::vector<SqlRow>> execute_returning_rows(CrudContext& ctx, std::string_view statement,
                                                   const SchemaTable& table,
                                                   const std::vector<std::size_t>& columns, const Params& params) {
  return query_all(ctx.db, fmt::format("{} RETURNING {}", statement, quoted_columns_by_index(table, columns)),
                   params);
}

namespace {

// The pointer leads into values and lasts only while that list is unchanged. A null pointer means
// the column is absent, which differs from a column holding SQL null.
const SqlValue* known_value(const ColumnValues& values, std::size_t column) {
  for (const auto& cv : values) {
    if (cv.column == column) return &cv.value;
  }
  return nullptr;
}

}  // namespace

Result<void> check_references_in_scope(CrudContext& ctx, const SchemaTable& table, const ColumnValues& known,
                                       const ColumnValues& written, ReferenceChecks* checked) {
  for (std::size_t fk_at = 0; fk_at < table.foreign_keys.size(); ++fk_at) {
    const auto& fk = table.foreign_keys[fk_at];
    VELMORA_ASSIGN_OR_RETURN(const SchemaTable* referenced, find_schema_table(ctx, fk.table));
    // This runs before the skip below, so also for deferred keys and when nothing was written.
    VELMORA_TRY(refresh_derived_for_read(ctx, *referenced));
    if (written.empty() || fk.deferred) continue;
    // A scoped key is probed too when it names a written column besides the
    // tenant columns: another tenant's row must answer FORBIDDEN, not a
    // foreign-key failure.
    bool touched = false;
    std::vector<const SqlValue*> values;
    for (const auto& [local, ref] : fk.pairs) {
      VELMORA_ASSIGN_OR_RETURN(auto pos, column_position_by_name(table, local));
      // Tenant columns do not count: a key made up of them alone is not probed.
      if (!table.is_scope_column(local) && known_value(written, pos)) touched = true;
      values.push_back(known_value(known, pos));
    }
    if (!touched) continue;
    // A foreign key with a null in one of its columns refers to no row; a column absent from known
    // is treated the same way.
    if (std::any_of(values.begin(), values.end(), [](const SqlValue* v) { return !v || is_null(*v); })) continue;
    if (fk.table == table.name) {
      // A row may name itself (a group's first member is its own group).
      bool self = true;
      // All pairs must match. A new row with id 7 and parent 7 would not be found by a probe run
      // before its insert.
      for (std::size_t i = 0; i < fk.pairs.size() && self; ++i) {
        VELMORA_ASSIGN_OR_RETURN(auto ref_pos, column_position_by_name(table, fk.pairs[i].second));
        const SqlValue* own = known_value(known, ref_pos);
        self = own && *own == *values[i];
      }
      if (self) continue;
    }
    // make_registry resolved the referenced columns; a name it could not
    // resolve fails here as it always did.
    std::vector<std::size_t> ref_columns = fk.referenced_positions;
    if (ref_columns.size() != fk.pairs.size()) {
      ref_columns.clear();
      for (const auto& pair : fk.pairs) {
        VELMORA_ASSIGN_OR_RETURN(auto ref_pos, column_position_by_name(*referenced, pair.second));
        ref_columns.push_back(ref_pos);
      }
    }
    if (checked && checked->holds(*referenced, ref_columns, values)) continue;
    // A parent this transaction has read or found, its table unchanged since.
    if (known_present(ctx, *referenced, ref_columns, values)) continue;
    Params params;
    // The scope condition binds first and the key values follow: if it takes ?1, the first key
    // column gets ?2. Its text has to be non-empty, since the added terms start with AND.
    VELMORA_ASSIGN_OR_RETURN(std::string conditions, scope_condition(ctx, *referenced, "r", params));
    for (std::size_t i = 0; i < fk.pairs.size(); ++i) {
      conditions += fmt::format(" AND r.{} = {}", quote_identifier(fk.pairs[i].second),
                                push_bind_param(params, *values[i]));
    }
    VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db,
                                                  fmt::format("SELECT EXISTS(SELECT 1 FROM {} AS r WHERE {})",
                                                              quote_identifier(referenced->name), conditions),
                                                  params));
    // EXISTS yields one row holding 1 or 0. A parent that does not exist and one outside the scope
    // both give 0 and so the same error.
    bool exists = !rows.empty() && !rows[0].empty() && rows[0][0] == SqlValue{std::int64_t{1}};
    if (!exists)
      return new_app_error(errc::FORBIDDEN, fmt::format("{} reference is outside the current scope", referenced->name));
    // The entries of values point into known, so copies are made. The note on checked comes first,
    // because the call after it moves found and ref_columns away.
    std::vector<SqlValue> found;
    for (const SqlValue* v : values) found.push_back(*v);
    if (checked) checked->note(*referenced, ref_columns, found);
    note_present_row(ctx, *referenced, std::move(ref_columns), std::move(found));
  }
  return {};
}

Result<std::uint64_t> delete_where(CrudContext& ctx, const SchemaTable& table, std::string_view condition,
                                   const Params& params) {
  VELMORA_TRY(check_write_allowed(ctx, table));
  std::string statement = fmt::format("DELETE FROM {} AS r WHERE {}", quote_identifier(table.name), condition);
  if (!is_derived_source(ctx, table)) return execute_counting_rows(ctx, statement, params);
  auto captured = derived_sources_for_table(ctx, table);
  bool linked = false;
  // One source of this table with a key_path, in whichever binding, is enough to need the keys
  // ahead of the delete.
  for (const auto& b : ctx.derived.registry->bindings) {
    for (const auto& s : b.sources) linked = linked || (s.table->name == table.name && s.key_path);
  }
  std::optional<DerivedKeyMap> before;
  if (linked) {
    // After the DELETE this condition could no longer find the rows.
    VELMORA_ASSIGN_OR_RETURN(auto rows, select_rows_where(ctx, table, captured, condition, params));
    VELMORA_ASSIGN_OR_RETURN(auto keys, derived_keys_for_rows(ctx, table, captured, rows));
    before = std::move(keys);
  }
  VELMORA_ASSIGN_OR_RETURN(auto deleted, execute_returning_rows(ctx, statement, table, captured, params));
  if (before) {
    std::vector<SqlRow> pks;
    for (const auto& row : deleted) pks.push_back(primary_key_of(table, captured, row));
    // Only the primary keys of rows the DELETE returned are passed on, along with the map built
    // before it.
    mark_derived_keys_dirty(ctx, *before, pks);
  } else {
    VELMORA_TRY(note_derived_source_write(ctx, table, captured, deleted));
  }
  return static_cast<std::uint64_t>(deleted.size());
}

}  // namespace velmora::crud

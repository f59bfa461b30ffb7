/*
 * Builds a description of the tables in an open SQLite database from the schema SQLite itself
 * reports, combined with annotations for what a schema cannot express. Tables are handled one at a
 * time: columns and primary key first, then foreign keys, then tenant scope. That order matters,
 * because autoincrement and scope are worked out from the columns already collected. The first
 * read that fails ends the run with its error, so a caller never gets a partial list.
 */
#include "tables/schema_introspection.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "tables/column_value.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {

namespace {

// toupper is undefined for negative values other than EOF, so each char goes through unsigned char
// first.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Annotations win over the declared type, and json over money. The type must match as a whole,
// ignoring case: int gives Integer, while VARCHAR(20) falls through to Text.
ColumnKind kind_of_declared_type(std::string_view declared_type, bool money, bool json) {
  if (json) return ColumnKind::Json;
  if (money) return ColumnKind::Money;
  std::string type = upper(declared_type);
  if (type == "NUMERIC") return ColumnKind::Decimal;
  if (type == "BOOLEAN") return ColumnKind::Boolean;
  if (type == "INTEGER" || type == "INT") return ColumnKind::Integer;
  if (type == "REAL") return ColumnKind::Real;
  if (type == "BLOB") return ColumnKind::Blob;
  return ColumnKind::Text;
}

Result<std::vector<SchemaTable>> describe_database_tables(sqlite3* db, const SchemaAnnotations& annotations) {
  VELMORA_ASSIGN_OR_RETURN(
      auto names, query_all(db, "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", {}));
  std::vector<SchemaTable> tables;
  for (const auto& entry : names) {
    VELMORA_ASSIGN_OR_RETURN(auto name, read_text_column(entry, 0));
    VELMORA_ASSIGN_OR_RETURN(auto sql, read_optional_text_column(entry, 1));
    bool autoincrement = sql && upper(*sql).find("AUTOINCREMENT") != std::string::npos;
    SchemaTable table;
    table.name = name;
    // table_xinfo also lists generated columns, which table_info leaves out.
    VELMORA_ASSIGN_OR_RETURN(auto columns, query_all(db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden "
                                                         "FROM pragma_table_xinfo(?1) ORDER BY cid",
                                                     {SqlValue{name}}));
    // Pairs of rank within the key and column position; SQLite numbers the ranks from 1 and
    // reports 0 for columns outside the key.
    std::vector<std::pair<std::int64_t, std::size_t>> key;
    for (const auto& c : columns) {
      SchemaColumn column;
      VELMORA_ASSIGN_OR_RETURN(column.name, read_text_column(c, 0));
      VELMORA_ASSIGN_OR_RETURN(column.declared_type, read_text_column(c, 1));
      VELMORA_ASSIGN_OR_RETURN(auto not_null, read_integer_column(c, 2));
      VELMORA_ASSIGN_OR_RETURN(auto pk, read_integer_column(c, 4));
      VELMORA_ASSIGN_OR_RETURN(auto hidden, read_integer_column(c, 5));
      column.kind = kind_of_declared_type(column.declared_type, annotations.money.contains({name, column.name}),
                                          annotations.json.contains({name, column.name}));
      // SQLite can report notnull as 0 for a key column, so key membership is tested as well.
      column.nullable = not_null == 0 && pk == 0;
      column.has_default = !is_null(c[3]);
      // SQLite marks virtual generated columns with 2 and stored ones with 3.
      column.generated = hidden == 2 || hidden == 3;
      if (pk > 0) key.emplace_back(pk, table.columns.size());
      table.columns.push_back(std::move(column));
    }
    // Sorting by rank restores the declared key order. With columns a, b and PRIMARY KEY (b, a),
    // the pairs (2,0), (1,1) become positions 1, 0.
    std::sort(key.begin(), key.end());
    for (const auto& [order, pos] : key) table.primary_key.push_back(pos);
    if (autoincrement && table.primary_key.size() == 1 &&
        table.columns[table.primary_key[0]].kind == ColumnKind::Integer)
      table.columns[table.primary_key[0]].autoincrement = true;
    VELMORA_ASSIGN_OR_RETURN(auto fks, query_all(db, "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete "
                                                     "FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
                                                 {SqlValue{name}}));
    // SQLite numbers foreign keys from 0, so -1 makes the first row open a new one.
    std::int64_t current = -1;
    for (const auto& f : fks) {
      VELMORA_ASSIGN_OR_RETURN(auto id, read_integer_column(f, 0));
      // A composite key yields one row per column pair under the same id; ordering by id and seq
      // keeps them together.
      if (id != current) {
        current = id;
        SchemaForeignKey fk;
        VELMORA_ASSIGN_OR_RETURN(fk.table, read_text_column(f, 1));
        VELMORA_ASSIGN_OR_RETURN(fk.on_update, read_text_column(f, 4));
        VELMORA_ASSIGN_OR_RETURN(fk.on_delete, read_text_column(f, 5));
        fk.deferred = annotations.deferred.contains({name, fk.table});
        table.foreign_keys.push_back(std::move(fk));
      }
      VELMORA_ASSIGN_OR_RETURN(auto from, read_text_column(f, 2));
      auto to = read_optional_text_column(f, 3);
      // The target column is null when REFERENCES names only the table; the referencing column's
      // name is used then.
      std::string referenced = to.ok() && to->has_value() ? **to : from;
      table.foreign_keys.back().pairs.emplace_back(std::move(from), std::move(referenced));
    }
    // An explicit scope is taken as it is, even when all_global is set, which only turns off the
    // inference from column names.
    if (auto it = annotations.scopes.find(name); it != annotations.scopes.end()) {
      table.scope = it->second;
    } else {
      auto has = [&](std::string_view c) { return column_position_by_name(table, c).ok(); };
      bool tenant = !annotations.all_global && has("tax_id") && has("store_type");
      table.scope.kind = tenant ? TableScope::Kind::Tenant : TableScope::Kind::None;
      if (table.scope.kind == TableScope::Kind::Tenant) table.scope.columns = {"tax_id", "store_type"};
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace velmora::crud

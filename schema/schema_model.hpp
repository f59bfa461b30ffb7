// Table descriptors of the main database, generated from database/01_tables.sql.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmora::schema {

// SQLite's column affinity of the declared type (TIMESTAMP, DATE and BOOLEAN
// have NUMERIC affinity); conversions follow `kind`, not this.
enum class ColumnType { Integer, Text, Real, Blob, Numeric };

// How values of a column are converted between API, SQL and records; the
// values are fixed (0 to 7).
enum class ColumnKind { Integer = 0, Real = 1, Text = 2, Boolean = 3, Blob = 4, Money = 5, Decimal = 6, Json = 7 };

struct ColumnDef {
  std::string_view name;
  ColumnType type;
  bool not_null;       // declared NOT NULL
  bool primary_key;    // part of the primary key
  bool autoincrement;  // INTEGER PRIMARY KEY AUTOINCREMENT
  std::optional<std::string_view> default_sql;  // default expression as pragma table_xinfo reports it
  bool scope;    // tenant scope column (tax_id, store_type)
  bool money;    // @money
  bool decimal;  // @decimal or declared NUMERIC
  bool json;     // @json
  std::string_view declared_type;  // as written: INTEGER, INT, VARCHAR, TEXT, TIMESTAMP, DATE, BOOLEAN, NUMERIC
  ColumnKind kind;
  bool generated;  // GENERATED ALWAYS AS (...)
  int hidden;      // pragma table_xinfo hidden kind: 0 ordinary, 2 virtual generated, 3 stored generated
  bool nullable;   // not NOT NULL and not part of the primary key
  bool json_ordered;  // @json ordered: objects written in their own member order, not sorted
};

struct ForeignKeyDef {
  std::span<const std::string_view> columns;
  std::string_view ref_table;
  std::span<const std::string_view> ref_columns;
  std::string_view on_delete;  // "CASCADE" or "NO ACTION"
  std::string_view on_update;  // "NO ACTION"
  bool scoped;    // pairs include tax_id and store_type
  bool deferred;  // DEFERRABLE INITIALLY DEFERRED
};

enum class ScopeKind { Tenant, Parent, None };

struct TableDef {
  std::string_view name;
  std::span<const ColumnDef> columns;
  std::span<const std::string_view> primary_key;  // key order
  // Registry order: the reverse of declaration, which is the id order of
  // pragma foreign_key_list.
  std::span<const ForeignKeyDef> foreign_keys;
  bool without_rowid;
  ScopeKind scope_kind;
  std::span<const std::string_view> scope_columns;  // tenant: tax_id, store_type
  std::string_view scope_parent;                    // parent scope: the parent table
  std::span<const std::string_view> scope_local_columns;
  std::span<const std::string_view> scope_parent_columns;
  bool autoincrement;  // has an AUTOINCREMENT key (a sqlite_sequence row)
};

// The 41 tables, sorted by name.
std::span<const TableDef> tables();
const TableDef* find_table(std::string_view name);
// Column position in table order, or -1.
int column_index(const TableDef& table, std::string_view column);

}  // namespace velmora::schema

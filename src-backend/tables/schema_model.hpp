#pragma once

// Table descriptors: columns, keys, references and scopes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora::crud {

// How a column's values convert between JSON input, SQL values and records.
enum class ColumnKind : std::uint8_t { Integer, Real, Text, Boolean, Blob, Money, Decimal, Json };

std::string_view column_kind_name(ColumnKind kind);

struct SchemaColumn {
  std::string declared_type;  // as written: INTEGER, VARCHAR, TIMESTAMP, BOOLEAN, NUMERIC, ...
  std::string name;
  ColumnKind kind = ColumnKind::Text;
  bool nullable = true;
  bool has_default = false;    // NOT NULL with DEFAULT: optional in a change set
  bool autoincrement = false;  // assigned by the database: never in a change set
  bool generated = false;      // never in a change set or patch
  bool json_ordered = false;   // Json: objects written in their own member order, not sorted
};

struct SchemaForeignKey {
  std::string table;  // referenced table
  std::string on_update = "NO ACTION";
  std::string on_delete = "NO ACTION";
  std::vector<std::pair<std::string, std::string>> pairs;  // (local, referenced)
  bool scoped = false;    // pairs include tax_id and store_type
  bool deferred = false;  // DEFERRABLE INITIALLY DEFERRED
  // The pairs' column positions here and in the referenced table (make_registry).
  std::vector<std::size_t> local_positions, referenced_positions;
};

// How a table is confined to the caller's tenant.
struct TableScope {
  enum class Kind : std::uint8_t { Tenant, Parent, None };
  Kind kind = Kind::Tenant;
  std::vector<std::string> columns;                               // Tenant
  std::string parent;                                             // Parent
  std::vector<std::pair<std::string, std::string>> parent_pairs;  // (local, parent)
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  std::vector<std::size_t> primary_key;  // column positions in key order
  std::vector<SchemaForeignKey> foreign_keys;
  TableScope scope;
  // Derived by make_registry: the primary key, then the tenant columns; and
  // whether a foreign key of some table names this one.
  std::vector<std::size_t> identity_columns;
  bool referenced = false;

  // Names of the tenant scope columns (empty for parent and global scope).
  const std::vector<std::string>& scope_columns() const;
  bool is_scope_column(std::string_view column) const;
};

// The immutable list of table descriptors of one database, sorted by name.
struct SchemaRegistry {
  std::vector<SchemaTable> tables;

  const SchemaTable* find(std::string_view name) const;
};

// Sorts the tables by name and derives what follows from the columns (nullable
// primary-key columns, scoped flags of foreign keys).
SchemaRegistry make_registry(std::vector<SchemaTable> tables);

// "{0}.{1} is not in the schema" when the table lacks the column.
Result<std::size_t> column_position_by_name(const SchemaTable& table, std::string_view name);

// Position of a column known to exist (descriptor data); ends the process otherwise.
std::size_t column_index(const SchemaTable& table, std::string_view name);

// Primary-key columns that are not scope columns, in key order.
std::vector<std::size_t> non_scope_key_columns(const SchemaTable& table);

}  // namespace velmora::crud

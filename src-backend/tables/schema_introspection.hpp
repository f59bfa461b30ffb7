#pragma once

// Describing a database's tables with the annotations its catalogue lacks.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "tables/schema_model.hpp"

namespace velmora::crud {

// What a database's own catalogue cannot tell about its tables: the column
// annotations, parent and global scopes and the deferred references.
struct SchemaAnnotations {
  std::set<std::pair<std::string, std::string>> money;    // (table, column)
  std::set<std::pair<std::string, std::string>> json;     // (table, column)
  std::map<std::string, TableScope> scopes;               // tables not in the tenant scope
  std::set<std::pair<std::string, std::string>> deferred; // (table, referenced table)
  bool all_global = false;  // staging databases: no table is tenant-scoped
};

// Describes every table of the connection's main database from its
// catalogue (columns, primary key, foreign keys) and the annotations. A table
// is tenant-scoped by tax_id and store_type when it has both, unless annotated.
Result<std::vector<SchemaTable>> describe_database_tables(sqlite3* db, const SchemaAnnotations& annotations);

// Kind of a column from its declared type and annotations.
ColumnKind kind_of_declared_type(std::string_view declared_type, bool money, bool json);

}  // namespace velmora::crud

// Test databases of every schema version, for tests of schema creation and
// migration. Link velmora_schema_fixture.
#pragma once

#include <sqlite3.h>

#include <string>

namespace velmora::schema::fixture {

// Builds, on an open connection to an empty database, a database of schema
// `version` (1 to 5) with a few rows in every table that version has: the
// version 5 schema and rows are created, then turned back one version at a
// time. AUTOINCREMENT counters end 50 above the highest ids. Leaves foreign
// key enforcement on. Gives "" or the error text.
std::string build_database(sqlite3* db, int version);

// The same into a new file at `path` (an existing file is replaced).
std::string build_database_file(const std::string& path, int version);

}  // namespace velmora::schema::fixture

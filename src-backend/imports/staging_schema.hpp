#pragma once

// The staging databases' table sets and creation scripts, generated from schema/imports/*.sql.

#include <string_view>

#include "tables/table_record.hpp"

namespace velmora::imports {

// The three table sets the engine sees over a staging connection.
enum class StagingTables { Common, Items, Clients };

// The set's registry, tables in alphabetical order (item and client sets
// include the common tables).
const crud::SchemaRegistry& staging_registry(StagingTables set);
// A table of the set; ends the process when missing (records name only known tables).
const crud::SchemaTable& staging_table(StagingTables set, std::string_view name);
// The creation script of one file: the common tables, or an owner's own.
std::string_view staging_script(StagingTables set);

}  // namespace velmora::imports

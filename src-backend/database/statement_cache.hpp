#pragma once

// Prepared statements kept per connection, keyed by their SQL text.

#include <cstddef>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

// Idle statements one connection keeps at most; the least recently used goes first.
inline constexpr std::size_t STATEMENT_CACHE_CAPACITY = 256;

// Gives a connection its own statement cache, dropped (statements finalized)
// when the connection closes with sqlite3_close_v2. Page bounds and other
// bound values then never force a new compile: the planner stops reading them.
// Connections without a cache prepare and finalize every statement.
void enable_statement_cache(sqlite3* db);

// Takes the idle statement prepared from exactly `sql`, or prepares one
// (persistent); SQLite's result code. A statement in use is never handed out
// twice.
int acquire_statement(sqlite3* db, std::string_view sql, sqlite3_stmt** out);

// Resets the statement, clears its bindings and keeps it for the next caller
// of the same text; finalizes it when the connection has no cache or already
// keeps one for that text.
void release_statement(sqlite3_stmt* stmt);

// Idle statements the connection's cache holds now (0 without a cache).
std::size_t cached_statement_count(sqlite3* db);

// Finalizes every idle statement of the connection's cache.
void clear_statement_cache(sqlite3* db);

}  // namespace velmora::db

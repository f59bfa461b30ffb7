#pragma once

// With VELMORA_BENCH_TRACE set, prints every statement of a connection that
// took longer than that many milliseconds (1 when not a number), with its
// time: where a slow call spends it.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::bench {

inline int print_slow_statement(unsigned, void* data, void* stmt, void* elapsed) {
  const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(elapsed)) / 1e6;
  if (ms < *static_cast<double*>(data)) return 0;
  char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  std::printf("  %9.2f ms  %.3000s\n", ms, text ? text : sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  sqlite3_free(text);
  return 0;
}

// Turns the printing on for `db` when VELMORA_BENCH_TRACE is set.
inline void trace_slow_statements(sqlite3* db) {
  static double threshold = 0;
  const char* named = std::getenv("VELMORA_BENCH_TRACE");
  if (!named) return;
  threshold = std::atof(named) > 0 ? std::atof(named) : 1.0;
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &print_slow_statement, &threshold);
}

}  // namespace velmora::bench

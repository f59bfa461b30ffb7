// Opens pos.db of a user-data folder with its key source and prints the
// result of PRAGMA integrity_check; exit status 0 only for "ok".
#include <cstdio>
#include <string>

#include "database/db_connection.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <user-data-folder>\n", argv[0]);
    return 2;
  }
  auto handle = velmora::db::open_writer_connection(argv[1]);
  if (!handle) {
    std::fprintf(stderr, "open failed: %s\n", handle.error().c_str());
    return 2;
  }
  auto statement = velmora::db::Statement::prepare(handle->connection, "PRAGMA integrity_check");
  if (!statement) {
    std::fprintf(stderr, "integrity check failed to start: %s\n", statement.error().c_str());
    return 2;
  }
  std::string result;
  for (;;) {
    auto row = statement->step();
    if (!row) {
      std::fprintf(stderr, "integrity check failed: %s\n", row.error().c_str());
      return 2;
    }
    if (!*row) break;
    if (!result.empty()) result += "\n";
    result += statement->column_text(0);
  }
  std::printf("%s\n", result.c_str());
  return result == "ok" ? 0 : 1;
}

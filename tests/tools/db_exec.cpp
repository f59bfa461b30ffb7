// Opens pos.db of a user-data folder with its key source and runs each
// statement given, printing the rows of each (columns joined by tabs);
// exit status 0 when all ran.
#include <cstdio>
#include <string>

#include "database/db_connection.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <user-data-folder> <sql>...\n", argv[0]);
    return 2;
  }
  auto handle = velmora::db::open_writer_connection(argv[1]);
  if (!handle) {
    std::fprintf(stderr, "open failed: %s\n", handle.error().c_str());
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    auto statement = velmora::db::Statement::prepare(handle->connection, argv[i]);
    if (!statement) {
      std::fprintf(stderr, "%s: %s\n", argv[i], statement.error().c_str());
      return 1;
    }
    for (;;) {
      auto row = statement->step();
      if (!row) {
        std::fprintf(stderr, "%s: %s\n", argv[i], row.error().c_str());
        return 1;
      }
      if (!*row) break;
      std::string line;
      for (int c = 0; c < statement->column_count(); ++c) {
        if (c > 0) line += "\t";
        line += statement->column_is_null(c) ? "NULL" : statement->column_text(c);
      }
      std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}

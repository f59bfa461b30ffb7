#pragma once

// The statement log of a capture run: with VELMORA_STATEMENT_LOG naming a
// file (read once, at the first connection), every statement a connection
// starts is appended to it with its bound values, and every exec text. Only
// in builds with the CMake option VELMORA_STATEMENT_LOG_CAPTURE (release
// builds turn it off).

#include <string_view>

struct sqlite3;

namespace velmora::db {

// Whether the log is on for this process.
bool statement_log_on();

// Logs the connection's statements when the log is on.
void attach_statement_log(sqlite3* db);

// Logs one exec text; the statements it runs are not logged again while
// the scope lives.
class ExecLogScope {
 public:
  explicit ExecLogScope(std::string_view sql);
  ~ExecLogScope();
  ExecLogScope(const ExecLogScope&) = delete;
  ExecLogScope& operator=(const ExecLogScope&) = delete;

 private:
  bool active_ = false;
};

}  // namespace velmora::db

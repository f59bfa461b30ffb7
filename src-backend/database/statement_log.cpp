/*
 * Appends the SQL that connections run to a log file through SQLite's statement trace callback.
 * The file is opened on the first use of the log; when that yields no descriptor, attaching and
 * exec scopes do nothing. An exec scope writes its whole text once and sets a per-thread flag that
 * silences the callback for the statements inside it. One mutex keeps the line groups of different
 * threads apart.
 */
#include "database/statement_log.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sqlite3.h>

namespace velmora::db {
namespace {

// One line group per event, written in one append:
//   STEP t<thread> 0x<statement> <expanded text> / SQL ... <text>
//   REPREPARE t<thread> 0x<statement>   (it was compiled again first)
//   EXEC t<thread> <text>, then its PREPARE and STEP lines
struct Log {
  int fd = -1;
  std::mutex mutex;
  std::unordered_map<void*, int> reprepared;  // statement -> count last seen
};

Log& log() {
  // Never deleted, so the log stays usable while other statics are destroyed at exit.
  static Log* out = [] {
    auto* l = new Log;
#ifdef VELMORA_STATEMENT_LOG_CAPTURE
    if (const char* path = std::getenv("VELMORA_STATEMENT_LOG"); path && *path)
      l->fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
#endif
    return l;
  }();
  return *out;
}

thread_local bool in_exec = false;

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

// Loops over partial writes, so the caller must hold the mutex to keep its group whole; a failed
// write drops the rest.
void append(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(log().fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int on_statement(unsigned, void*, void* p, void* x) {
  const char* sql = static_cast<const char*>(x);
  if (in_exec || !sql || (sql[0] == '-' && sql[1] == '-')) return 0;  // exec texts and trigger programs
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  char* expanded = sqlite3_expanded_sql(stmt);
  char head[64];
  std::snprintf(head, sizeof head, " t%ld %p ", thread_id(), p);
  // The expanded text can be null, for instance when memory runs out; the unexpanded text then
  // stands in.
  std::string text = std::string("STEP") + head + (expanded ? expanded : sql) + "\nSQL" + head +
                     sqlite3_sql(stmt) + "\n";
  sqlite3_free(expanded);
  Log& l = log();
  std::lock_guard lock(l.mutex);
  int count = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  auto [it, fresh] = l.reprepared.try_emplace(p, count);
  // A statement seen for the first time just sets the baseline. A stored 0 and a count of 1 now
  // add the line.
  if (!fresh && count > it->second) text += std::string("REPREPARE") + head + "\n";
  // Stored even when lower, as a new statement can reuse a finalized one's address.
  it->second = count;
  append(text);
  return 0;
}

}  // namespace

bool statement_log_on() { return log().fd >= 0; }

void attach_statement_log(sqlite3* db) {
  if (statement_log_on()) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
}

ExecLogScope::ExecLogScope(std::string_view sql) {
  if (!statement_log_on()) return;
  active_ = true;
  in_exec = true;
  char head[48];
  std::snprintf(head, sizeof head, " t%ld", thread_id());
  std::string text(sql);
  std::lock_guard lock(log().mutex);
  append(std::string("EXEC") + head + " " + text + "\nPREPARE" + head + " 0x0 " + text + "\nSTEP" + head +
         " 0x0 " + text + "\n");
}

ExecLogScope::~ExecLogScope() {
  if (active_) in_exec = false;
}

}  // namespace velmora::db

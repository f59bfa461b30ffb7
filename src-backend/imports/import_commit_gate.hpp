#pragma once

// The import writes under way on the shop database, and the stop that ends
// them. A write the stop reaches before its commit is interrupted and can
// no longer commit; one already committing is waited for, so whatever the
// stop then says of it stays true.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

struct sqlite3;

namespace velmora::imports {

struct ImportStopOutcome {
  std::size_t halted = 0;      // writes that will not commit
  std::size_t ended = 0;       // writes whose commit ended while the stop waited
  std::size_t committing = 0;  // writes still committing at the wait's end
};

class ImportCommitGate {
 public:
  // From here on no import write reaches its commit; the ones already
  // committing are waited for up to `limit`.
  ImportStopOutcome stop(std::chrono::milliseconds limit);
  // Whether the stop came.
  bool stopped();

 private:
  friend class ImportCommitRun;
  struct Run {
    sqlite3* conn = nullptr;
    bool committing = false;
  };
  std::size_t committing() const;

  std::mutex mutex_;
  std::condition_variable ended_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Run> runs_;
};

// The process's gate, the one the backend's stop closes.
ImportCommitGate& import_commit_gate();
inline ImportStopOutcome stop_import_commits(std::chrono::milliseconds limit) {
  return import_commit_gate().stop(limit);
}

// One import write on `conn`, from before its transaction begins until it ended.
class ImportCommitRun {
 public:
  ImportCommitRun(ImportCommitGate& gate, sqlite3* conn);
  ~ImportCommitRun();
  ImportCommitRun(const ImportCommitRun&) = delete;
  ImportCommitRun& operator=(const ImportCommitRun&) = delete;

  // The last step inside the transaction: false once the stop came (the
  // transaction must then roll back), else the write is committing from here.
  bool begin_commit();

 private:
  ImportCommitGate& gate_;
  std::uint64_t id_;
};

}  // namespace velmora::imports

/*
 * Keeps the running import writes in a map and settles under one mutex whether a write may commit
 * or the stop came first. A run registers itself on construction, asks begin_commit() as its last
 * step and leaves the map on destruction, which wakes a waiting stop.
 */
#include "imports/import_commit_gate.hpp"

#include <sqlite3.h>

namespace velmora::imports {

ImportCommitGate& import_commit_gate() {
  static ImportCommitGate gate;
  return gate;
}

std::size_t ImportCommitGate::committing() const {
  std::size_t n = 0;
  for (const auto& [id, run] : runs_) n += run.committing ? 1 : 0;
  return n;
}

ImportStopOutcome ImportCommitGate::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  ImportStopOutcome out;
  for (auto& [id, run] : runs_) {
    if (run.committing) continue;
    ++out.halted;
    // The held lock keeps the run registered, since its destructor needs the same mutex to remove
    // it.
    if (run.conn) sqlite3_interrupt(run.conn);
  }
  // With stopped_ set no further run can start committing, so this count can only fall during the
  // wait.
  const std::size_t at_stop = committing();
  ended_.wait_for(lock, limit, [this] { return committing() == 0; });
  out.committing = committing();
  out.ended = at_stop - out.committing;
  return out;
}

bool ImportCommitGate::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

ImportCommitRun::ImportCommitRun(ImportCommitGate& gate, sqlite3* conn) : gate_(gate) {
  std::lock_guard lock(gate_.mutex_);
  id_ = gate_.next_id_++;
  gate_.runs_.emplace(id_, ImportCommitGate::Run{conn, false});
  // A write that begins after the stop ends at its first statement.
  if (gate_.stopped_ && conn) sqlite3_interrupt(conn);
}

ImportCommitRun::~ImportCommitRun() {
  {
    std::lock_guard lock(gate_.mutex_);
    gate_.runs_.erase(id_);
  }
  gate_.ended_.notify_all();
}

bool ImportCommitRun::begin_commit() {
  std::lock_guard lock(gate_.mutex_);
  if (gate_.stopped_) return false;
  gate_.runs_[id_].committing = true;
  return true;
}

}  // namespace velmora::imports

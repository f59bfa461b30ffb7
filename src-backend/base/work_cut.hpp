#pragma once

// The cut of the work running on this thread: a mark set from elsewhere (the
// stop's cut of the database reads) that long work outside any database
// statement looks at between its pieces (a workbook's rows), so it ends at
// once instead of holding what it holds (a read's snapshot) to its end.

#include <atomic>

namespace velmora {

// The mark of the work run on this thread while the scope lives (none: the
// work is never cut); scopes nest, the innermost counts.
class WorkCutScope {
 public:
  explicit WorkCutScope(const std::atomic<bool>* mark);
  ~WorkCutScope();
  WorkCutScope(const WorkCutScope&) = delete;
  WorkCutScope& operator=(const WorkCutScope&) = delete;

  // Whether the work found its mark set.
  bool seen() const { return seen_; }

 private:
  friend bool work_cut();
  const std::atomic<bool>* mark_;
  WorkCutScope* outer_;
  bool seen_ = false;
};

// True once the mark of this thread's work is set (the scope notes it);
// false outside any scope.
bool work_cut();

}  // namespace velmora

#pragma once

// The cut of the work running on this thread: a mark set from elsewhere (the
// stop's cut of the database reads) that long work outside any database
// statement looks at between its pieces (a workbook's rows), so it ends at
// once instead of holding what it holds (a read's snapshot) to its end.

#include <algorithm>
#include <atomic>
#include <cstddef>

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

// Sorts [first, last) stably by `less` in pieces the cut is looked at
// between: runs of `run` elements, then merges of neighbouring runs. False
// once cut, the range then in no useful order.
template <class It, class Less>
bool stable_sort_unless_cut(It first, It last, Less less, std::size_t run = 1024) {
  const auto n = static_cast<std::size_t>(last - first);
  run = std::max<std::size_t>(run, 1);
  for (std::size_t lo = 0; lo < n; lo += run) {
    if (work_cut()) return false;
    std::stable_sort(first + lo, first + std::min(n, lo + run), less);
  }
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      if (work_cut()) return false;
      std::inplace_merge(first + lo, first + lo + width, first + std::min(n, lo + 2 * width), less);
    }
  }
  return !work_cut();
}

}  // namespace velmora

#pragma once

// The cut of the work running on this thread: a mark set from elsewhere (the
// stop's cut of the database reads, or a large build's own once its caller
// has gone) that long work outside any database statement looks at between
// its pieces (a workbook's rows), so it ends at once instead of holding what
// it holds (a read's snapshot) to its end.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <vector>

namespace velmora {

// The marks of the work run on this thread while the scope lives (none: the
// work is never cut), either of which cuts it; scopes nest, the innermost
// counts.
class WorkCutScope {
 public:
  explicit WorkCutScope(const std::atomic<bool>* mark, const std::atomic<bool>* also = nullptr);
  ~WorkCutScope();
  WorkCutScope(const WorkCutScope&) = delete;
  WorkCutScope& operator=(const WorkCutScope&) = delete;

  // Whether the work found its mark set.
  bool seen() const { return seen_; }

 private:
  friend bool work_cut();
  const std::atomic<bool>* mark_;
  const std::atomic<bool>* also_;
  WorkCutScope* outer_;
  bool seen_ = false;
};

// True once a mark of this thread's work is set (the scope notes it);
// false outside any scope.
bool work_cut();

// Sorts [first, last) stably by `less` in pieces the cut is looked at
// between: runs of `run` elements sorted whole, then merges of neighbouring
// runs looked at every `run` elements placed. False once cut, the range
// then holding its elements in no useful order.
template <class It, class Less>
bool stable_sort_unless_cut(It first, It last, Less less, std::size_t run = 1024) {
  using Value = typename std::iterator_traits<It>::value_type;
  const auto n = static_cast<std::size_t>(last - first);
  run = std::max<std::size_t>(run, 1);
  for (std::size_t lo = 0; lo < n; lo += run) {
    if (work_cut()) return false;
    std::stable_sort(first + lo, first + std::min(n, lo + run), less);
  }
  std::vector<Value> left;
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      // The left run goes aside; the merge fills the range from its start.
      const std::size_t hi = std::min(n, lo + 2 * width);
      left.assign(std::make_move_iterator(first + lo), std::make_move_iterator(first + lo + width));
      std::size_t a = 0;
      std::size_t b = lo + width;
      std::size_t out = lo;
      for (std::size_t placed = 1; a < left.size(); ++placed) {
        if (placed % run == 0 && work_cut()) {
          std::move(left.begin() + static_cast<std::ptrdiff_t>(a), left.end(), first + out);
          return false;
        }
        if (b < hi && less(first[b], left[a])) {
          first[out++] = std::move(first[b++]);
        } else {
          first[out++] = std::move(left[a++]);
        }
      }
    }
  }
  return !work_cut();
}

}  // namespace velmora

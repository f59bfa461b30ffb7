#include "base/work_cut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Keys with many ties, each tagged with its place so stability shows.
std::vector<std::pair<int, int>> tagged_keys(int n) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) out.push_back({(i * 7919) % 13, i});
  return out;
}

bool key_less(const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; }

// Uncut, the pieces give std::stable_sort's order whatever the size beside
// the run; cut, the sort stops at the piece it is in and says so.
TEST(WorkCut, StableSortInPiecesOrdersAsAWholeSortOrStopsAtTheCut) {
  constexpr std::size_t kRun = 8;
  for (const int n : {0, 1, 7, 8, 9, 16, 17, 100}) {
    SCOPED_TRACE(n);
    auto keys = tagged_keys(n);
    auto expected = keys;
    std::stable_sort(expected.begin(), expected.end(), key_less);
    std::atomic<bool> mark{false};
    WorkCutScope scope(&mark);
    EXPECT_TRUE(stable_sort_unless_cut(keys.begin(), keys.end(), key_less, kRun));
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(scope.seen());
  }
  struct Case {
    const char* name;
    int cut_at;  // the comparison that sets the mark
  };
  const Case cases[] = {{"in the first run", 1}, {"in a later run", 200}, {"in the first merges", 2500},
                        {"in the last merge", 7500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = tagged_keys(1000);
    std::atomic<bool> mark{false};
    WorkCutScope scope(&mark);
    int compared = 0;
    int after_cut = 0;
    const bool sorted = stable_sort_unless_cut(
        keys.begin(), keys.end(),
        [&](const auto& a, const auto& b) {
          if (mark.load()) ++after_cut;
          if (++compared == c.cut_at) mark.store(true);
          return key_less(a, b);
        },
        kRun);
    EXPECT_FALSE(sorted);
    EXPECT_TRUE(scope.seen());
    // At most the rest of the piece in progress: a run's sort, or a run's
    // length of a merge.
    EXPECT_LE(after_cut, static_cast<int>(kRun * kRun)) << "of " << compared;
    // Cut or not, the range holds its elements.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, [] {
      auto all = tagged_keys(1000);
      std::sort(all.begin(), all.end());
      return all;
    }());
  }
}

}  // namespace
}  // namespace velmora

/*
 * Checks ordinary offsets, refused input and the largest offset that still fits.
 */
#include "app/pipeline/page_offset.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::app {

namespace {

TEST(PageOffset, NeverOverflows) {
  EXPECT_EQ(*checked_page_offset(1, 20), 0u);
  EXPECT_EQ(*checked_page_offset(3, 20), 40u);
  const auto max = std::numeric_limits<std::int64_t>::max();
  // Page 3 with the largest size already overflows, as two full pages must be skipped; the zeros
  // fail the lower bounds.
  for (auto [page, size] : {std::pair<std::int64_t, std::int64_t>{max, 2}, {3, max}, {max, max}, {0, 10}, {1, 0}}) {
    auto r = checked_page_offset(page, size);
    ASSERT_FALSE(r.ok()) << page << " " << size;
    EXPECT_EQ(r.error().code, errc::INVALID_INPUT);
  }
  EXPECT_EQ(*checked_page_offset(max, 1), static_cast<std::uint64_t>(max - 1));
}

}  // namespace
}  // namespace velmora::app

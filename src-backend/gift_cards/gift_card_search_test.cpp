// gift_cards/search: paging, counts, filters and the seven sorts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "gift_cards/gift_card_search.hpp"
#include "gift_cards/gift_cards_test_support.hpp"

namespace velmora::gift_cards {
namespace {

using testing::GiftCardsDb;

// Sorts by number ascending unless told otherwise, so expected lists can be written out without
// depending on creation times.
GiftCardsSearchBody search(std::int64_t page, std::int64_t size, GiftCardSortBy sort_by = GiftCardSortBy::CardNumber,
                           SortOrder order = SortOrder::Asc) {
  GiftCardsSearchBody body;
  body.page = page;
  body.page_size = size;
  body.sort_by = sort_by;
  body.sort_order = order;
  return body;
}

std::vector<std::string> numbers(const GiftCardsListPayload& list) {
  std::vector<std::string> out;
  for (const auto& card : list.items) out.push_back(card.card_number);
  return out;
}

// Checks the empty result, page boundaries, the summary and the paging refusals against one
// growing set of cards.
TEST(GiftCardsSearch, PagesCountAndStayInTheTenant) {
  GiftCardsDb db;
  auto ctx = db.ctx();
  auto empty = run_gift_cards_search(ctx, search(1, 20));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->pagination, (PaginationPayload{1, 20, 0, 0}));
  EXPECT_EQ(empty->summary, GiftCardsSummaryPayload{});

  // The remainder is 1 for i = 1, 5, up to 37, which gives 10 used cards and leaves 31 active.
  for (int i = 0; i < 41; ++i) db.card(fmt::format("CARDA{:05}", i), 100 + i, i % 4 == 1 ? "used" : "active");
  // Belongs to another tenant. The totals below must stay at 41, which shows that both the counts
  // and the rows are scoped.
  db.card("OTHER00001", 100, "active", "NULL", "2025-01-01 09:00:00", "B99999999");
  // 41 cards at 20 a page make 3 pages, the last holding one card. Page 4 lies past the end and is
  // an empty success, with the totals unchanged.
  const std::tuple<std::int64_t, std::size_t, const char*> pages[] = {
      {1, 20, "CARDA00000"}, {3, 1, "CARDA00040"}, {4, 0, ""}};
  for (const auto& [page, size, first] : pages) {
    auto r = run_gift_cards_search(ctx, search(page, 20));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pagination, (PaginationPayload{page, 20, 41, 3}));
    ASSERT_EQ(r->items.size(), size) << page;
    if (size) {
      EXPECT_EQ(r->items.front().card_number, first);
    }
    EXPECT_EQ(r->summary, (GiftCardsSummaryPayload{41, 31, 10, 0, 0}));
  }

  // A status filter narrows the summary as well as the items: the total drops to 10 and the active
  // count to 0.
  auto used = search(1, 500);
  used.status = GiftCardStatusFilter::Used;
  auto r = run_gift_cards_search(ctx, used);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->summary, (GiftCardsSummaryPayload{10, 0, 10, 0, 0}));

  const std::tuple<std::int64_t, std::int64_t, const char*> refusals[] = {
      {0, 20, "page must be greater than zero"},
      {1, 0, "page_size must be between 1 and 500"},
      {1, 501, "page_size must be between 1 and 500"},
      {std::numeric_limits<std::int64_t>::max(), 500, "page is too large"}};
  for (const auto& [page, size, message] : refusals) {
    auto refused = run_gift_cards_search(ctx, search(page, size));
    ASSERT_FALSE(refused.ok()) << message;
    EXPECT_EQ(refused.error().code, errc::INVALID_INPUT);
    EXPECT_EQ(refused.error().message, message);
  }
}

TEST(GiftCardsSearch, KeywordIsAWholeNumberAndStatusIsTheReportedOne) {
  GiftCardsDb db;
  db.card("ABCDE00001", 100);
  db.card("ABCDE00002", 100, "active", "2025-03-10");
  db.card("ABCDE00003", 100, "active", "2025-03-09");
  db.card("ABCDE00004", 100, "expired");
  auto ctx = db.ctx();
  // The keyword is trimmed and matched without regard to case, a number one character short finds
  // nothing, and a blank keyword is no filter at all. ABCDE00003 is stored as active but lapsed on
  // 2025-03-09, so it is listed under expired, while ABCDE00002 is still active on its last day.
  const std::tuple<std::optional<std::string>, std::optional<GiftCardStatusFilter>, std::vector<std::string>> cases[] = {
      {std::string(" abcde00001 "), std::nullopt, {"ABCDE00001"}},
      {std::string("ABCDE0000"), std::nullopt, {}},
      {std::string("   "), std::nullopt, {"ABCDE00001", "ABCDE00002", "ABCDE00003", "ABCDE00004"}},
      {std::nullopt, GiftCardStatusFilter::Expired, {"ABCDE00003", "ABCDE00004"}},
      {std::nullopt, GiftCardStatusFilter::Active, {"ABCDE00001", "ABCDE00002"}},
      {std::string("abcde00003"), GiftCardStatusFilter::Active, {}},
  };
  for (const auto& [keyword, status, expected] : cases) {
    auto body = search(1, 20);
    body.keyword = keyword;
    body.status = status;
    auto r = run_gift_cards_search(ctx, body);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(numbers(*r), expected) << keyword.value_or("-");
    EXPECT_EQ(r->summary.total, static_cast<std::int64_t>(expected.size()));
    // The four statuses must divide the matches with no gap or overlap, or this sum would differ
    // from the total.
    EXPECT_EQ(r->summary.total, r->summary.active + r->summary.used + r->summary.cancelled + r->summary.expired);
  }
}

TEST(GiftCardsSearch, StatusSortWalksTheGroupsByNumber) {
  GiftCardsDb db;
  // Inserted out of order on purpose. E0002 is stored as active with a past expiry and must sort
  // among the expired cards, whereas A0003 expires later in the year and stays active.
  db.card("U0001", 100, "used");
  db.card("E0002", 100, "active", "2025-03-01");
  db.card("A0003", 100, "active", "2025-12-31");
  db.card("C0001", 100, "cancelled");
  db.card("E0001", 100, "expired");
  db.card("A0001", 100);
  db.card("C0002", 100, "cancelled");
  auto ctx = db.ctx();
  const std::vector<std::string> asc = {"A0001", "A0003", "C0001", "C0002", "E0001", "E0002", "U0001"};
  // Descending reverses the groups but not the numbers within them, so this is not simply the
  // ascending list read backwards.
  const std::vector<std::string> desc = {"U0001", "E0001", "E0002", "C0001", "C0002", "A0001", "A0003"};
  auto all = run_gift_cards_search(ctx, search(1, 50, GiftCardSortBy::Status));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(numbers(*all), asc);
  auto down = run_gift_cards_search(ctx, search(1, 50, GiftCardSortBy::Status, SortOrder::Desc));
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(numbers(*down), desc);
  // Pages of three cut across the groups.
  for (std::int64_t page = 1; page <= 3; ++page) {
    // Page 2 starts at offset 3, inside the cancelled group, and runs on through the expired one.
    // Page 3 starts at offset 6, exactly where the used group begins.
    auto r = run_gift_cards_search(ctx, search(page, 3, GiftCardSortBy::Status));
    ASSERT_TRUE(r.ok());
    // The end is capped at the 7 cards, so the third page expects one card and not three.
    std::vector<std::string> expected(asc.begin() + (page - 1) * 3,
                                      asc.begin() + std::min<std::int64_t>(page * 3, asc.size()));
    EXPECT_EQ(numbers(*r), expected) << page;
  }
}

TEST(GiftCardsSearch, ColumnSortsBreakTiesByNumber) {
  GiftCardsDb db;
  db.card("BBBBB00001", 500, "active", "2025-05-01", "2025-01-02 10:00:00");
  db.card("AAAAA00001", 500, "active", "NULL", "2025-01-02 10:00:00");
  db.card("CCCCC00001", 900, "active", "2025-04-01", "2025-01-01 10:00:00");
  auto ctx = db.ctx();
  // The two cards of 500 keep the order AAAAA, BBBBB in both directions, because the tie-break
  // does not follow the main sort. A card without expiry sorts as the lowest value: first when
  // ascending, last when descending.
  const std::tuple<GiftCardSortBy, SortOrder, std::vector<std::string>> cases[] = {
      {GiftCardSortBy::Amount, SortOrder::Desc, {"CCCCC00001", "AAAAA00001", "BBBBB00001"}},
      {GiftCardSortBy::Amount, SortOrder::Asc, {"AAAAA00001", "BBBBB00001", "CCCCC00001"}},
      {GiftCardSortBy::CreatedAt, SortOrder::Desc, {"AAAAA00001", "BBBBB00001", "CCCCC00001"}},
      {GiftCardSortBy::ExpiresAt, SortOrder::Asc, {"AAAAA00001", "CCCCC00001", "BBBBB00001"}},
      {GiftCardSortBy::ExpiresAt, SortOrder::Desc, {"BBBBB00001", "CCCCC00001", "AAAAA00001"}},
      {GiftCardSortBy::CardNumber, SortOrder::Desc, {"CCCCC00001", "BBBBB00001", "AAAAA00001"}},
  };
  for (const auto& [sort_by, order, expected] : cases) {
    auto r = run_gift_cards_search(ctx, search(1, 20, sort_by, order));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(numbers(*r), expected);
  }
}

}  // namespace
}  // namespace velmora::gift_cards

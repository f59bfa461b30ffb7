/*
 * Checks the list action against four accounts of one shop: default paging, summary counts, rights
 * per row, filters, sorting and input errors. The list helper signs in as the fixture account for
 * the given role and expects success, while the error cases call list_workers directly. Expected
 * orders rely on ids rising in the order the accounts were added.
 */
#include "workers/worker_list.hpp"

#include <gtest/gtest.h>

#include "base/json_codec.hpp"
#include "workers/workers_test_support.hpp"

namespace velmora::workers {
namespace {

using testing::code_of;
using testing::ShopFixture;
using R = WorkerRole;

struct ListTest : ::testing::Test, ShopFixture {
  std::int64_t admin = add_worker("ana", "ADMIN");
  std::int64_t manager = add_worker("mia", "MANAGER");
  // Inactive, which makes the active count 3 while the total is 4.
  std::int64_t w1 = add_worker("wes", "WORKER", false);
  std::int64_t w2 = add_worker("x_y", "WORKER");

  std::vector<std::string> accounts(const WorkersListOutput& out) {
    std::vector<std::string> a;
    for (const auto& i : out.items) a.push_back(i.account);
    return a;
  }
  WorkersListOutput list(R by, WorkersListInput in) {
    // A WORKER signs in as w2, since w1 is inactive. A failed call is recorded and yields an empty
    // output, so the test goes on.
    auto r = list_workers(*ctx, session_of(by == R::Admin ? admin : by == R::Manager ? manager : w2, by), in);
    EXPECT_TRUE(r.ok()) << app_error_display(r.error());
    return r.ok() ? *r : WorkersListOutput{};
  }
};

TEST_F(ListTest, DefaultsSummaryAndAccess) {
  // An ADMIN of another shop, which must appear in neither the rows nor the counts.
  add_worker("far", "ADMIN", true, "1234", "B99999999");
  auto out = list(R::Admin, {});
  EXPECT_EQ(accounts(out), (std::vector<std::string>{"ana", "mia", "wes", "x_y"}));
  EXPECT_EQ(out.pagination, (PaginationPayload{1, 20, 4, 1}));
  // One ADMIN, one MANAGER, two WORKERs, three active, four in total.
  EXPECT_EQ(out.summary, (WorkersListSummary{1, 1, 2, 3, 4}));
  EXPECT_EQ(out.creatable_roles, (std::vector<R>{R::Admin, R::Manager, R::Worker}));
  for (const auto& i : out.items) EXPECT_TRUE(i.access.is_editable);

  auto by_worker = list(R::Worker, {});
  EXPECT_TRUE(by_worker.creatable_roles.empty());
  // A WORKER sees every account but may edit its own row alone.
  for (const auto& i : by_worker.items) EXPECT_EQ(i.access.is_editable, i.worker_id == w2);
  // Keys are written in sorted order, so the expected text can be compared as a fixed string.
  auto wire = json::write_sorted(json::encode(by_worker));
  EXPECT_NE(wire.find(R"("creatable_roles":[],"items":[{"access":{"assignable_roles":[],"is_editable":false,)"
                      R"("is_manageable":false},"account":"ana","avatar_key":null,)"),
            std::string::npos)
      << wire;
}

TEST_F(ListTest, FiltersSortAndPages) {
  WorkersListInput in;
  in.active_only = true;
  in.status = WorkerStatus::Inactive;
  auto none = list(R::Admin, in);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.pagination.pages, 0);
  // The summary still counts the whole shop although the filter matches nothing.
  EXPECT_EQ(none.summary.total_count, 4);

  WorkersListInput kw;
  kw.keyword = "  ";
  EXPECT_EQ(list(R::Admin, kw).items.size(), 4u);
  kw.keyword = "_";  // a LIKE wildcard: every account
  EXPECT_EQ(list(R::Admin, kw).items.size(), 4u);
  // Found through full_name "Name wes"; no account contains this text.
  kw.keyword = "Name w";
  EXPECT_EQ(accounts(list(R::Admin, kw)), std::vector<std::string>{"wes"});
  // 122 characters as sent and 120 once trimmed, so this passes only if trimming comes before the
  // length check.
  kw.keyword = " " + std::string(120, '%') + " ";  // the longest keyword, once trimmed
  EXPECT_EQ(list(R::Admin, kw).items.size(), 4u);

  WorkersListInput role;
  role.role = R::Worker;
  role.sort_by = WorkerSortBy::Account;
  role.sort_order = SortOrder::Desc;
  EXPECT_EQ(accounts(list(R::Admin, role)), (std::vector<std::string>{"x_y", "wes"}));

  exec("UPDATE workers SET full_name = 'Same'");
  WorkersListInput same;
  same.sort_by = WorkerSortBy::FullName;
  same.sort_order = SortOrder::Desc;
  // All names are equal, so the order falls back to ascending worker_id, even with a descending
  // sort.
  EXPECT_EQ(accounts(list(R::Admin, same)), (std::vector<std::string>{"ana", "mia", "wes", "x_y"}));

  WorkersListInput paged;
  paged.page = 2;
  paged.page_size = 3;
  auto p2 = list(R::Admin, paged);
  EXPECT_EQ(accounts(p2), std::vector<std::string>{"x_y"});
  // Four rows at three per page make two pages, and the second holds just the fourth row.
  EXPECT_EQ(p2.pagination, (PaginationPayload{2, 3, 4, 2}));
  // A page past the end is an empty list and not an error.
  paged.page = 9;
  EXPECT_TRUE(list(R::Admin, paged).items.empty());
}

TEST_F(ListTest, InputErrors) {
  struct Case {
    std::optional<std::int64_t> page, page_size;
    std::string message;
    // The default lets the paging cases leave the keyword out.
    std::optional<std::string> keyword = std::nullopt;
  };
  // INT64_MAX is a valid page number by itself; multiplied by 500, the offset would no longer fit
  // 64 bits.
  const std::vector<Case> cases = {
      {0, {}, "page must be greater than zero"},
      {{}, 0, "page_size must be between 1 and 500"},
      {{}, 501, "page_size must be between 1 and 500"},
      {INT64_MAX, 500, "page is too large"},
      {{}, {}, "keyword is too long", std::string(121, 'a')},
      {{}, {}, "keyword is too long", std::string(50'000, 'a')},
  };
  for (const auto& c : cases) {
    WorkersListInput in;
    in.page = c.page;
    in.page_size = c.page_size;
    in.keyword = c.keyword;
    auto r = list_workers(*ctx, session_of(admin, R::Admin), in);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), "INVALID_INPUT");
    EXPECT_EQ(r.error().message, c.message);
  }
  // The upper limit of 500 is itself allowed.
  WorkersListInput max;
  max.page_size = 500;
  EXPECT_TRUE(list_workers(*ctx, session_of(admin, R::Admin), max).ok());
}

}  // namespace
}  // namespace velmora::workers

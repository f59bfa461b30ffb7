/*
 * Answers gift card searches with one page of records and a count per reported status. A search
 * validates its paging, fixes the store-local day, builds the filter and counts it, then hands the
 * same criteria to the page listing, so counts and rows are judged against one date. Most sorts
 * are a single ordered query, but the reported status depends on the day as well as the stored
 * row, so that sort visits one filtered group after another. The listing takes its day and limits
 * from the caller and can be used without the search.
 */
#include "gift_cards/gift_card_search.hpp"

#include "base/text.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "tables/row_routines.hpp"

namespace velmora::gift_cards {
namespace {

namespace col = rows::gift_cards_col;

std::size_t sort_column(GiftCardSortBy sort_by) {
  switch (sort_by) {
    case GiftCardSortBy::CreatedAt: return col::created_at;
    case GiftCardSortBy::UpdatedAt: return col::updated_at;
    case GiftCardSortBy::CardNumber: return col::card_number;
    case GiftCardSortBy::Amount: return col::amount;
    case GiftCardSortBy::UsedAt: return col::used_at;
    case GiftCardSortBy::ExpiresAt: return col::expires_at;
    // The page listing sends a status sort down its own path, so this case has no column of its
    // own and falls to the card number.
    case GiftCardSortBy::Status: break;
  }
  return col::card_number;
}

Result<std::int64_t> count_gift_cards(crud::CrudContext& ctx, const crud::FilterNode& filter) {
  return crud::count_rows(ctx, crud::record_table<gift_cards_Row>(), filter);
}

// Copies the first filter, leaving the caller's intact to be combined with several statuses in
// turn.
crud::FilterNode both(const crud::FilterNode& a, crud::FilterNode b) { return crud::filter::all({a, std::move(b)}); }

// The status groups of a status sort, in page order.
std::vector<GiftCardStatusFilter> status_groups(SortOrder order) {
  using S = GiftCardStatusFilter;
  if (order == SortOrder::Asc) return {S::Active, S::Cancelled, S::Expired, S::Used};
  return {S::Used, S::Expired, S::Cancelled, S::Active};
}

// Walks the groups while using up the offset and then the limit. With 2 active, 2 cancelled, 2
// expired and 1 used, offset 3 and limit 3 ascending: the active group lowers the skip to 1, the
// cancelled group gives its second card, and the expired group gives both of its cards.
Result<std::vector<gift_cards_Row>> status_sorted_rows(crud::CrudContext& ctx, std::string_view today,
                                                       const crud::FilterNode& filter, SortOrder order,
                                                       std::uint32_t limit, std::uint64_t offset) {
  std::vector<gift_cards_Row> out;
  std::uint32_t remaining = limit;
  std::uint64_t skip = offset;
  for (auto status : status_groups(order)) {
    if (remaining == 0) break;
    auto group = both(filter, gift_card_status_filter(status, today));
    VELMORA_ASSIGN_OR_RETURN(auto count, count_gift_cards(ctx, group));
    // Equality also skips, because an offset equal to the count lies just past the group. An empty
    // group is passed over here too, without a row query.
    if (skip >= static_cast<std::uint64_t>(count)) {
      skip -= static_cast<std::uint64_t>(count);
      continue;
    }
    crud::RowQuery query;
    query.filter = std::move(group);
    query.sort = {crud::SortKey{col::card_number}};
    query.limit = remaining;
    query.offset = skip;
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_gift_cards_rows(ctx, query));
    // Unsigned, so this relies on the query returning no more rows than the limit it was given.
    remaining -= static_cast<std::uint32_t>(rows.size());
    for (auto& row : rows) out.push_back(std::move(row));
    // The offset was spent inside this group; later groups are read from their first card.
    skip = 0;
  }
  return out;
}

}  // namespace

Result<std::vector<GiftCardRecord>> list_gift_cards_page(crud::CrudContext& ctx, std::string_view today,
                                                         const GiftCardListing& listing, std::uint32_t limit,
                                                         std::uint64_t offset) {
  auto filter = gift_card_search_filter(listing.status, listing.keyword, today);
  std::vector<gift_cards_Row> rows;
  if (listing.sort_by == GiftCardSortBy::Status) {
    VELMORA_ASSIGN_OR_RETURN(rows, status_sorted_rows(ctx, today, filter, listing.sort_order, limit, offset));
  } else {
    crud::RowQuery query;
    query.filter = std::move(filter);
    const auto direction = listing.sort_order == SortOrder::Asc ? crud::Direction::Asc : crud::Direction::Desc;
    // The number breaks ties, and stays ascending even under a descending sort. Without it, cards
    // with equal values could repeat or go missing between pages.
    query.sort = {crud::SortKey{sort_column(listing.sort_by), crud::Collation::None, crud::NullsOrder::None, direction},
                  crud::SortKey{col::card_number}};
    query.limit = limit;
    query.offset = offset;
    VELMORA_ASSIGN_OR_RETURN(rows, rows::query_gift_cards_rows(ctx, query));
  }
  return build_gift_card_payloads(ctx, today, std::move(rows));
}

Result<GiftCardsListPayload> run_gift_cards_search(GiftCardsContext& ctx, const GiftCardsSearchBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto paging, validate_pagination(body.page, body.page_size, kGiftCardsDefaultPageSize,
                                                            kGiftCardsMaxPageSize));
  // Refuses a page whose offset would be too large, even if page and size are each acceptable
  // alone.
  VELMORA_ASSIGN_OR_RETURN(auto offset, page_offset(paging.page, paging.page_size));
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  auto filter = gift_card_search_filter(body.status, body.keyword, today);
  GiftCardsSummaryPayload summary;
  VELMORA_ASSIGN_OR_RETURN(summary.total, count_gift_cards(ctx.crud, filter));
  using S = GiftCardStatusFilter;
  // The status counts are taken on top of the search's own filter, so a search for used cards
  // reports 0 for the other three.
  for (auto [status, count] : {std::pair{S::Active, &summary.active}, std::pair{S::Used, &summary.used},
                               std::pair{S::Cancelled, &summary.cancelled}, std::pair{S::Expired, &summary.expired}}) {
    VELMORA_ASSIGN_OR_RETURN(*count, count_gift_cards(ctx.crud, both(filter, gift_card_status_filter(status, today))));
  }
  GiftCardListing listing{body.status, body.keyword, body.sort_by, body.sort_order};
  // The size was checked against a maximum of 500, so narrowing it to 32 bits loses nothing.
  VELMORA_ASSIGN_OR_RETURN(auto records, list_gift_cards_page(ctx.crud, today, listing,
                                                              static_cast<std::uint32_t>(paging.page_size), offset));
  return GiftCardsListPayload{collect_gift_card_payloads(records),
                              make_pagination_payload(paging.page, paging.page_size, summary.total), summary};
}

}  // namespace velmora::gift_cards

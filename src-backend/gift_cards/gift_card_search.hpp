#pragma once

// gift_cards/search: a page of cards by reported status and whole number,
// sorted by one of seven fields, with the count of each status; and the
// unpaged listing the export reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gift_cards/gift_card_records.hpp"
#include "gift_cards/gift_cards_context.hpp"

namespace velmora::gift_cards {

inline constexpr std::int64_t kGiftCardsDefaultPageSize = 20;
inline constexpr std::int64_t kGiftCardsMaxPageSize = 500;

Result<GiftCardsListPayload> run_gift_cards_search(GiftCardsContext& ctx, const GiftCardsSearchBody& body);

struct GiftCardListing {
  std::optional<GiftCardStatusFilter> status;
  std::optional<std::string> keyword;
  GiftCardSortBy sort_by = GiftCardSortBy::CreatedAt;
  SortOrder sort_order = SortOrder::Desc;
};

// The records of one page in sort order. Sorted by status, the page is
// taken from the status groups in turn (ascending: active, cancelled,
// expired, used; descending the reverse), each by number, whole groups
// before the page skipped by their counts.
Result<std::vector<GiftCardRecord>> list_gift_cards_page(crud::CrudContext& ctx, std::string_view today,
                                                         const GiftCardListing& listing, std::uint32_t limit,
                                                         std::uint64_t offset);

}  // namespace velmora::gift_cards

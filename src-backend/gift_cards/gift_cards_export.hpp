#pragma once

// The gift cards workbook: every card the search would list for the body's
// status, number and sort, one row of text cells each.

#include "base/file_download.hpp"
#include "gift_cards/gift_cards_context.hpp"
#include "gift_cards/gift_cards_records.hpp"

namespace velmora::gift_cards {

inline constexpr std::string_view kGiftCardsWorkbookName = "gift-cards.xlsx";
inline constexpr std::string_view kGiftCardsSheetName = "Gift Cards";

// "Usada el" in the store's time zone; a workbook the writer refuses is
// FILE_EXPORT_FAILED with the writer's text as detail.
Result<FileDownload> export_gift_cards_sheet(GiftCardsContext& ctx, const GiftCardsExportBody& body);

}  // namespace velmora::gift_cards

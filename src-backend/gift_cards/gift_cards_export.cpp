/*
 * Exports the cards matching a filter as a workbook: one unpaged listing, five text cells for each
 * card, then the workbook writer. The store's day and zone are read first, because the listing
 * judges expiry by the day and the cells show use times in the zone. The first failure ends the
 * export, so no partial file is returned.
 */
#include "gift_cards/gift_cards_export.hpp"

#include "base/money.hpp"
#include "base/xlsx_writer.hpp"
#include "gift_cards/gift_card_rules.hpp"
#include "gift_cards/gift_card_search.hpp"
#include "shop/settings_kv.hpp"
#include "tables/ordering.hpp"

namespace velmora::gift_cards {
namespace {

constexpr std::string_view kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The cells must keep the order of the title row below. A missing date becomes an empty cell, so
// later columns do not shift.
Result<std::vector<std::string>> card_cells(const GiftCardRecord& card, std::string_view zone) {
  std::string used_at;
  if (card.row.used_at) {
    auto shown = format_stored_time_in_zone(*card.row.used_at, zone, "%Y-%m-%d %H:%M");
    // The time comes from a stored row and not from the request, so a failure is reported as a
    // database error.
    if (!shown) return gift_cards_db_unavailable(std::move(shown).error());
    used_at = std::move(*shown);
  }
  return std::vector<std::string>{card.row.card_number, std::string(gift_card_status_text(card.status)),
                                  format_money_cents(card.row.amount), card.row.expires_at.value_or(""),
                                  std::move(used_at)};
}

}  // namespace

Result<FileDownload> export_gift_cards_sheet(GiftCardsContext& ctx, const GiftCardsExportBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx.crud, ctx.crud.scope.location_name));
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  GiftCardListing listing{
      .status = body.status, .keyword = body.keyword, .sort_by = body.sort_by, .sort_order = body.sort_order};
  VELMORA_ASSIGN_OR_RETURN(auto cards, list_gift_cards_page(ctx.crud, today, listing, crud::all_rows_limit, 0));
  std::vector<std::vector<std::string>> sheet;
  sheet.reserve(cards.size() + 1);
  // This row is written even when no card matches.
  sheet.push_back({"Número de tarjeta", "Estado", "Importe", "Caduca el", "Usada el"});
  for (const auto& card : cards) {
    VELMORA_ASSIGN_OR_RETURN(auto cells, card_cells(card, zone));
    sheet.push_back(std::move(cells));
  }
  auto bytes = build_xlsx_workbook(kGiftCardsSheetName, sheet);
  if (!bytes) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(bytes).error());
  return FileDownload{std::string(kGiftCardsWorkbookName), std::string(kXlsxContentType), std::move(*bytes)};
}

}  // namespace velmora::gift_cards

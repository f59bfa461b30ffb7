/*
 * Holds the table of spreadsheet exports and turns it into routes. Each row pairs a path with a
 * builder and its options; export_routes wraps each row in a handler that passes it to
 * run_export_request. The archive download is added after the loop, because it sends a finished
 * file and does not run through that frame.
 */
#include "app/routes/export_members.hpp"

#include "app/pipeline/head_credentials.hpp"
#include "app/routes/documents_export_route.hpp"
#include "cash/cash_shift_sheets.hpp"
#include "catalog/items_sheet.hpp"
#include "clients/clients_export.hpp"
#include "gift_cards/gift_cards_export.hpp"
#include "reports/report_outputs.hpp"

namespace velmora::app {

const std::vector<ExportMember>& export_members() {
  // Built once, on the first call, and kept until the program ends. The route handlers hold
  // pointers into this vector, so it must stay const: adding a row later could move the others and
  // leave those pointers dangling.
  static const std::vector<ExportMember> members = {
      query_export<clients::ClientsExportQuery>(
          "/api/clients/export", [](crud::CrudContext& ctx, const SignedInSession&, const clients::ClientsExportQuery& q) {
            return clients::build_clients_workbook(ctx, q);
          }),
      plain_export(
          "/api/items/sheet/export",
          [](crud::CrudContext& ctx, const SignedInSession&) { return catalog::export_items_sheet(ctx); },
          {.capability = "product_management"}),
      body_export<gift_cards::GiftCardsExportBody>(
          "/api/gift-cards/export",
          [](crud::CrudContext& ctx, const SignedInSession&, const gift_cards::GiftCardsExportBody& body) {
            // The gift card code takes its own context type, so the table context is wrapped for
            // the length of this call.
            gift_cards::GiftCardsContext cards{ctx};
            return gift_cards::export_gift_cards_sheet(cards, body);
          }),
      body_export<cash::CashShiftSheetInput>("/api/cash-shift-sheets/export", &cash::export_cash_shift_sheet,
                                             {.reply_failure = errc::FILE_EXPORT_FAILED}),
      body_export<reports::ReportExportBody>("/api/report/export", &reports::build_daily_summary_workbook,
                                             {.with_deadline = false, .reply_failure = errc::FILE_EXPORT_FAILED}),
      documents_export_member(),
  };
  return members;
}

std::vector<Route> export_routes() {
  std::vector<Route> routes;
  for (const auto& member : export_members()) {
    // The handler captures this pointer by value. It refers to the static row, not to a local
    // copy, and so outlives this function.
    const ExportMember* row = &member;
    routes.push_back({member.method, std::string(member.path),
                      [row](RouteRequest& request) { return run_export_request(request, *row); }});
    // Sets the field on the route just pushed, so it must follow push_back. The download route
    // below gets no such reader.
    routes.back().credentials_from_head = worker_session_from_head;
  }
  routes.push_back(documents_export_download_route());
  // The download's token is its own credential; a till's request carries the terminal's too.
  routes.back().notes_credentials = note_terminal_credentials;
  return routes;
}

}  // namespace velmora::app

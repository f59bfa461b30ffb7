/*
 * Lists the export endpoints in one table and runs its rows through the same steps. A row decodes
 * the request into a piece of work, which then runs in a read entry on a database connection.
 * There the client version, the worker session, the shop context and any required capability are
 * settled in that order before the work builds its answer. A file is wrapped as a download, and an
 * error becomes an error response.
 */
#include "app/export_routes.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "app/documents_export_route.hpp"
#include "app/operation_pipeline.hpp"
#include "cash/cash_shift_sheets.hpp"
#include "catalog/items_sheet.hpp"
#include "clients/clients_export.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "gift_cards/gift_cards_export.hpp"
#include "preferences/capabilities.hpp"
#include "reports/report_outputs.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

// Built on the first call and kept for the life of the process, so addresses of its rows stay
// valid. A row states just the options in which it differs from the defaults.
const std::vector<ExportMember>& export_members() {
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

// Hands the body over as an rvalue, so a caller should not expect to read it from the request
// again.
Result<std::string> read_export_body(RouteRequest& request) { return read_request_body(std::move(request.http.body())); }

Result<HttpResponse> run_export_entry(db::Connection& conn, const AppState& app, const boost::beast::http::fields& headers,
                                      const ExportOptions& options, const ExportWork& work) {
  const auto kind = options.with_deadline ? db::OperationKind::Read : db::OperationKind::ReadWithoutDeadline;
  // The version before any statement, once the task holds its permit.
  VELMORA_TRY(check_client_version(app, headers));
  return db::run_entry_transaction(conn, kind, [&](db::Connection& c) -> Result<HttpResponse> {
    // The session is read in the export's own transaction, and its context sets the shop the work
    // runs in.
    VELMORA_ASSIGN_OR_RETURN(auto session, authenticate_worker_session(app, c, headers));
    return run_in_shop_context(c, session.context, [&](crud::CrudContext& ctx) -> Result<HttpResponse> {
      if (options.capability) VELMORA_TRY(preferences::require_capability(ctx, *options.capability));
      VELMORA_ASSIGN_OR_RETURN(auto answer, work(ctx, session));
      // Work may answer with a finished response, which passes unchanged. Otherwise it holds a
      // file, and a failure to wrap that file is reported under the row's own error code.
      if (auto* ready = std::get_if<HttpResponse>(&answer)) return std::move(*ready);
      auto reply = file_download_response(std::get<FileDownload>(std::move(answer)));
      if (!reply) return new_app_error(options.reply_failure, std::move(reply).error());
      return std::move(*reply);
    });
  });
}

net::awaitable<Reply> run_export_request(RouteRequest& request, const ExportMember& member) {
  std::shared_ptr<AppState> state = request.state;
  if (!state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  // Decoding comes before the database entry, so a request that cannot be decoded does not occupy
  // a database task.
  auto work = member.decode(request);
  if (!work) co_return Reply(app_error_into_response(std::move(work).error()));
  // The shared copy leaves the body with no reference to the request's own header fields.
  auto headers = std::make_shared<boost::beast::http::fields>(request.http.base());
  auto body = [state, headers, options = member.options, work = std::move(*work)](db::Connection& conn) {
    return run_export_entry(conn, *state, *headers, options, work);
  };
  // Every export reads a whole list, with or without deadline.
  db::ReadSpec spec(std::string(), member.options.with_deadline);
  spec.large = true;
  auto reply = co_await db::run_special_read_entry<HttpResponse>(state->database, std::move(spec), std::move(body));
  if (!reply) co_return Reply(app_error_into_response(std::move(reply).error()));
  co_return Reply(std::move(*reply));
}

std::vector<Route> export_routes() {
  std::vector<Route> routes;
  for (const auto& member : export_members()) {
    // The route keeps the row's address, which holds because the table is static and constant.
    const ExportMember* row = &member;
    routes.push_back({member.method, std::string(member.path),
                      [row](RouteRequest& request) { return run_export_request(request, *row); }});
  }
  routes.push_back(documents_export_download_route());
  return routes;
}

}  // namespace velmora::app

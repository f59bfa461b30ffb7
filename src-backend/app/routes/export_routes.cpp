#include "app/routes/export_routes.hpp"

#include <memory>

#include "app/state/app_state.hpp"
#include "app/pipeline/credentials_held.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "app/pipeline/operation_pipeline.hpp"
#include "app/http/reply_file.hpp"
#include "app/http/reply_writer.hpp"
#include "base/freed_memory.hpp"
#include "base/reply_sink.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "preferences/capabilities.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

Result<std::string> read_export_body(RouteRequest& request) { return read_request_body(std::move(request.http.body())); }

namespace {

// The work's answer as the reply: a ready one as it is, a file as its download.
Result<HttpResponse> export_reply(Result<ExportAnswer> answer, ErrorCode reply_failure) {
  if (!answer) return std::move(answer).error();
  if (auto* ready = std::get_if<HttpResponse>(&*answer)) return std::move(*ready);
  auto reply = file_download_response(std::get<FileDownload>(std::move(*answer)));
  if (!reply) return new_app_error(reply_failure, std::move(reply).error());
  return std::move(*reply);
}

}  // namespace

Result<HttpResponse> run_export_entry(db::Connection& conn, const AppState& app, const boost::beast::http::fields& headers,
                                      const ExportOptions& options, const ExportWork& work,
                                      const CredentialsShown& shown, const HeadCaller* head) {
  const auto kind = options.with_deadline ? db::OperationKind::Read : db::OperationKind::ReadWithoutDeadline;
  // The version before any statement, once the task holds its permit.
  VELMORA_TRY(check_client_version(app, headers));
  return db::run_entry_transaction(conn, kind, [&](db::Connection& c) -> Result<HttpResponse> {
    VELMORA_ASSIGN_OR_RETURN(auto session, request_worker_session(app, c, headers, head));
    if (shown) shown(session.context.terminal_id);
    return run_in_shop_context(c, session.context, [&](crud::CrudContext& ctx) -> Result<HttpResponse> {
      if (options.capability) VELMORA_TRY(preferences::require_capability(ctx, *options.capability));
      return export_reply(work(ctx, session), options.reply_failure);
    });
  });
}

net::awaitable<Reply> run_export_request(RouteRequest& request, const ExportMember& member) {
  std::shared_ptr<AppState> state = request.state;
  if (!state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  const CredentialsHeld held_credentials(request);
  auto work = member.decode(request);
  if (!work) co_return Reply(app_error_into_response(std::move(work).error(), held_credentials.share()));
  // A large file's build waits for room in the reply budget.
  if (auto instead = co_await wait_for_build_room(request, member.path, worker_session_from_head)) {
    co_return std::move(*instead);
  }
  auto headers = std::make_shared<boost::beast::http::fields>(request.http.base());
  // The file's place in the reply budget, taken where it is built; a large
  // file is written as it is built into where it is kept (a file of its
  // own, or packed pieces), and sent from there.
  auto held = std::make_shared<std::shared_ptr<void>>();
  auto spooled = std::make_shared<std::shared_ptr<const ReplyFile>>();
  auto body = [state, headers, options = member.options, work = std::move(*work), head = request.head_caller,
               shown = held_credentials.noting(request.credentials_shown), hold = request.hold_reply_bytes, held,
               open_writer = request.open_reply_writer, spooled](db::Connection& conn) -> Result<HttpResponse> {
    // What the build holds at its peak, told with its file (hold).
    reset_thread_peak();
    const auto folder = reply_spool_folder(state->user_data_path);
    auto writer = open_writer && !folder.empty() ? open_writer(folder) : nullptr;
    Result<HttpResponse> response = [&] {
      ReplySinkScope sink(writer ? &writer->sink() : nullptr);
      return run_export_entry(conn, *state, *headers, options, work, shown, head.get());
    }();
    if (!response) return response;
    const std::uint64_t peak = take_thread_peak();
    if (writer && writer->sink().written > 0) {
      if (!writer->stored()) {
        // Small: kept as built.
        response->body() = writer->take_plain();
        response->prepare_payload();
      } else {
        *spooled = take_written_reply(*writer, *response);
        if (!*spooled) return new_app_error(options.reply_failure, "reply could not be kept: " + writer->not_spooled());
        if (hold) *held = hold(writer->size(), peak, writer->kept_in_memory());
        return response;
      }
    }
    if (hold) *held = hold(response->body().size(), peak, std::nullopt);
    *spooled = spool_reply_body(open_writer, state->user_data_path, *response, *held);
    return response;
  };
  // Every export reads a whole list, with or without deadline.
  db::ReadSpec spec(std::string(), member.options.with_deadline);
  spec.large = true;
  spec.caller_cut = request.caller_cut;
  auto reply = co_await db::run_special_read_entry<HttpResponse>(state->database, std::move(spec), std::move(body));
  if (!reply && cut_for_caller(request.caller_cut)) co_return Reply{};
  if (!reply) co_return Reply(app_error_into_response(std::move(reply).error(), held_credentials.share()));
  Reply answer(std::move(*reply));
  answer.held = std::move(*held);
  answer.body_file = std::move(*spooled);
  co_return answer;
}

}  // namespace velmora::app

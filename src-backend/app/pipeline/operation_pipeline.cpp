#include "app/pipeline/operation_pipeline.hpp"

#include <boost/asio/this_coro.hpp>

#include <functional>

#include "app/http/reply_budget.hpp"
#include "app/http/reply_file.hpp"
#include "app/state/after_commit.hpp"
#include "app/state/app_state.hpp"
#include "app/pipeline/credentials_held.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "app/pipeline/journal_redaction.hpp"
#include "app/pipeline/recorded_operations.hpp"
#include "app/process/runtime.hpp"
#include "base/freed_memory.hpp"
#include "app/http/reply_writer.hpp"
#include "base/reply.hpp"
#include "base/reply_sink.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "database/unique_violations.hpp"
#include "shop/role_access.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {
namespace {

// The caller of the action, by its access class (the one its head showed,
// when it did); `shown` hears when it holds.
Result<Caller> check_caller(const AppState& app, const OperationSpec& spec, db::Connection& conn,
                            const boost::beast::http::fields& headers, const CredentialsShown& shown,
                            const HeadCaller* head) {
  if (spec.access == OperationAccess::Session) {
    auto session = request_worker_session(app, conn, headers, head);
    if (!session) return std::move(session).error();
    if (shown) shown(session->context.terminal_id);
    return Caller{std::move(*session)};
  }
  auto terminal = request_terminal(conn, headers, head);
  if (!terminal) return std::move(terminal).error();
  if (shown) shown(terminal->context.terminal_id);
  return Caller{std::move(*terminal)};
}

Result<EntryOutcome> run_action_body(db::Connection& conn, const AppState& app, const OperationSpec& spec,
                                     const boost::beast::http::fields& headers, std::string_view body,
                                     std::set<std::string>& tables_read, const CredentialsShown& shown = {},
                                     const HeadCaller* head = nullptr) {
  VELMORA_ASSIGN_OR_RETURN(Caller caller, check_caller(app, spec, conn, headers, shown, head));
  const TerminalContext& scope = caller_context(caller);
  std::optional<std::string> operation_id;
  auto work = [&](crud::CrudContext& crud) -> Result<EntryOutcome> {
    // Role access comes before the journal: a replay answers only a caller
    // the action itself would accept.
    if (const auto* session = std::get_if<SignedInSession>(&caller)) {
      VELMORA_TRY(check_role_access(crud, session->role, spec.role_access));
    }
    if (spec.kind == OperationKind::RecordedWrite) {
      VELMORA_ASSIGN_OR_RETURN(auto check, check_operation_id(conn, scope, headers, spec.id, app.app_version));
      if (auto* replay = std::get_if<ReplayWithAnswer>(&check)) {
        return EntryOutcome{ReplayedOutcome{std::move(replay->answer)}};
      }
      if (std::holds_alternative<ReplayWithoutAnswer>(check)) return EntryOutcome{ReplayedOutcome{}};
      operation_id = std::get<NewOperation>(check).operation_id;
    }
    auto binding = action_binding(spec.id);
    if (!binding) return action_not_available(spec.id);
    VELMORA_ASSIGN_OR_RETURN(PreparedAction call, binding->decode(body));
    // Without a journal answer the output is written as reply text here, on
    // the thread that runs the transaction.
    HandlerContext context{crud, caller, app, !operation_id};
    auto outcome = call(context);
    if (!outcome) return db::map_unique_violation(std::move(outcome).error());
    return EntryOutcome{FreshOutcome{std::move(outcome->output), std::move(outcome->effects), scope,
                                     std::move(outcome->output_text)}};
  };
  std::set<std::string> touched;
  VELMORA_ASSIGN_OR_RETURN(EntryOutcome outcome, run_in_shop_context(conn, scope, work, &touched));
  auto* fresh = std::get_if<FreshOutcome>(&outcome);
  if (!fresh) return outcome;
  if (operation_id) {
    VELMORA_TRY(record_operation_answer(conn, scope, *operation_id, spec.id, journal_answer(spec.id, fresh->output),
                                        app.app_version));
  }
  if (tables_read.empty()) {
    tables_read.swap(touched);
  } else {
    tables_read.insert(touched.begin(), touched.end());
  }
  return outcome;
}

struct SharedRequest {
  std::shared_ptr<AppState> app;
  net::any_io_executor executor;
  const OperationSpec* spec = nullptr;
  // The request's own head, not a copy: the request waits for its entry,
  // and the entry's body runs before the wait ends.
  const boost::beast::http::fields* headers = nullptr;
  std::string body;
  // RouteRequest::head_caller.
  std::shared_ptr<const HeadCaller> head;
  // RouteRequest::credentials_shown, noting in `held` as well.
  CredentialsShown shown;
  std::optional<CredentialsHeld> held_credentials;
  // RouteRequest::hold_reply_bytes, and the place it gave a read's reply text.
  std::function<std::shared_ptr<void>(std::uint64_t, std::uint64_t, std::optional<std::uint64_t>)> hold_reply;
  std::shared_ptr<void> held;
  // RouteRequest::open_reply_writer, and the writer a read's large reply
  // text went into as it was written, with what its build held at its peak.
  OpenReplyWriter open_writer;
  std::shared_ptr<ReplyWriter> writer;
  std::uint64_t build_peak = 0;
  // The kind's last reply was large: its build leaves the request's thread.
  bool runs_long = false;
  // RouteRequest::caller_cut.
  std::shared_ptr<const std::atomic<bool>> caller_cut;
};

// A write's effects leave as soon as its transaction committed, so a client
// that went away before its reply does not lose them; a read's leave once its
// answer stands (a late read's go with its result); a replay has none.
void hand_over_effects(const SharedRequest& r, EntryOutcome& outcome) {
  if (auto* fresh = std::get_if<FreshOutcome>(&outcome)) {
    dispatch_after_commit_effects(r.app, r.executor, std::move(fresh->effects));
    fresh->effects.clear();
  }
}

// The reply of a read whose text went into its writer: the rest of the
// text and the envelope's tail after it, sent from where the writer keeps it.
Reply written_read_reply(SharedRequest& r, std::string rest, bool stale) {
  ReplyWriter& writer = *r.writer;
  writer.append(rest);
  std::string().swap(rest);
  const std::vector<std::string> self{std::string(r.spec->id)};
  writer.append(envelope_text_tail(stale ? &self : nullptr));
  Reply reply(envelope_text_head_response());
  reply.body_file = take_written_reply(writer, reply.message);
  if (!reply.body_file) {
    return Reply(app_error_into_response(
        new_app_error(errc::UNKNOWN_ERROR, "reply could not be kept: " + writer.not_spooled())));
  }
  if (r.hold_reply) reply.held = r.hold_reply(writer.size(), r.build_peak, writer.kept_in_memory());
  return reply;
}

net::awaitable<Reply> run_read(std::shared_ptr<SharedRequest> r) {
  db::ReadSpec read_spec(std::string(r->spec->id), r->spec->kind == OperationKind::Read);
  read_spec.runs_long = r->runs_long;
  read_spec.caller_cut = r->caller_cut;
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [r](db::Connection& conn) -> Result<db::ReadOutput<EntryOutcome>> {
        // What the build holds at its peak, told with its reply (hold_reply).
        reset_thread_peak();
        // A large reply's text goes into its writer as it is written, after
        // the envelope's head.
        const auto folder = reply_spool_folder(r->app->user_data_path);
        r->writer = r->open_writer && !folder.empty() ? r->open_writer(folder) : nullptr;
        if (r->writer) r->writer->append(kEnvelopeTextHead);
        ReplySinkScope sink(r->writer ? &r->writer->sink() : nullptr);
        std::set<std::string> tables;
        auto outcome = db::run_entry_transaction(conn, r->spec->kind, [&](db::Connection& c) {
          return run_action_body(c, *r->app, *r->spec, *r->headers, r->body, tables, r->shown, r->head.get());
        });
        if (!outcome) return std::move(outcome).error();
        auto* fresh = std::get_if<FreshOutcome>(&*outcome);
        if (r->writer && r->writer->sink().written == 0) r->writer.reset();
        if (r->writer) {
          r->build_peak = take_thread_peak();
        } else if (fresh && fresh->output_text && r->hold_reply) {
          // The reply text counts in the reply budget from here, where it is written.
          r->held = r->hold_reply(fresh->output_text->size(), take_thread_peak(), std::nullopt);
        }
        return db::ReadOutput<EntryOutcome>{std::move(*outcome), std::move(tables)};
      };
  auto done = co_await db::run_database_read<EntryOutcome>(r->app->database, std::move(read_spec), std::move(body));
  if (!done && cut_for_caller(r->caller_cut)) co_return Reply{};
  if (!done) co_return Reply(app_error_into_response(std::move(done).error(), r->held_credentials->share()));
  hand_over_effects(*r, done->value);
  auto& fresh = std::get<FreshOutcome>(done->value);
  const std::size_t text_size = fresh.output_text ? fresh.output_text->size() : 0;
  const bool large = r->writer || text_size >= ReplyWriter::kStoredFrom;
  auto answer = [r, stale = done->stale, out = std::move(fresh), large]() mutable {
    Reply reply;
    if (r->writer && out.output_text) {
      reply = written_read_reply(*r, std::move(*out.output_text), stale);
    } else if (stale) {
      std::vector<std::string> self{std::string(r->spec->id)};
      reply = out.output_text ? write_envelope_text_response(std::move(*out.output_text), self)
                              : write_envelope_response(std::move(out.output), std::move(self));
    } else {
      reply = out.output_text ? ok_envelope_text_response(std::move(*out.output_text))
                              : ok_envelope_response(std::move(out.output));
    }
    if (!reply.held) reply.held = std::move(r->held);
    // Its reader's pace then holds none of the budget's memory.
    if (!reply.body_file) {
      reply.body_file = spool_reply_body(r->open_writer, r->app->user_data_path, reply.message, reply.held);
    }
    r->writer.reset();
    // A large build freed its rows and texts in the arenas of the threads it
    // ran on; they leave the process now, not a second later while the next
    // builds grow beside them.
    if (large) give_back_freed_memory();
    return reply;
  };
  // A large reply's envelope and spool file are written off the request's
  // lane, whose other connections would wait for them.
  if (large) co_return co_await run_blocking(std::move(answer));
  co_return answer();
}

net::awaitable<Reply> run_write(std::shared_ptr<SharedRequest> r) {
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [r](db::Connection& conn) -> Result<db::WriteOutput<EntryOutcome>> {
        std::set<std::string> tables;
        auto outcome = db::run_entry_transaction(conn, r->spec->kind, [&](db::Connection& c) {
          return run_action_body(c, *r->app, *r->spec, *r->headers, r->body, tables, r->shown, r->head.get());
        });
        if (!outcome) return std::move(outcome).error();
        hand_over_effects(*r, *outcome);
        db::PublishOrigin origin;
        if (auto* fresh = std::get_if<FreshOutcome>(&*outcome)) origin.terminal = fresh->origin;
        return db::WriteOutput<EntryOutcome>{std::move(*outcome), std::move(origin), false};
      };
  auto done = co_await db::run_database_write<EntryOutcome>(r->app->database, std::move(body));
  if (!done) co_return Reply(app_error_into_response(std::move(done).error(), r->held_credentials->share()));
  if (auto* replay = std::get_if<ReplayedOutcome>(&done->value)) {
    co_return Reply(replay_envelope_response(std::move(replay->answer)));
  }
  auto& fresh = std::get<FreshOutcome>(done->value);
  if (fresh.output_text) {
    co_return Reply(write_envelope_text_response(std::move(*fresh.output_text), done->invalidated_operations));
  }
  co_return Reply(write_envelope_response(std::move(fresh.output), std::move(done->invalidated_operations)));
}

}  // namespace

Result<std::string> read_request_body(std::string body) {
  if (body.size() > kMaxActionBody) {
    return AppError{errc::INVALID_BODY, "请求内容无效",
                    "length limit exceeded: body of " + std::to_string(body.size()) + " bytes"};
  }
  return body;
}

Result<EntryOutcome> run_action_entry(db::Connection& conn, const AppState& app, const OperationSpec& spec,
                                      const boost::beast::http::fields& headers, std::string_view body,
                                      std::set<std::string>& tables_read) {
  return db::run_entry_transaction(
      conn, spec.kind, [&](db::Connection& c) { return run_action_body(c, app, spec, headers, body, tables_read); });
}

net::awaitable<Reply> run_operation_request(RouteRequest& request, const OperationSpec& spec) {
  if (!request.state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  auto r = std::make_shared<SharedRequest>();
  r->app = request.state;
  r->executor = co_await net::this_coro::executor;
  r->spec = &spec;
  r->head = request.head_caller;
  r->headers = &request.http.base();
  r->held_credentials.emplace(request);
  r->shown = r->held_credentials->noting(request.credentials_shown);
  r->hold_reply = request.hold_reply_bytes;
  r->open_writer = request.open_reply_writer;
  auto body = read_request_body(std::move(request.http.body()));
  if (!body) co_return Reply(app_error_into_response(std::move(body).error(), r->held_credentials->share()));
  r->body = std::move(*body);
  if (is_read_kind(spec.kind)) {
    // A large reply's build waits for room in the reply budget.
    auto check = spec.access == OperationAccess::Session ? worker_session_from_head : terminal_from_head;
    if (auto instead = co_await wait_for_build_room(request, spec.id, check)) co_return std::move(*instead);
    r->head = request.head_caller;
    r->runs_long = request.reply_kind_size && request.reply_kind_size(spec.id) == ReplyKindSize::Large;
    r->caller_cut = request.caller_cut;
    co_return co_await run_read(std::move(r));
  }
  co_return co_await run_write(std::move(r));
}

}  // namespace velmora::app

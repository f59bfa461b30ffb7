/*
 * Sends pending fiscal records to the tax office in the background, with one task per location. A
 * request, from an after-commit job or the periodic sweep, starts the location's task or, if one
 * is running, asks it for another pass and wakes its wait. A pass reads the fiscal mode, then
 * sends Verifactu batches or single ticketbai records until no more are offered or an error ends
 * it. Database steps and exchanges of a pass run under one process-wide turn, while a separate
 * mutex guards the bookkeeping. Stopping refuses new requests and ends the waits.
 */
#include "app/fiscal_send/fiscal_send.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <mutex>
#include <tuple>

#include "app/state/app_state.hpp"
#include "app/fiscal_send/tax_office_threads.hpp"
#include "app/process/runtime.hpp"
#include "base/async_semaphore.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_record_updates.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/verifactu_replies.hpp"
#include "shop/host_terminal_reads.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

namespace net = boost::asio;
constexpr std::string_view kTarget = "velmora_pos_backend::runtime::fiscal";

// State shared by the location tasks, the requests and the stop. `lock` guards `stopping`, `tasks`
// and `batch_limits` and is not held across a co_await; both maps are keyed by tax id, store type
// and location name.
struct FiscalSenders {
  // An entry exists for as long as the location's task runs, which is what limits a location to
  // one task.
  struct Task {
    // Set by a request that finds the task running; several such requests during one pass collapse
    // into a single further pass.
    bool again = false;
    // The timer a pass waits on, kept here so that a new request or the stop can cancel it.
    std::shared_ptr<net::steady_timer> sleep;
  };
  std::mutex lock;
  bool stopping = false;
  std::map<std::tuple<std::string, std::string, std::string>, Task> tasks;
  // The one lock around every unit of send work of the process.
  std::shared_ptr<AsyncSemaphore> send_lock = std::make_shared<AsyncSemaphore>(1);
  // The pending records the passes have found sendable.
  std::shared_ptr<fiscal::SendableFiscalRecords> sendable = std::make_shared<fiscal::SendableFiscalRecords>();
  // The agency's waiting times the passes read, by each chain's latest attempt.
  std::shared_ptr<fiscal::AgencyWaitMemory> agency_waits = std::make_shared<fiscal::AgencyWaitMemory>();
  // Each location's Verifactu batch size, when its tries have changed it.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> batch_limits;
};

namespace {

// Creates the shared state on first use under its own lock, so that callers arriving together get
// the same object.
std::shared_ptr<FiscalSenders> senders_of(AppState& state) {
  std::lock_guard lock(state.fiscal_senders_lock);
  if (!state.fiscal_senders) state.fiscal_senders = std::make_shared<FiscalSenders>();
  return state.fiscal_senders;
}

// The password getter holds a weak reference, so a runtime kept for long does not keep the
// application state alive; once the state is gone it yields no password. The password is read at
// the time of the call, so a later change is seen.
fiscal::FiscalRuntime runtime_of(const std::shared_ptr<AppState>& state) {
  std::weak_ptr<AppState> weak = state;
  auto senders = senders_of(*state);
  return fiscal::FiscalRuntime{state->app_version,
                               [weak]() -> fiscal::HeldCertificatePassword {
                                 auto app = weak.lock();
                                 if (!app) return std::nullopt;
                                 std::shared_lock lock(app->fiscal_certificate_password_lock);
                                 return app->fiscal_certificate_password;
                               },
                               senders->sendable, senders->agency_waits, state->user_data_path};
}

// Gives the turn back when its scope ends, by an early co_return or an exception as well.
// `release` clears `held`, so releasing early and then leaving the scope returns the permit once.
struct TurnGuard {
  std::shared_ptr<AsyncSemaphore> turn;
  bool held = false;
  void release() {
    if (held) turn->release(1);
    held = false;
  }
  ~TurnGuard() { release(); }
};

// False means that no permit was granted, which callers report as a closed lock; the guard then
// has nothing to release.
net::awaitable<bool> take(TurnGuard& guard) {
  guard.held = co_await guard.turn->async_acquire(1, net::use_awaitable);
  co_return guard.held;
}

// A read step in the terminal's tenant scope.
template <class T, class Work>
net::awaitable<Result<T>> read_step(std::shared_ptr<AppState> state, TerminalContext terminal, Work work) {
  auto body = [terminal, work = std::move(work)](db::Connection& conn) -> Result<T> {
    return db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) {
      return run_in_shop_context(c, terminal, [&](crud::CrudContext& ctx) { return work(ctx); });
    });
  };
  co_return co_await db::run_special_read_entry<T>(state->database, true, std::move(body));
}

// A write step in the terminal's tenant scope, published like any write.
template <class Work>
net::awaitable<Result<void>> write_step(std::shared_ptr<AppState> state, TerminalContext terminal, Work work) {
  auto body = [terminal, work = std::move(work)](db::Connection& conn) -> Result<db::WriteOutput<bool>> {
    auto done = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) {
      return run_in_shop_context(c, terminal, [&](crud::CrudContext& ctx) -> Result<bool> {
        VELMORA_TRY(work(ctx));
        return true;
      });
    }, db::PlannerRefresh::Skip);
    // A failed transaction leaves here with its error, without an output that names a publish
    // origin.
    if (!done) return std::move(done).error();
    return db::WriteOutput<bool>{true, db::PublishOrigin{db::PublishScope::Store, terminal}, false};
  };
  auto written = co_await db::run_database_write<bool>(state->database, std::move(body));
  if (!written) co_return std::move(written).error();
  co_return Result<void>{};
}

// Sleeps for the wait unless woken; false once the backend stops.
// The attempt mark on the records about to be sent.
net::awaitable<Result<void>> stamp_attempt(std::shared_ptr<AppState> state, TerminalContext terminal,
                                           std::vector<std::int64_t> ids) {
  // The attempt's time is taken when the write step runs, not when it is requested.
  auto stamp = [ids = std::move(ids)](crud::CrudContext& ctx) {
    return fiscal::stamp_fiscal_records_attempt(ctx, ids, std::chrono::system_clock::now());
  };
  co_return co_await write_step(std::move(state), std::move(terminal), std::move(stamp));
}

// A send that did not reach the office: logged, and its text kept on the records.
net::awaitable<Result<void>> record_transport_failure(std::shared_ptr<AppState> state, TerminalContext terminal,
                                                      std::vector<std::int64_t> ids, std::string_view message,
                                                      std::string error) {
  // The log line has to come first, since the next statement moves `error` away.
  logging::warn(kTarget, message, {{"location_name", terminal.location_name}, {"error", error}});
  std::optional<std::string> text = std::move(error);
  auto patch = [ids = std::move(ids), text](crud::CrudContext& ctx) {
    return fiscal::patch_fiscal_records_batch(ctx, ids, text);
  };
  co_return co_await write_step(std::move(state), std::move(terminal), std::move(patch));
}

// A cancelled timer ends the wait with an error in `ec`, which is ignored, so being woken and
// running out the time look the same to the caller, which prepares afresh in both cases. The stop
// flag is checked before and after the wait, and false tells the caller to end its pass.
net::awaitable<bool> sleep_for(std::shared_ptr<FiscalSenders> senders, std::shared_ptr<net::steady_timer> timer,
                               std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(senders->lock);
    if (senders->stopping) co_return false;
    timer->expires_after(wait);
  }
  boost::system::error_code ec;
  co_await timer->async_wait(net::redirect_error(net::use_awaitable, ec));
  std::lock_guard lock(senders->lock);
  co_return !senders->stopping;
}

std::size_t batch_limit(FiscalSenders& senders, const TerminalContext& t) {
  std::lock_guard lock(senders.lock);
  auto it = senders.batch_limits.find({t.tax_id, t.store_type, t.location_name});
  return it == senders.batch_limits.end() ? fiscal::kVerifactuBatchLimit : it->second;
}

// The location's next batch size after a try of `sent` records.
void note_try(FiscalSenders& senders, const TerminalContext& t, std::size_t sent, fiscal::VerifactuTryEnd end,
              std::chrono::steady_clock::duration took) {
  const auto deadline = fiscal::tax_office_exchange_deadline();
  std::lock_guard lock(senders.lock);
  auto& limits = senders.batch_limits;
  const auto key = std::make_tuple(t.tax_id, t.store_type, t.location_name);
  auto it = limits.find(key);
  const std::size_t current = it == limits.end() ? fiscal::kVerifactuBatchLimit : it->second;
  // An unanswered try is halved from its own size, a short head's included.
  const std::size_t base = end == fiscal::VerifactuTryEnd::Unanswered ? std::min(current, sent) : current;
  // With a current limit of 40 and 12 records sent, an unanswered try is worked out from 12, while
  // an answer or another failure is worked out from 40.
  const std::size_t next = fiscal::next_verifactu_batch_limit(
      base, end, std::chrono::duration_cast<std::chrono::milliseconds>(took), deadline);
  // The default is represented by having no entry, which `batch_limit` reads back as the same
  // number.
  if (next == fiscal::kVerifactuBatchLimit) {
    if (it != limits.end()) limits.erase(it);
  } else {
    limits[key] = next;
  }
}

// Null when no task is registered for the location; the Verifactu loop then ends at its first wait
// instead of sleeping.
std::shared_ptr<net::steady_timer> task_timer(FiscalSenders& senders, const TerminalContext& t) {
  std::lock_guard lock(senders.lock);
  auto it = senders.tasks.find({t.tax_id, t.store_type, t.location_name});
  return it == senders.tasks.end() ? nullptr : it->second.sleep;
}

// Each round prepares anew from the database, then waits, marks unsendable records or sends one
// batch. An empty result means that nothing was left to send or that a wait could not go on; a
// text is the error that ended the loop.
net::awaitable<std::optional<std::string>> verifactu_loop(std::shared_ptr<AppState> state, TerminalContext terminal,
                                                          std::shared_ptr<net::steady_timer> timer) {
  auto senders = senders_of(*state);
  const fiscal::FiscalRuntime runtime = runtime_of(state);
  while (true) {
    // Declared inside the loop, so `continue` and `co_return` both give the turn back, and another
    // location can get in between two batches.
    TurnGuard turn{senders->send_lock};
    if (!co_await take(turn)) co_return std::string("fiscal send lock is closed");
    const std::size_t limit = batch_limit(*senders, terminal);
    auto prepare = [runtime, terminal, limit](crud::CrudContext& ctx) {
      return fiscal::prepare_verifactu_batch(runtime, ctx, terminal, std::chrono::system_clock::now(), limit);
    };
    auto prepared = co_await read_step<fiscal::VerifactuPreparation>(state, terminal, std::move(prepare));
    if (!prepared) co_return app_error_display(prepared.error());

    if (std::holds_alternative<fiscal::NothingToSend>(*prepared)) co_return std::nullopt;
    if (auto* wait = std::get_if<fiscal::SendWait>(&*prepared)) {
      // The turn is given up before sleeping; holding it would keep the other locations from
      // sending for the whole wait.
      turn.release();
      if (!timer || !co_await sleep_for(senders, timer, wait->wait)) co_return std::nullopt;
      continue;
    }
    if (auto* unsendable = std::get_if<fiscal::UnsendableRecords>(&*prepared)) {
      for (const auto& r : unsendable->records)
        logging::warn(kTarget, "fiscal record cannot be sent",
                      {{"location_name", terminal.location_name},
                       {"fiscal_record_id", std::to_string(r.fiscal_record_id)},
                       {"error", r.detail}});
      // The marking must succeed before the loop goes on, as the next preparation could otherwise
      // come upon the same records again.
      auto records = unsendable->records;
      auto mark = [records](crud::CrudContext& ctx) { return fiscal::mark_fiscal_records_unsendable(ctx, records); };
      auto marked = co_await write_step(state, terminal, std::move(mark));
      if (!marked) co_return app_error_display(marked.error());
      continue;
    }
    auto batch = std::make_shared<fiscal::VerifactuBatch>(std::move(std::get<fiscal::VerifactuBatch>(*prepared)));
    const auto ids = fiscal::submission_ids(batch->items);
    // The mark is committed before the request leaves, so an attempt stays visible on the records
    // even if the process ends during the exchange.
    auto stamped = co_await stamp_attempt(state, terminal, ids);
    // Placed before the check of `stamped`, so the remembered waits are dropped whether or not the
    // mark was written. They are kept by each chain's latest attempt, which the stamp changes.
    fiscal::forget_agency_waits(runtime.agency_waits.get());
    if (!stamped) co_return app_error_display(stamped.error());
    auto send = [batch] { return fiscal::send_verifactu_request(batch->issuer, batch->document); };
    const auto started = std::chrono::steady_clock::now();
    // The exchange blocks its thread, so it runs on the sending threads while this coroutine is
    // suspended. The shared `batch` keeps the document alive meanwhile.
    auto answer = co_await run_blocking_on(fiscal_send_threads(), std::move(send));
    // Noted before the answer is examined, for failed tries too, so the next round already
    // prepares with the new limit.
    note_try(*senders, terminal, batch->items.size(),
             answer ? fiscal::VerifactuTryEnd::Answered
                    : (fiscal::ended_unanswered(answer.error()) ? fiscal::VerifactuTryEnd::Unanswered
                                                             : fiscal::VerifactuTryEnd::OtherFailure),
             std::chrono::steady_clock::now() - started);
    if (!answer) {
      auto recorded = co_await record_transport_failure(state, terminal, ids, "verifactu batch transport failed",
                                                        answer.error());
      if (!recorded) co_return app_error_display(recorded.error());
      // A failed send does not end the loop: the next preparation decides what follows, with the
      // attempt mark and the error text now stored.
      continue;
    }
    auto lines = std::make_shared<std::vector<fiscal::VerifactuResultLine>>(std::move(*answer));
    auto apply = [batch, lines](crud::CrudContext& ctx) {
      return fiscal::apply_verifactu_results(ctx, batch->items, *lines, std::chrono::system_clock::now());
    };
    // Still within the turn, so no other send work starts between receiving the answer and storing
    // it.
    if (auto applied = co_await write_step(state, terminal, std::move(apply)); !applied)
      co_return app_error_display(applied.error());
  }
}

// Chooses the way of sending by the location's fiscal mode; a location without a mode ends the
// pass without an error.
net::awaitable<std::optional<std::string>> one_pass(std::shared_ptr<AppState> state, TerminalContext terminal) {
  auto senders = senders_of(*state);
  std::optional<fiscal::FiscalMode> mode;
  {
    // This turn covers the mode read alone and must be given back before either way of sending
    // starts. Both take the turn themselves, and with a single permit they would wait for ever on
    // the one held here.
    TurnGuard turn{senders->send_lock};
    if (!co_await take(turn)) co_return std::string("fiscal send lock is closed");
    auto read = [](crud::CrudContext& ctx) { return fiscal::read_fiscal_mode(ctx); };
    auto got = co_await read_step<std::optional<fiscal::FiscalMode>>(state, terminal, std::move(read));
    if (!got) co_return app_error_display(got.error());
    mode = *got;
  }
  if (!mode) co_return std::nullopt;
  if (mode->provider != fiscal::FiscalProviderSetting::Verifactu) co_return co_await run_ticketbai_sends(state, terminal);
  co_return co_await verifactu_loop(state, terminal, task_timer(*senders, terminal));
}

// A pass whose work threw (a send worker that failed) ends with the
// exception's text, so the location's task still ends in order.
net::awaitable<std::optional<std::string>> guarded_pass(std::shared_ptr<AppState> state, TerminalContext terminal) {
  std::optional<std::string> failed;
  try {
    failed = co_await one_pass(state, terminal);
  } catch (...) {
    failed = exception_text(std::current_exception());
  }
  co_return failed;
}

// Repeats passes until one ends with no new request made during it. A failed pass is logged and
// does not by itself cause another.
net::awaitable<void> location_task(std::shared_ptr<AppState> state, TerminalContext terminal) {
  auto senders = senders_of(*state);
  const auto key = std::make_tuple(terminal.tax_id, terminal.store_type, terminal.location_name);
  while (true) {
    auto failed = co_await guarded_pass(state, terminal);
    if (failed)
      logging::warn(kTarget, "fiscal send failed", {{"location_name", terminal.location_name}, {"error", *failed}});
    // Reading `again` and erasing the entry happen under one lock. A request that comes before
    // sets the flag and gets another pass; one that comes after finds no entry and starts a new
    // task, so none is lost in between.
    std::lock_guard lock(senders->lock);
    auto it = senders->tasks.find(key);
    if (senders->stopping || it == senders->tasks.end() || !it->second.again) {
      if (it != senders->tasks.end()) senders->tasks.erase(it);
      co_return;
    }
    // Cleared before the next pass begins, so a request made during that pass counts for the one
    // after it.
    it->second.again = false;
  }
}

// Host terminal and the locations with pending records in the chain in force.
struct SweepTargets {
  TerminalContext host;
  std::vector<std::string> locations;
};

// Requests a send for each location found with pending records and does not wait for the sending.
// A failed read is logged and still returns true.
net::awaitable<bool> sweep_pass(std::shared_ptr<AppState> state) {
  auto executor = co_await net::this_coro::executor;
  auto find = [](db::Connection& conn) -> Result<SweepTargets> {
    // The host terminal comes first, because the shop context of the transaction below is built
    // from it.
    auto host = require_host_terminal(conn);
    if (!host) return std::move(host).error();
    auto locations = db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) {
      return run_in_shop_context(c, *host, [](crud::CrudContext& ctx) {
        return fiscal::locations_with_pending_records(ctx);
      });
    });
    if (!locations) return std::move(locations).error();
    return SweepTargets{*host, std::move(*locations)};
  };
  auto targets = co_await db::run_special_read_entry<SweepTargets>(state->database, true, std::move(find));
  if (!targets) {
    logging::warn(kTarget, "fiscal sweep failed", {{"error", app_error_display(targets.error())}});
  } else {
    for (const auto& location : targets->locations) {
      // The host's context with the location name replaced, so the tasks of one sweep share its
      // tax id and store type.
      TerminalContext terminal = targets->host;
      terminal.location_name = location;
      request_fiscal_send(state, executor, terminal);
    }
  }
  co_return true;
}

}  // namespace

// Returns without waiting for the send, and does nothing once the stop flag is set.
void request_fiscal_send(const std::shared_ptr<AppState>& state, net::any_io_executor executor,
                         const TerminalContext& terminal) {
  auto senders = senders_of(*state);
  {
    std::lock_guard lock(senders->lock);
    if (senders->stopping) return;
    // The insertion decides under the lock who starts the task. If three requests for one location
    // arrive during its first pass, the first having started it, the other two just set `again`,
    // and one further pass serves both.
    auto [it, inserted] = senders->tasks.try_emplace({terminal.tax_id, terminal.store_type, terminal.location_name});
    if (!inserted) {
      it->second.again = true;
      // Wakes a pass that is waiting, so that it prepares again at once instead of sitting out the
      // old wait.
      if (it->second.sleep) it->second.sleep->cancel();
      return;
    }
    it->second.sleep = std::make_shared<net::steady_timer>(executor);
  }
  // Spawned after the lock is released, since the new task takes the same mutex itself.
  net::co_spawn(executor, location_task(state, terminal), LogEscapes{"fiscal location sender"});
}

// One record at a time, each after the previous one's answer; the first
// transport failure ends the task and leaves that record pending. Each
// record's attempt mark is committed before its request leaves; a record's
// answer is written in the same transaction as the next record's mark, and
// within the turn that sent it. The answer commits whatever becomes of that
// mark: the mark runs in a savepoint of its own, and a joined write that
// fails all the same is followed by the answer written alone.
net::awaitable<std::optional<std::string>> run_ticketbai_sends(std::shared_ptr<AppState> state,
                                                               TerminalContext terminal) {
  auto senders = senders_of(*state);
  const fiscal::FiscalRuntime runtime = runtime_of(state);
  std::shared_ptr<fiscal::TicketbaiJob> job;  // the next record, its attempt mark committed
  while (true) {
    TurnGuard turn{senders->send_lock};
    if (!co_await take(turn)) co_return std::string("fiscal send lock is closed");
    // Empty in the first round alone; later rounds carry over the record that was found and marked
    // together with the previous answer.
    if (!job) {
      auto prepare = [runtime, terminal](crud::CrudContext& ctx) {
        return fiscal::prepare_ticketbai_job(runtime, ctx, terminal);
      };
      auto prepared = co_await read_step<std::optional<fiscal::TicketbaiJob>>(state, terminal, std::move(prepare));
      if (!prepared) co_return app_error_display(prepared.error());
      if (!*prepared) co_return std::nullopt;
      job = std::make_shared<fiscal::TicketbaiJob>(std::move(**prepared));
      std::vector<std::int64_t> ids{job->fiscal_record_id};
      if (auto stamped = co_await stamp_attempt(state, terminal, std::move(ids)); !stamped)
        co_return app_error_display(stamped.error());
    }
    auto send = [job] { return fiscal::submit_ticketbai_job(*job); };
    auto answer = co_await run_blocking_on(fiscal_send_threads(), std::move(send));
    const std::int64_t id = job->fiscal_record_id;
    if (!answer) {
      std::vector<std::int64_t> ids{id};
      auto recorded = co_await record_transport_failure(state, terminal, std::move(ids), "ticketbai transport failed",
                                                        answer.error());
      if (!recorded) co_return app_error_display(recorded.error());
      // No text is returned, because the failure has already been logged and kept on the record.
      co_return std::nullopt;
    }
    // The answer, then the next record found and marked. A failure to find
    // or mark it leaves the answer written and ends the task with its text.
    auto result = std::make_shared<fiscal::TicketbaiSubmissionResult>(std::move(*answer));
    // Holds one of three outcomes: an error, no further record, or the next job. It is shared so
    // that the write body can fill it and this coroutine can read it afterwards.
    auto next = std::make_shared<Result<std::optional<fiscal::TicketbaiJob>>>(std::optional<fiscal::TicketbaiJob>{});
    auto apply = [runtime, terminal, id, result, next](crud::CrudContext& ctx) -> Result<void> {
      const auto now = std::chrono::system_clock::now();
      // An error here fails the whole step. Later errors go into `next` while the body still
      // returns success, which is how the answer gets committed without a next record.
      VELMORA_TRY(fiscal::apply_ticketbai_result(ctx, id, *result, now));
      *next = fiscal::prepare_ticketbai_job(runtime, ctx, terminal);
      if (!*next || !**next) return {};
      // A failed mark replaces the job just found with the error, so a record without its attempt
      // mark is not sent.
      if (auto marked = fiscal::stamp_fiscal_records_attempt_apart(ctx, {(**next)->fiscal_record_id}, now); !marked)
        *next = std::move(marked).error();
      return {};
    };
    if (auto applied = co_await write_step(state, terminal, std::move(apply)); !applied) {
      auto alone = [id, result](crud::CrudContext& ctx) {
        return fiscal::apply_ticketbai_result(ctx, id, *result, std::chrono::system_clock::now());
      };
      auto kept = co_await write_step(state, terminal, std::move(alone));
      (void)kept;  // the joined write's failure is what ended the task
      co_return app_error_display(applied.error());
    }
    // `next` counts only once the step has succeeded: a step that was rolled back may have left a
    // job in it whose mark was not kept.
    if (!*next) co_return app_error_display(next->error());
    if (!**next) co_return std::nullopt;
    job = std::make_shared<fiscal::TicketbaiJob>(std::move(***next));
  }
}

// Enters the Verifactu loop directly, without reading the fiscal mode first.
net::awaitable<std::optional<std::string>> run_verifactu_batches(std::shared_ptr<AppState> state,
                                                                 TerminalContext terminal) {
  auto senders = senders_of(*state);
  co_return co_await verifactu_loop(state, terminal, task_timer(*senders, terminal));
}

// Ties the after-commit job to the senders. A job for which `fiscal_send_without_method` holds is
// dropped without a log line, while one whose terminal cannot be read is logged; neither is passed
// on as an error.
void install_fiscal_sending(AppState& state) {
  state.after_commit_services.run_fiscal_send = [](std::shared_ptr<AppState> app,
                                                   boost::json::value job) -> net::awaitable<void> {
    if (fiscal_send_without_method(job)) co_return;
    auto terminal = fiscal_send_terminal(job);
    if (!terminal) {
      logging::warn(kTarget, "fiscal send failed", {{"error", terminal.error()}});
      co_return;
    }
    // Apart from the co_await: g++ 12 destroys a braced temporary there twice.
    auto executor = co_await net::this_coro::executor;
    request_fiscal_send(app, executor, *terminal);
  };
}

// The sweep also takes up a record left pending when a ticketbai transport failure ended its task,
// unless a new request for the location comes first.
BackgroundLoop fiscal_sweep_loop() {
  return BackgroundLoop{"fiscal sweep", LoopStart::DatabaseInService, LoopPlace::Runtime,
                        std::chrono::milliseconds::zero(), kFiscalSweepInterval,
                        [](std::shared_ptr<AppState> state) { return sweep_pass(std::move(state)); }};
}

// Does not wait for the tasks to end. A pass under way is not cut short, but it can no longer
// sleep or be followed by another, and its task erases its own entry.
void stop_fiscal_sending(AppState& state) {
  auto senders = senders_of(state);
  std::lock_guard lock(senders->lock);
  // Set before the timers are cancelled and under the same lock, so a wait that wakes sees the
  // flag and returns false.
  senders->stopping = true;
  for (auto& [key, task] : senders->tasks) {
    if (task.sleep) task.sleep->cancel();
  }
}

}  // namespace velmora::app

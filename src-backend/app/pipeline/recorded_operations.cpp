/*
 * Keeps a journal of writes in the recorded_operations table, so that a write sent twice runs
 * once. A request's id is first brought to one spelling and looked up, which gives a new
 * operation, a replay with its stored answer or a replay without one. After a new operation has
 * run, its answer is inserted under that same id. Separately, an hourly loop clears old answers
 * batch by batch, setting only the response column to NULL so that the id is still found later.
 */
#include "app/pipeline/recorded_operations.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include <sqlite3.h>

#include <atomic>
#include <cctype>

#include "app/state/app_state.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::runtime::entry::recorded";

// The subselect carries the LIMIT because SQLite accepts LIMIT directly on UPDATE only when built
// with that option. "response IS NOT NULL" leaves out rows already cleared; without it the same
// oldest rows would fill each batch and the clean-up pass would not end.
constexpr std::string_view kPruneSql =
    "UPDATE recorded_operations SET response = NULL WHERE rowid IN (\n"
    "                   SELECT rowid FROM recorded_operations\n"
    "                   WHERE response IS NOT NULL AND recorded_at < datetime('now', ?1)\n"
    "                   ORDER BY recorded_at LIMIT ?2)";

bool all_hex(std::string_view text) {
  for (char c : text) {
    // The cast matters: isxdigit is undefined for negative values, which a plain char above 127
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Reduces each accepted spelling to 32 digits, then puts the hyphens back, so
// "{AAAAAAAA-0000-4000-8000-000000000001}" and "aaaaaaaa000040008000000000000001" give the same
// journal key. Text of another length, including empty, gives nullopt.
std::optional<std::string> canonical_operation_id(std::string_view text) {
  // 45 is the 9-character prefix plus the 36-character form, and 38 is that form plus two braces;
  // what is left still goes through the length and hyphen checks below.
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string hex;
  if (text.size() == 32) {
    hex = text;
  } else if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a hyphen out of place and a missing one, so hex holds exactly 32 characters
      // when the loop ends and the substr calls below stay in range.
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex.push_back(text[i]);
    }
  } else {
    return std::nullopt;
  }
  if (!all_hex(hex)) return std::nullopt;
  hex = lower(hex);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The journal key is tax id, store type, location and operation id. The terminal is not part of
// it, so a resend from another terminal of the same location finds the same row.
Result<OperationIdCheck> check_operation_id(db::Connection& conn, const TerminalContext& caller,
                                            const boost::beast::http::fields& headers, std::string_view action_id,
                                            std::string_view app_version) {
  auto id = canonical_operation_id(request_header_text(headers, "X-Operation-ID"));
  if (!id) return new_app_error(errc::OPERATION_ID_REQUIRED, "a write names its operation id");
  auto st = db::Statement::prepare(conn,
                                   "SELECT operation_name, response, app_version FROM recorded_operations "
                                   "WHERE tax_id = ?1 AND store_type = ?2 AND location_name = ?3 AND operation_id = ?4");
  if (!st) return db_unavailable(std::move(st).error());
  if (auto bound = st->bind_all({caller.tax_id, caller.store_type, caller.location_name, *id}); !bound) {
    return db_unavailable(std::move(bound).error());
  }
  auto has_row = st->step();
  if (!has_row) return db_unavailable(std::move(has_row).error());
  if (!*has_row) return OperationIdCheck{NewOperation{std::move(*id)}};
  // Compared before the answer is looked at, so an id reused for a different action is refused and
  // never receives the other action's answer.
  if (st->column_text(0) != action_id) {
    return new_app_error(errc::OPERATION_ID_REUSED, "the operation id names another operation");
  }
  // A cleared answer, or one stored by another app version, is not handed out, yet the request
  // still counts as a replay and not as a new operation.
  if (st->column_is_null(1) || st->column_text(2) != app_version) return OperationIdCheck{ReplayWithoutAnswer{}};
  boost::system::error_code ec;
  auto answer = boost::json::parse(st->column_text(1), ec);
  // An unreadable stored answer is an error; treating it as a new operation would run the write a
  // second time.
  if (ec) return db_unavailable("stored answer is not JSON: " + ec.message());
  return OperationIdCheck{ReplayWithAnswer{std::move(answer)}};
}

// Opens no transaction of its own: the row stands or falls with the one the caller has open on
// conn. recorded_at is not in the column list, so it takes the table's default, and pruning goes
// by that value.
Result<void> record_operation_answer(db::Connection& conn, const TerminalContext& caller,
                                     std::string_view operation_id, std::string_view action_id,
                                     const boost::json::value& output, std::string_view app_version) {
  auto done = db::execute(conn,
                          "INSERT INTO recorded_operations (tax_id, store_type, location_name, operation_id, "
                          "operation_name, response, app_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          {caller.tax_id, caller.store_type, caller.location_name, std::string(operation_id),
                           std::string(action_id), json::write_sorted(output), std::string(app_version)});
  if (!done) return db_unavailable(std::move(done).error());
  return ok_result();
}

Result<std::int64_t> prune_recorded_responses(db::Connection& conn) {
  return db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [](db::Connection& c) -> Result<std::int64_t> {
    auto done = db::execute(c, kPruneSql, {std::string("-7 days"), kPruneBatchSize});
    if (!done) return db_unavailable(std::move(done).error());
    // sqlite3_changes reports the latest finished statement on this connection, so it is read
    // before anything else runs there.
    return static_cast<std::int64_t>(sqlite3_changes(c.raw()));
  });
}

boost::asio::awaitable<Result<std::int64_t>> run_recorded_answer_pruning_entry(db::DatabaseGates gates) {
  // The write plan has no place for the number, so the body passes it out through this shared
  // counter, which is read only after the write has succeeded.
  auto count = std::make_shared<std::int64_t>(0);
  auto body = [count](db::Connection& conn) -> Result<db::WritePlan> {
    auto cleared = prune_recorded_responses(conn);
    if (!cleared) return std::move(cleared).error();
    *count = *cleared;
    db::WritePlan plan;
    plan.origin.scope = db::PublishScope::All;
    return plan;
  };
  auto done = co_await db::run_database_write_erased(gates, body);
  if (!done) co_return std::move(done).error();
  co_return *count;
}

namespace {

// Repeats while batches come back full: with 1200 answers due it clears 500, 500 and 200, then
// stops. Each batch is a transaction of its own, so a backlog does not become one long write. A
// failure is logged and ends the pass, which still returns true.
boost::asio::awaitable<bool> run_recorded_answer_cleanup_pass(std::shared_ptr<AppState> state) {
  for (;;) {
    auto cleared = co_await run_recorded_answer_pruning_entry(state->database);
    if (!cleared) {
      logging::warn(kTarget, "recorded operation answer cleanup failed",
                    {{"error", app_error_display(cleared.error())}});
      break;
    }
    if (*cleared < kPruneBatchSize) break;
  }
  co_return true;
}

}  // namespace

BackgroundLoop recorded_answer_cleanup_loop() {
  return BackgroundLoop{"recorded answer clean-up", LoopStart::DatabaseInService, LoopPlace::Runtime,
                        std::chrono::milliseconds::zero(), std::chrono::seconds(3600),
                        [](std::shared_ptr<AppState> state) {
                          // The lambda is no coroutine itself; moving state into the coroutine's
                          // by-value parameter keeps it alive across suspensions.
                          return run_recorded_answer_cleanup_pass(std::move(state));
                        }};
}

}  // namespace velmora::app

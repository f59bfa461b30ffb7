/*
 * Holds the parts of the plain-route frame that do not depend on a route's types. The frame hands
 * its work over as one type-erased function; the gate decides whether that runs as a database
 * write or a read, and which envelope carries the answer.
 */
#include "app/pipeline/plain_route.hpp"

#include "app/pipeline/head_credentials.hpp"

namespace velmora::app {

HeadCredentialsCheck frame_credentials_from_head(const PlainFrame& frame) {
  switch (frame.credentials) {
    case RouteCredentials::Own:
      break;
    case RouteCredentials::Terminal:
      return terminal_from_head;
    case RouteCredentials::WorkerSession:
      return worker_session_from_head;
  }
  // Own credentials are checked inside the route's work, so there is nothing to check on the head.
  return nullptr;
}

namespace route_detail {

Reply error_reply(AppError error, logging::RateShare share) {
  return Reply(app_error_into_response(std::move(error), share));
}

Reply envelope_reply(RouteGate gate, boost::json::value data, db::OperationList invalidated) {
  if (gate == RouteGate::Write) return Reply(write_envelope_response(std::move(data), std::move(invalidated)));
  return Reply(ok_envelope_response(std::move(data)));
}

net::awaitable<Result<db::OperationList>> run_route_task(std::shared_ptr<AppState> state, RouteGate gate,
                                                         std::shared_ptr<boost::beast::http::fields> headers,
                                                         RouteWork work) {
  if (gate == RouteGate::Write) {
    // Named before the co_await: g++ 12 destroys an inline lambda there twice.
    auto task = [state, headers, work](db::Connection& conn) -> Result<db::WriteOutput<bool>> {
      // The call borrows from the shared pointers the task captured, which keep the state and
      // headers alive while it runs.
      RouteCall call{conn, *state, *headers, std::nullopt, nullptr, db::PublishOrigin{}};
      VELMORA_TRY(work(call));
      // The origin is moved out only after the work, which may have set its terminal; a failed
      // work returns before this.
      return db::WriteOutput<bool>{true, std::move(call.origin), false};
    };
    auto written = co_await db::run_database_write<bool>(state->database, std::move(task));
    if (!written) co_return std::move(written).error();
    co_return std::move(written->invalidated_operations);
  }
  auto task = [state, headers, work](db::Connection& conn) -> Result<bool> {
    RouteCall call{conn, *state, *headers, std::nullopt, nullptr, db::PublishOrigin{}};
    VELMORA_TRY(work(call));
    return true;
  };
  // The flag is true for Read alone, which sets it apart from ReadWithoutDeadline.
  auto read = co_await db::run_special_read_entry<bool>(state->database, gate == RouteGate::Read, std::move(task));
  if (!read) co_return std::move(read).error();
  // A read changes nothing, so its list is empty.
  co_return db::OperationList{};
}

db::OperationKind task_kind(RouteGate gate) {
  switch (gate) {
    case RouteGate::Read:
      return db::OperationKind::Read;
    case RouteGate::ReadWithoutDeadline:
      return db::OperationKind::ReadWithoutDeadline;
    case RouteGate::Write:
      break;
  }
  return db::OperationKind::UnrecordedWrite;
}

}  // namespace route_detail
}  // namespace velmora::app

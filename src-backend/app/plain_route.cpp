/*
 * Holds the parts of plain routes that depend on no route's own types: turning errors and results
 * into replies, and a gate into the kind of database task.
 */
#include "app/plain_route.hpp"

namespace velmora::app {

namespace route_detail {

Reply error_reply(AppError error) { return Reply(app_error_into_response(std::move(error))); }

Reply envelope_reply(RouteGate gate, boost::json::value data, db::OperationList invalidated) {
  // Only a write reports invalidated operations; for reads the list is dropped.
  if (gate == RouteGate::Write) return Reply(write_envelope_response(std::move(data), std::move(invalidated)));
  return Reply(ok_envelope_response(std::move(data)));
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

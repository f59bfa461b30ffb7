#include "app/orders_actions.hpp"

#include <variant>

#include "app/action_handlers.hpp"
#include "base/json_codec.hpp"
#include "orders/fiscal_standing.hpp"

namespace velmora::app {
namespace {

// The scope whose pending fiscal records the send loop takes up after commit.
struct FiscalSubmission {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::int64_t worker_id = 0;
  WorkerRole role = WorkerRole::Worker;
};
VELMORA_JSON_RECORD(FiscalSubmission, (), (tax_id, store_type, location_name, terminal_id, worker_id, role))

AfterCommitEffect fiscal_submission(const WorkerSession& session) {
  const auto& t = session.context;
  return SendFiscalRecords{
      json::encode(FiscalSubmission{t.tax_id, t.store_type, t.location_name, t.terminal_id, session.worker_id, session.role})};
}

}  // namespace

void register_orders_actions() {
  using namespace velmora::orders;
  register_action_handler<OrdersFiscalSendInput, std::monostate>(
      "orders/fiscal_send", [](HandlerContext& ctx, OrdersFiscalSendInput) -> Result<HandlerOutput<std::monostate>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        return HandlerOutput<std::monostate>{{}, {fiscal_submission(*session)}};
      });
  register_action_handler<OrderFiscalRetryBody, std::monostate>(
      "orders/fiscal_retry", [](HandlerContext& ctx, OrderFiscalRetryBody body) -> Result<HandlerOutput<std::monostate>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        // The resend and correction of rejected records come with the fiscal records feature.
        VELMORA_TRY(check_order_fiscal_retry(ctx.crud, body));
        return HandlerOutput<std::monostate>{{}, {fiscal_submission(*session)}};
      });
}

}  // namespace velmora::app

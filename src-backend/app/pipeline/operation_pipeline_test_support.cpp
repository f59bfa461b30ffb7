/*
 * Puts two small handlers behind the cash register action ids, so pipeline tests can observe how
 * often a handler runs and which caller it sees. The write counts its runs in a counter owned by
 * the test, then refuses or updates a terminal row; the read echoes the caller's identity.
 * Registration comes first, and the unregister call takes both ids out again.
 */
#include "app/pipeline/operation_pipeline_test_support.hpp"

#include <sqlite3.h>

#include "app/pipeline/action_handlers.hpp"
#include "shop/caller.hpp"

namespace velmora::app {

// Stand-ins for the cash register records, as described by the feature later.
struct CashRegistersCreateInput {
  std::string name;
};
VELMORA_JSON_RECORD(CashRegistersCreateInput, (), (name))
struct CashRegistersCreateOutput {
  std::int64_t cash_register_id = 0;
};
VELMORA_JSON_RECORD(CashRegistersCreateOutput, (), (cash_register_id))
struct CashRegistersListInput {};
VELMORA_JSON_RECORD(CashRegistersListInput, (), ())
struct CashRegistersListOutput {
  std::vector<std::string> names;
  std::int64_t count = 0;
};
VELMORA_JSON_RECORD(CashRegistersListOutput, (), (names, count))

namespace testing {
namespace {

AfterCommitEffect counting_effect() { return RemoveGarmentPhotoFiles{{"photo.jpg"}}; }

}  // namespace

// The write handler keeps a reference to the counter, so the counter must outlive the
// registration.
void register_pipeline_probe_actions(std::atomic<int>& handler_runs) {
  register_action_handler<CashRegistersCreateInput, CashRegistersCreateOutput>(
      "cash_registers/create",
      [&handler_runs](HandlerContext& ctx, CashRegistersCreateInput in) -> Result<HandlerOutput<CashRegistersCreateOutput>> {
        // Counted before the refusal, so a run with the name "fail" counts too.
        ++handler_runs;
        std::vector<AfterCommitEffect> effects;
        // The effect leaves the handler only with a successful output; on a refusal it is dropped
        // with this list.
        effects.push_back(counting_effect());
        if (in.name == "fail") return new_app_error(errc::CONFLICT, "refused");
        // A real write inside the transaction: rolled back with a failure.
        sqlite3_exec(ctx.crud.db, "UPDATE terminals SET terminal_name = terminal_name || '+' WHERE terminal_id = 'T3'",
                     nullptr, nullptr, nullptr);
        // The id shows which run answered: 101 after one run, 102 after a second.
        return HandlerOutput<CashRegistersCreateOutput>{{100 + handler_runs.load()}, std::move(effects)};
      });
  register_action_handler<CashRegistersListInput, CashRegistersListOutput>(
      "cash_registers/list",
      [](HandlerContext& ctx, CashRegistersListInput) -> Result<HandlerOutput<CashRegistersListOutput>> {
        const auto& scope = caller_context(ctx.caller);
        // std::get throws unless the caller is a signed-in session, so this probe needs one.
        CashRegistersListOutput out{{scope.terminal_id, std::get<SignedInSession>(ctx.caller).session_token}, 2};
        std::vector<AfterCommitEffect> effects;
        effects.push_back(counting_effect());
        return HandlerOutput<CashRegistersListOutput>{std::move(out), std::move(effects)};
      });
}

void unregister_pipeline_probe_actions() {
  unregister_action_handler("cash_registers/create");
  unregister_action_handler("cash_registers/list");
}

}  // namespace testing
}  // namespace velmora::app

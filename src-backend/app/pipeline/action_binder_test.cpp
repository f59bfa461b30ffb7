/*
 * Binds two probe entry points under real action ids and runs them through decode, call and
 * outcome as a request would go. One takes a feature context and a signed-in session, the other
 * the engine context and a terminal record. The bindings go into the process-wide registry, so the
 * run test takes them out again at its end.
 */
#include "app/pipeline/action_binder.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "app/state/app_state.hpp"

// Stand-in records named as the action table names them.
namespace velmora::app::binder_probe {

struct GiftCardsCancelBody {
  std::string code;
};
VELMORA_JSON_RECORD(GiftCardsCancelBody, (), (code))
struct GiftCardsMutationPayload {
  std::string location_name;
  std::int64_t worker_id = 0;
};
VELMORA_JSON_RECORD(GiftCardsMutationPayload, (), (location_name, worker_id))
struct OrdersFiscalSendInput {};
VELMORA_JSON_RECORD(OrdersFiscalSendInput, (), ())

// A feature context that collects after-commit effects.
struct ProbeContext {
  std::vector<AfterCommitEffect> effects;
};

Result<GiftCardsMutationPayload> cancel(ProbeContext& ctx, const SignedInSession& session, GiftCardsCancelBody in) {
  // Both effects are collected before the refusal below, so a refused call still leaves two in its
  // context for the binder to drop.
  ctx.effects.push_back(QueuePrintTask{"T2", boost::json::value(1)});
  ctx.effects.push_back(RemoveGarmentPhotoFiles{{in.code}});
  if (in.code == "fail") return new_app_error(errc::CONFLICT, "refused");
  return GiftCardsMutationPayload{session.context.location_name, session.worker_id};
}

// TerminalContext fits either access class, which lets this bind to orders/fiscal_send, a session
// action.
Result<void> send(crud::CrudContext&, const TerminalContext& caller, OrdersFiscalSendInput) {
  if (caller.terminal_id.empty()) return new_app_error(errc::CONFLICT, "no terminal");
  return {};
}

}  // namespace velmora::app::binder_probe

namespace velmora::app {
namespace {

namespace p = binder_probe;

// The id must be bound already, since the lookup's result is used without a null check. The
// contexts live on this stack, long enough because the prepared action runs before the return.
Result<ActionOutcome> run(std::string_view id, std::string_view body, const Caller& caller) {
  crud::CrudContext crud;
  AppState app;
  HandlerContext ctx{crud, caller, app};
  auto prepared = action_binding(id)->decode(body);
  if (!prepared) return std::move(prepared).error();
  return (*prepared)(ctx);
}

TEST(ActionBinder, EntryPointsGetTheirRecordsAndEffectsLeaveOnlyOnSuccess) {
  ActionBinder<p::ProbeContext> bind([](HandlerContext&) { return p::ProbeContext{}; },
                                     [](p::ProbeContext& ctx) { return std::move(ctx.effects); });
  bind("gift_cards/cancel", &p::cancel);
  bind("orders/fiscal_send", &p::send);
  // The location name Norte and worker id 7 are what cancel copies into its payload, and so what
  // the expected JSON below holds.
  const Caller session = SignedInSession{{"B1", "laundry", "Norte", "T3"}, "tok", 7, WorkerRole::Manager};

  auto ok = run("gift_cards/cancel", R"({"code":"c-1"})", session);
  ASSERT_TRUE(ok.ok()) << app_error_display(ok.error());
  EXPECT_EQ(boost::json::serialize(ok->output), R"({"location_name":"Norte","worker_id":7})");
  ASSERT_EQ(ok->effects.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<QueuePrintTask>(ok->effects[0]));
  EXPECT_EQ(std::get<RemoveGarmentPhotoFiles>(ok->effects[1]).file_names, std::vector<std::string>{"c-1"});

  auto failed = run("gift_cards/cancel", R"({"code":"fail"})", session);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, errc::CONFLICT);

  // Result<void> answers null; the engine-context form needs no feature context.
  auto sent = run("orders/fiscal_send", "{}", session);
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(sent->output.is_null());
  EXPECT_TRUE(sent->effects.empty());

  unregister_action_handler("gift_cards/cancel");
  unregister_action_handler("orders/fiscal_send");
}

TEST(ActionBinderDeathTest, ACallerRecordMustFitTheAccessClass) {
  ActionBinder<p::ProbeContext> bind([](HandlerContext&) { return p::ProbeContext{}; });
  // auth/login is a terminal action: it has no signed-in session to give.
  EXPECT_DEATH(bind("auth/login", &p::cancel), "does not fit its access class");
}

}  // namespace
}  // namespace velmora::app

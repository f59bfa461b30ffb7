#pragma once

// The registry of action handlers, typed by their input and output records.
// Features bind their entry points through app/pipeline/action_binder.hpp; the raw
// form below is the binder's building block (and serves test stand-ins):
//
//   register_action_handler<ItemDeleteBody, ItemDeletePayload>(
//       "items/delete", [](HandlerContext& ctx, ItemDeleteBody in) -> Result<HandlerOutput<ItemDeletePayload>> {
//         ... ctx.crud (the transaction's engine context), ctx.caller, ctx.app ...
//         return HandlerOutput<ItemDeletePayload>{payload, {/* after-commit effects */}};
//       });
//
// The record types are described for base/json_codec.hpp; their TS names must
// be the table's (a mismatch stops the process at registration). Use
// std::monostate for an action without output and std::vector / std::optional
// for list and optional outputs. An action without a registered handler
// answers NOT_FOUND "该功能暂未开放".

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pipeline/action_table.hpp"
#include "app/state/after_commit_effects.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "tables/crud_context.hpp"
#include "base/json_codec.hpp"
#include "base/reply_sink.hpp"

namespace velmora::app {

// What a handler receives besides its input; everything borrowed for the call.
struct HandlerContext {
  crud::CrudContext& crud;
  const Caller& caller;
  const AppState& app;
  // The pipeline takes the output as reply text (no journal answer needed).
  bool reply_text = false;
};

template <class Out>
struct HandlerOutput {
  Out output;
  std::vector<AfterCommitEffect> effects;
};

template <class In, class Out>
using ActionHandler = std::function<Result<HandlerOutput<Out>>(HandlerContext&, In)>;

// The handler's result with its output as a JSON value, or as reply text
// written straight from the record when the context asked for it.
struct ActionOutcome {
  boost::json::value output;
  std::vector<AfterCommitEffect> effects;
  std::optional<std::string> output_text;
};

template <class Out>
ActionOutcome make_action_outcome(const HandlerContext& ctx, const Out& out, std::vector<AfterCommitEffect> effects) {
  if (!ctx.reply_text) return ActionOutcome{json::encode(out), std::move(effects), std::nullopt};
  std::string text;
  // A large text leaves in pieces for the store its reply is kept in, when
  // the build has one (base/reply_sink.hpp); the rest stays here.
  const bool draining = start_draining_reply_text(text);
  json::append_sorted_text(text, out);
  if (draining) stop_draining_reply_text();
  return ActionOutcome{nullptr, std::move(effects), std::move(text)};
}

// A decoded input bound to its handler, ready to run inside the transaction.
using PreparedAction = std::function<Result<ActionOutcome>(HandlerContext&)>;

struct ActionBinding {
  // Decodes the body strictly into the input record.
  std::function<Result<PreparedAction>(std::string_view body)> decode;
  // Declares the input and output types; gives their TS names.
  std::function<std::pair<std::string, std::string>(json::TsCollector&)> contract_types;
};

// The error of an action whose handler is not registered yet.
AppError action_not_available(std::string_view id);

void register_action_binding(std::string_view id, ActionBinding binding);
// Null when the action has no handler yet.
std::shared_ptr<const ActionBinding> action_binding(std::string_view id);
void unregister_action_handler(std::string_view id);

template <class In, class Out>
ActionBinding make_action_binding(ActionHandler<In, Out> handler) {
  auto shared = std::make_shared<ActionHandler<In, Out>>(std::move(handler));
  ActionBinding binding;
  binding.decode = [shared](std::string_view body) -> Result<PreparedAction> {
    auto input = json::decode_request_body<In>(body);
    if (!input) return std::move(input).error();
    auto held = std::make_shared<In>(std::move(*input));
    return PreparedAction([shared, held](HandlerContext& ctx) -> Result<ActionOutcome> {
      auto out = (*shared)(ctx, std::move(*held));
      if (!out) return std::move(out).error();
      return make_action_outcome(ctx, out->output, std::move(out->effects));
    });
  };
  binding.contract_types = [](json::TsCollector& c) {
    std::string in = json::ts_type<In>(c);
    std::string out = json::ts_type<Out>(c);
    return std::pair{std::move(in), std::move(out)};
  };
  return binding;
}

template <class In, class Out>
void register_action_handler(std::string_view id, ActionHandler<In, Out> handler) {
  register_action_binding(id, make_action_binding<In, Out>(std::move(handler)));
}

}  // namespace velmora::app

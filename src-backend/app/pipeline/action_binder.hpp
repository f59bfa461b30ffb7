#pragma once

// The one shape a feature registers its actions in: a table of one-line
// bindings of action ids to the feature's entry points.
//
//   void register_workers_actions() {
//     ActionBinder<w::WorkersContext> bind(open_workers_context);
//     bind("auth/login", &w::auth_login);
//     bind("workers/list", &w::list_workers);
//   }
//
// An entry point takes its context, optionally the caller record, and the
// action's input record, and answers Result<Out> (Result<void> for an action
// without output):
//
//   Result<Out> f(Ctx& or crud::CrudContext&, [const Record&,] In)
//
// Ctx is the feature's own context, built for each call by `open` from the
// handler context; an entry point taking crud::CrudContext& gets the
// transaction's engine context instead. Record is TerminalContext (any
// caller), AuthenticatedTerminal (terminal actions) or SignedInSession
// (session actions). Role access is the action table's column, checked before
// the entry point runs; rules that depend on the row stay in the feature.
// After-commit effects leave by one way: `effects` takes what the call
// collected in its context, only when it succeeded.

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/pipeline/action_handlers.hpp"
#include "app/process/fatal_stop.hpp"

namespace velmora::app {
namespace binding_detail {

template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <>
struct ResultValue<Result<void>> {
  using type = std::monostate;
};

template <class Record>
inline constexpr bool is_caller_record_v = std::is_same_v<Record, TerminalContext> ||
                                           std::is_same_v<Record, AuthenticatedTerminal> ||
                                           std::is_same_v<Record, SignedInSession>;

template <class Record>
const Record& caller_record(const Caller& caller) {
  if constexpr (std::is_same_v<Record, TerminalContext>) {
    return caller_context(caller);
  } else {
    return std::get<Record>(caller);
  }
}

// The caller class of the action's row must give the record.
template <class Record>
void check_caller_record(std::string_view id) {
  const OperationSpec* spec = find_action(id);
  if (!spec) fatal_stop("handler registered for an unknown action: " + std::string(id));
  bool fits = std::is_same_v<Record, TerminalContext> ||
              (std::is_same_v<Record, SignedInSession> && spec->access == OperationAccess::Session) ||
              (std::is_same_v<Record, AuthenticatedTerminal> && spec->access == OperationAccess::Terminal);
  if (!fits) fatal_stop("the caller record of " + std::string(id) + " does not fit its access class");
}

// The entry point's result as the action's outcome.
template <class R>
Result<ActionOutcome> to_outcome(const HandlerContext& hc, R result, std::vector<AfterCommitEffect> effects) {
  if (!result) return std::move(result).error();
  if constexpr (std::is_same_v<R, Result<void>>) {
    return make_action_outcome(hc, std::monostate{}, std::move(effects));
  } else {
    return make_action_outcome(hc, *result, std::move(effects));
  }
}

// The contract's input and output types of an action.
template <class In, class Out>
std::pair<std::string, std::string> contract_types(json::TsCollector& c) {
  std::string in = json::ts_type<In>(c);
  std::string out = json::ts_type<Out>(c);
  return std::pair{std::move(in), std::move(out)};
}

}  // namespace binding_detail

template <class Ctx = crud::CrudContext>
class ActionBinder {
 public:
  using Open = std::function<Ctx(HandlerContext&)>;
  using Effects = std::function<std::vector<AfterCommitEffect>(Ctx&)>;

  ActionBinder()
    requires std::is_same_v<Ctx, crud::CrudContext>
  = default;
  explicit ActionBinder(Open open, Effects effects = {}) : open_(std::move(open)), effects_(std::move(effects)) {}

  template <class R, class First, class... Rest>
  void operator()(std::string_view id, R (*entry)(First&, Rest...)) const {
    static_assert(sizeof...(Rest) == 1 || sizeof...(Rest) == 2, "an entry point takes [caller record,] input");
    static_assert(std::is_same_v<First, Ctx> || std::is_same_v<First, crud::CrudContext>,
                  "an entry point takes the feature's context or the engine context first");
    using Params = std::tuple<std::remove_cvref_t<Rest>...>;
    using In = std::tuple_element_t<sizeof...(Rest) - 1, Params>;
    using Out = typename binding_detail::ResultValue<R>::type;
    constexpr bool with_caller = sizeof...(Rest) == 2;
    using Record = std::tuple_element_t<0, Params>;
    if constexpr (with_caller) {
      static_assert(binding_detail::is_caller_record_v<Record>, "the middle parameter is a caller record");
      binding_detail::check_caller_record<Record>(id);
    }
    if constexpr (!std::is_same_v<First, crud::CrudContext>) {
      if (!open_) fatal_stop("no context for the entry point of " + std::string(id));
    }
    // The binding is built here rather than through register_action_handler
    // so that each action adds as little compiled code as it can.
    ActionBinding binding;
    binding.decode = [open = open_, effects = effects_, entry](std::string_view body) -> Result<PreparedAction> {
      auto decoded = json::decode_request_body<In>(body);
      if (!decoded) return std::move(decoded).error();
      auto input = std::make_shared<In>(std::move(*decoded));
      return PreparedAction([open, effects, entry, input](HandlerContext& hc) -> Result<ActionOutcome> {
        auto call = [&](First& ctx) -> R {
          if constexpr (with_caller) {
            return entry(ctx, binding_detail::caller_record<Record>(hc.caller), std::move(*input));
          } else {
            return entry(ctx, std::move(*input));
          }
        };
        if constexpr (std::is_same_v<First, crud::CrudContext>) {
          return binding_detail::to_outcome(hc, call(hc.crud), {});
        } else {
          Ctx ctx = open(hc);
          R result = call(ctx);
          std::vector<AfterCommitEffect> collected;
          if (result && effects) collected = effects(ctx);
          return binding_detail::to_outcome(hc, std::move(result), std::move(collected));
        }
      });
    };
    binding.contract_types = &binding_detail::contract_types<In, Out>;
    register_action_binding(id, std::move(binding));
  }

 private:
  Open open_;
  Effects effects_;
};

}  // namespace velmora::app

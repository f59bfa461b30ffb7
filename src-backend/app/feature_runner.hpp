#pragma once

// The generic runner between an action and a feature handler: builds the
// feature's context around an empty collector of after-commit requests, calls
// the handler once and, only on success, converts the collected requests into
// effects in the order they were appended.

#include <utility>
#include <vector>

#include "app/action_handlers.hpp"
#include "app/after_commit.hpp"

namespace velmora::app {

// A handler's collector of after-commit requests of its feature, turned into
// effects by the feature's conversion once the handler succeeded.
template <class Request>
struct EffectCollector {
  std::vector<Request> requests;
  void push(Request request) { requests.push_back(std::move(request)); }
};

// build(HandlerContext&, EffectCollector<Request>&) -> Context
// handler(Context&, In) -> Result<Out>
// convert(Request) -> AfterCommitEffect
template <class Out, class Request, class In, class Build, class Handler, class Convert>
Result<HandlerOutput<Out>> run_feature_handler(HandlerContext& ctx, In input, Build&& build, Handler&& handler,
                                               Convert&& convert) {
  EffectCollector<Request> collector;
  auto feature_context = build(ctx, collector);
  Result<Out> out = handler(feature_context, std::move(input));
  if (!out) return std::move(out).error();
  std::vector<AfterCommitEffect> effects;
  effects.reserve(collector.requests.size());
  for (auto& request : collector.requests) effects.push_back(convert(std::move(request)));
  return HandlerOutput<Out>{std::move(*out), std::move(effects)};
}

}  // namespace velmora::app

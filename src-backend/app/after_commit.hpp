#pragma once

// Work that runs only after an action's transaction committed.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora::app {

struct AppState;

enum class AfterCommitKind : std::uint8_t {
  Print = 0,            // print command for another terminal
  FiscalSending = 1,    // started as an asynchronous task
  PhotoRemoval = 2,     // garment photo files removed at once
  ClientImportJob = 3,  // own thread
  ItemImportJob = 4,    // own thread
};

// One effect: its kind and the hand-over of its payload. `start` hands the
// work over and returns without waiting for it.
struct AfterCommitEffect {
  AfterCommitKind kind;
  std::function<void(const std::shared_ptr<AppState>&)> start;
};

// Hands the effects over in list order; a failing start is logged and the
// others still run.
void dispatch_after_commit_effects(const std::shared_ptr<AppState>& state, std::vector<AfterCommitEffect> effects);

// A handler's collector of after-commit requests of its feature, turned into
// effects by the feature's conversion once the handler succeeded.
template <class Request>
struct EffectCollector {
  std::vector<Request> requests;
  void push(Request request) { requests.push_back(std::move(request)); }
};

}  // namespace velmora::app

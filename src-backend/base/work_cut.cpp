/*
 * Each thread points at its innermost scope; a scope saves the previous pointer and restores it
 * when destroyed, so scopes must end in reverse order of creation, on their own thread.
 */
#include "base/work_cut.hpp"

namespace velmora {
namespace {

thread_local WorkCutScope* t_scope = nullptr;

bool set(const std::atomic<bool>* mark) { return mark && mark->load(std::memory_order_relaxed); }

}  // namespace

WorkCutScope::WorkCutScope(const std::atomic<bool>* mark, const std::atomic<bool>* also)
    : mark_(mark), also_(also), outer_(t_scope) {
  t_scope = this;
}

WorkCutScope::~WorkCutScope() { t_scope = outer_; }

bool work_cut() {
  WorkCutScope* scope = t_scope;
  if (!scope || (!set(scope->mark_) && !set(scope->also_))) return false;
  scope->seen_ = true;
  return true;
}

}  // namespace velmora

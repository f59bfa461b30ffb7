#include "base/work_cut.hpp"

namespace velmora {
namespace {

thread_local WorkCutScope* t_scope = nullptr;

}  // namespace

WorkCutScope::WorkCutScope(const std::atomic<bool>* mark) : mark_(mark), outer_(t_scope) { t_scope = this; }

WorkCutScope::~WorkCutScope() { t_scope = outer_; }

bool work_cut() {
  WorkCutScope* scope = t_scope;
  if (!scope || !scope->mark_ || !scope->mark_->load(std::memory_order_relaxed)) return false;
  scope->seen_ = true;
  return true;
}

}  // namespace velmora

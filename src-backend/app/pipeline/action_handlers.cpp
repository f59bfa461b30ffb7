/*
 * Keeps one process-wide map from action id to binding, filled at registration and read for each
 * lookup. Lookups share the lock, while registering and removing take it alone. A lookup hands out
 * shared ownership, so a binding in use outlives its removal or replacement.
 */
#include "app/pipeline/action_handlers.hpp"

#include <map>
#include <shared_mutex>

#include "app/process/fatal_stop.hpp"

namespace velmora::app {
namespace {

struct Registry {
  std::shared_mutex mutex;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<const ActionBinding>, std::less<>> bindings;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

AppError action_not_available(std::string_view id) {
  return AppError{errc::NOT_FOUND, "该功能暂未开放", "action handler not registered: " + std::string(id)};
}

void register_action_binding(std::string_view id, ActionBinding binding) {
  const OperationSpec* spec = find_action(id);
  if (!spec) fatal_stop("handler registered for an unknown action: " + std::string(id));
  // That the handler's types are the table's is a test's check, not start-up work.
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // A second registration of the same id replaces the first.
  r.bindings[std::string(id)] = std::make_shared<const ActionBinding>(std::move(binding));
}

std::shared_ptr<const ActionBinding> action_binding(std::string_view id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.bindings.find(id);
  return it == r.bindings.end() ? nullptr : it->second;
}

void unregister_action_handler(std::string_view id) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto it = r.bindings.find(id);
  if (it != r.bindings.end()) r.bindings.erase(it);
}

}  // namespace velmora::app

/*
 * Translates worker roles to and from their stored words, says which roles each may manage, and
 * produces the matching TypeScript declaration. The words are spelled out separately in the
 * parser, the name function and the union, so a new role has to be added to each.
 */
#include "shop/worker_role.hpp"

namespace velmora {

TextResult<WorkerRole> parse_worker_role(std::string_view text) {
  if (text == "ADMIN") return WorkerRole::Admin;
  if (text == "MANAGER") return WorkerRole::Manager;
  if (text == "WORKER") return WorkerRole::Worker;
  return Failure{"invalid worker role: " + std::string(text)};
}

std::string worker_role_name(WorkerRole role) {
  switch (role) {
    case WorkerRole::Admin: return "ADMIN";
    case WorkerRole::Manager: return "MANAGER";
    case WorkerRole::Worker: return "WORKER";
  }
  // Reached only by a value outside the enum, which is then named as the role that manages nobody.
  return "WORKER";
}

const std::vector<WorkerRole>& managed_roles(WorkerRole role) {
  static const std::vector<WorkerRole> admin{WorkerRole::Admin, WorkerRole::Manager, WorkerRole::Worker};
  // A manager handles workers only, not other managers.
  static const std::vector<WorkerRole> manager{WorkerRole::Worker};
  // Returned by reference, hence static like the others.
  static const std::vector<WorkerRole> none;
  switch (role) {
    case WorkerRole::Admin: return admin;
    case WorkerRole::Manager: return manager;
    case WorkerRole::Worker: return none;
  }
  return none;
}

std::string_view worker_role_ts_path() { return "WorkerRole.ts"; }

std::string worker_role_ts_union() {
  static constexpr std::string_view texts[] = {"ADMIN", "MANAGER", "WORKER"};
  return json::ts_string_union(texts);
}

std::string worker_role_ts_declaration() { return "type WorkerRole" + std::string() + " = " + worker_role_ts_union() + ";"; }

}  // namespace velmora

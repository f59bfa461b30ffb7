#pragma once

// Worker roles as stored in workers.role and carried in JSON.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora {

enum class WorkerRole { Admin, Manager, Worker };
VELMORA_JSON_ENUM(WorkerRole, (Admin, "ADMIN"), (Manager, "MANAGER"), (Worker, "WORKER"))

inline constexpr std::array<WorkerRole, 3> all_worker_roles{WorkerRole::Admin, WorkerRole::Manager,
                                                            WorkerRole::Worker};

inline std::string_view worker_role_text(WorkerRole role) { return json::codec<WorkerRole>::text(role); }

// The role whose text equals the whole text (exact case).
inline std::optional<WorkerRole> worker_role_from_text(std::string_view text) {
  for (WorkerRole role : all_worker_roles) {
    if (worker_role_text(role) == text) return role;
  }
  return std::nullopt;
}
// Exactly "ADMIN", "MANAGER" or "WORKER"; else "invalid worker role: <text>".
TextResult<WorkerRole> parse_worker_role(std::string_view text);

// The stored word of a role.
std::string worker_role_name(WorkerRole role);

// The roles a signed-in role creates and edits, in fixed order.
const std::vector<WorkerRole>& managed_roles(WorkerRole role);

// The contract declaration of WorkerRole: "WorkerRole.ts" and its text.
std::string_view worker_role_ts_path();
std::string worker_role_ts_union();
std::string worker_role_ts_declaration();

}  // namespace velmora

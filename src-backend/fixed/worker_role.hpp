#pragma once

// Worker roles as stored in workers.role and carried in JSON.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fixed/error.hpp"
#include "fixed/json_codec.hpp"

namespace velmora {

enum class WorkerRole { Admin, Manager, Worker };
VELMORA_JSON_ENUM(WorkerRole, (Admin, "ADMIN"), (Manager, "MANAGER"), (Worker, "WORKER"))

// Every role, in the order ADMIN, MANAGER, WORKER.
inline constexpr std::array<WorkerRole, 3> all_worker_roles{WorkerRole::Admin, WorkerRole::Manager,
                                                            WorkerRole::Worker};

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

#pragma once

// The roles of workers, walked in the order ADMIN, MANAGER, WORKER.

#include <array>
#include <optional>
#include <string_view>

#include "fixed/json_codec.hpp"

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

}  // namespace velmora

#pragma once

// What the pipeline hands the workers feature's handlers besides their input.

#include <filesystem>
#include <string>
#include <vector>

#include "tables/crud_context.hpp"
#include "shop/session_store.hpp"
#include "base/store_time.hpp"
#include "shop/worker_password.hpp"

namespace velmora::workers {

struct WorkersContext {
  crud::CrudContext& crud;
  // Session files and the recovery state live under it.
  std::filesystem::path user_data_path;
  UtcClock clock = system_utc_clock();
  // kWorkerPasswordCost in the backend; tests may lower it.
  int password_cost = kWorkerPasswordCost;
  // The support recovery secret (start-up setting).
  std::string support_recovery_secret;
  // After-commit list: sessions handed to the fiscal sending once committed.
  std::vector<SignedInSession> signed_in_sessions;
};

}  // namespace velmora::workers

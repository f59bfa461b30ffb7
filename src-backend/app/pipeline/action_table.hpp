#pragma once

// The closed table of the backend's actions: one row per action, in the order
// in which routes are registered and contract blocks are written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "database/entry_transaction.hpp"
#include "shop/role_access.hpp"

namespace velmora::app {

// Read (0), read without deadline (1), recorded write (2), unrecorded write (3).
using OperationKind = db::OperationKind;

enum class OperationAccess : std::uint8_t {
  Terminal = 0,  // terminal credentials only
  Session = 1,   // terminal credentials, then the signed-in worker
};

// One row of the table. `role_access` is the action access column: what a
// signed-in role needs, checked once right after the caller check (and so
// also before a replay from the journal).
struct OperationSpec {
  std::string_view id;     // "<domain>/<op>"
  OperationKind kind;
  OperationAccess access;
  RoleAccess role_access;
  std::string_view input_ts;   // contract name of the input type
  std::string_view output_ts;  // contract name of the output type ("null" for none)
};

// The 132 actions in table order.
std::span<const OperationSpec> action_specs();

// The row of an action id, or none.
const OperationSpec* find_action(std::string_view id);

// "/api/" followed by the id.
std::string action_route(const OperationSpec& spec);

inline bool is_read_kind(OperationKind kind) { return static_cast<std::uint8_t>(kind) < 2; }

// Contract texts of a row.
std::string_view kind_text(OperationKind kind);      // "read" / "write"
std::string_view access_text(OperationAccess access);  // "terminal" / "session"

}  // namespace velmora::app

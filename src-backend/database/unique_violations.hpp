#pragma once

// Unique-violation texts: a feature registers, for a UNIQUE constraint of a
// table it owns, the error a duplicate becomes; the action entry maps a
// database failure with that constraint's text through the registered rows.

#include <span>
#include <string_view>

#include "base/error.hpp"

namespace velmora::db {

struct UniqueViolation {
  std::string_view table;
  std::string_view columns;  // "a, b": as SQLite names them, in constraint order
  const ErrorCode* code;
  std::string_view message;
};

// Adds the rows at start-up (before serving); a row for the same table and
// columns replaces the earlier one.
void register_unique_violations(std::span<const UniqueViolation> rows);

// A DB_RUNTIME_UNAVAILABLE error whose text is "UNIQUE constraint failed: "
// and a registered constraint becomes the row's error; any other error is
// returned unchanged.
AppError map_unique_violation(AppError error);

}  // namespace velmora::db

#pragma once

// The process's revocation mark: raised just before a write that may revoke
// a caller (a sign-out or sign-in, a terminal or worker row changed, a
// role's page visibility changed) commits, and kept "under way" until it
// has. A caller found from a request's head serves its route only while the
// mark stands where it stood, with none under way, before that caller's
// read began.

#include <cstdint>
#include <string_view>

namespace velmora::db {

// Low bits: revocations under way; high bits: how many began.
using RevocationMark = std::uint64_t;

RevocationMark revocation_mark();

// True when a caller read after `before` was taken still holds at `now`: no
// revocation was under way at `before` and none began since.
constexpr bool caller_still_holds(RevocationMark before, RevocationMark now) {
  constexpr RevocationMark under_way = (RevocationMark{1} << 20) - 1;
  return (before & under_way) == 0 && now == before;
}

void begin_revocation();
void end_revocation();

// Begins a revocation for its life: around a change outside the database
// (a session file written or removed).
class RevocationScope {
 public:
  RevocationScope() { begin_revocation(); }
  ~RevocationScope() { end_revocation(); }
  RevocationScope(const RevocationScope&) = delete;
  RevocationScope& operator=(const RevocationScope&) = delete;
};

// The tables whose rows the caller checks read: a commit that changed one
// of them begins a revocation (change_hooks.hpp).
bool table_revokes_callers(std::string_view table);

}  // namespace velmora::db

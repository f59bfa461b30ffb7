/*
 * Keeps the mark in one atomic integer. Each begin_revocation needs its end_revocation, or the low
 * count never returns to zero.
 */
#include "database/revocation_mark.hpp"

#include <array>
#include <atomic>

namespace velmora::db {
namespace {

constexpr RevocationMark kBegun = RevocationMark{1} << 20;

std::atomic<RevocationMark> g_mark{0};

}  // namespace

RevocationMark revocation_mark() { return g_mark.load(); }

// One add raises both counts: from 0 to 0x100001, and the end leaves 0x100000.
void begin_revocation() { g_mark.fetch_add(kBegun + 1); }

void end_revocation() { g_mark.fetch_sub(1); }

bool table_revokes_callers(std::string_view table) {
  static constexpr std::array<std::string_view, 3> kTables = {"terminals", "workers", "role_navigation_visibility"};
  for (std::string_view t : kTables) {
    if (t == table) return true;
  }
  return false;
}

}  // namespace velmora::db

#pragma once

// The tenant identity every request acts for: the tenant (tax id, store
// type), its store location and the calling terminal. One type from the
// database runtime up; caller records and engine contexts hold it.

#include <string>

namespace velmora::db {

struct TerminalContext {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  friend bool operator==(const TerminalContext&, const TerminalContext&) = default;
};

}  // namespace velmora::db

namespace velmora {
using db::TerminalContext;
}  // namespace velmora

#pragma once

// Brings every stored settings scope into line with the default tables and
// the owners' checks at database start: missing keys get their defaults,
// invalid values are replaced (one warning each), values are rewritten in
// normalised form, inconsistent tax rates are reset, shortcut maps are
// normalised, network printers are removed as label printers, and a store
// without a series of its own gets the first free invoice-series letter.

#include <functional>

#include "tables/crud_context.hpp"
#include "database/sqlite.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"

namespace velmora::settings {

// The terminal settings read in rowid slices on read-only connections of the
// same database, each on a thread of its own taking the next unread slice,
// while the other tables are read on the repair's connection. Only for a transaction that has written nothing
// before the repair (so every reader sees the same rows). A slice that cannot
// be read sends the read back to one pass on the repair's connection.
struct SplitRead {
  std::function<TextResult<db::Connection>()> open_reader;  // none: one pass
  std::size_t readers = 1;                                  // connections (threads) at most
  std::int64_t rows_per_slice = 16'384;                     // rowids a slice holds at least
};

inline constexpr std::size_t kMaxReaders = 8;
inline constexpr std::uint64_t kMaxSlices = 256;

// Nothing when all is in order (and nothing written), else the message that
// ends the start. Reads everything first; writes only what differs.
TextResult<void> repair_settings_at_startup(crud::CrudContext& ctx, const SplitRead& split = {});

// Split over reader connections beside `conn` when it is the backend's
// database file; else one pass.
SplitRead startup_split_read(db::Connection& conn);

// The start-up hook: the repair in the start-up transaction of the host's
// tenant on the given connection.
TextResult<void> repair_settings_on_connection(db::Connection& conn, const db::TerminalContext& host);

}  // namespace velmora::settings

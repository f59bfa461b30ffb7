#pragma once

// Brings every stored settings scope into line with the default tables and
// the owners' checks at database start: missing keys get their defaults,
// invalid values are replaced (one warning each), values are rewritten in
// normalised form, inconsistent tax rates are reset, shortcut maps are
// normalised, network printers are removed as label printers, and a store
// without a series of its own gets the first free invoice-series letter.

#include "tables/crud_context.hpp"
#include "database/sqlite.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"

namespace velmora::settings {

// Nothing when all is in order (and nothing written), else the message that
// ends the start. Reads everything first; writes only what differs.
TextResult<void> repair_settings_at_startup(crud::CrudContext& ctx);

// The start-up hook: the repair in the start-up transaction of the host's
// tenant on the given connection.
TextResult<void> repair_settings_on_connection(db::Connection& conn, const db::TerminalContext& host);

}  // namespace velmora::settings

#pragma once

// The WAL file given back when writes pause: a TRUNCATE checkpoint once no
// write has ended for a while, retried while readers keep it busy.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "database/db_gates.hpp"

namespace velmora::db {

inline constexpr std::string_view kWalIdleSetting = "VELMORA_WAL_IDLE_CHECKPOINT_MS";
inline constexpr std::chrono::milliseconds kDefaultWalIdle{30'000};

// The pause after the last write (the setting, a positive number of
// milliseconds, else 30 s).
std::chrono::milliseconds wal_idle_from_environment();

// When the WAL holds frames and no write ended within `idle`, and the write
// permit is free: a TRUNCATE checkpoint on the write connection that waits
// for no reader. True when the WAL file was emptied; false when there was
// nothing to do, writes went on or a reader kept the WAL in use.
boost::asio::awaitable<Result<bool>> truncate_wal_when_idle(DatabaseGates gates, std::chrono::milliseconds idle);

// One check of the loop: false once the write gate is closed; a failed
// checkpoint is logged.
boost::asio::awaitable<bool> wal_idle_checkpoint_pass(DatabaseGates gates, std::chrono::milliseconds idle);

// Checks every `idle` until the write gate closes (or the timer is cancelled);
// the backend runs the same pass as one of its background loops.
boost::asio::awaitable<void> run_wal_idle_checkpoints(DatabaseGates gates, std::chrono::milliseconds idle);

}  // namespace velmora::db

#pragma once

// The WAL file given back: while writes and reads go on, a RESTART
// checkpoint in a brief pause of new reads once the file passes a size; when
// writes pause, a TRUNCATE checkpoint once no write has ended for a while.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>

#include "base/environment_setting.hpp"
#include "base/error.hpp"
#include "database/db_gates.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view kWalIdleSetting = "VELMORA_WAL_IDLE_CHECKPOINT_MS";
inline constexpr std::chrono::milliseconds kDefaultWalIdle{30'000};
// The setting takes 1 ms to a day.
inline constexpr WholeSetting kWalIdle{kWalIdleSetting, 1, 86'400'000};

// The size of the data folder's WAL file (beside the file SQLite opened for
// `pos.db`, its links followed); 0 when there is none.
std::uint64_t wal_file_bytes(const DatabaseGates& gates);

// The stop's TRUNCATE checkpoint on the write connection, waiting at most
// `wait` for readers still in the WAL (of this process or another). True
// when every frame was copied and the WAL file cut to nothing.
Result<bool> truncate_wal_at_stop(Connection& conn, std::chrono::milliseconds wait);

// The pause after the last write (the setting, else 30 s).
std::chrono::milliseconds wal_idle_from_environment();

// When the WAL holds frames, or its file is past `WAL_SIZE_LIMIT_BYTES` (a
// restart with no write after it leaves it so), no write ended within
// `idle` and the write permit is free: a TRUNCATE checkpoint on the write
// connection that waits for no reader. True when the WAL file was emptied;
// false when there was nothing to do, writes went on or a reader kept the
// WAL in use.
boost::asio::awaitable<Result<bool>> truncate_wal_when_idle(DatabaseGates gates, std::chrono::milliseconds idle);

// One check of the loop: truncate_wal_when_idle, again 100 ms later while a
// reader or a write kept it from emptying the WAL and writes still pause,
// five tries at most. False once the write gate is closed; a failed
// checkpoint is logged.
boost::asio::awaitable<bool> wal_idle_checkpoint_pass(DatabaseGates gates, std::chrono::milliseconds idle);

// How long the loop waits for its next check: until `idle` after the last
// write, or `idle` once that has passed; a WAL left by the last write is
// given back within `idle` of it, not up to twice that.
std::chrono::milliseconds wal_idle_pause(const DatabaseGates& gates, std::chrono::milliseconds idle);

// Checks after each wal_idle_pause until the write gate closes (or the timer
// is cancelled); the backend runs the same pass and pause as one of its
// background loops.
boost::asio::awaitable<void> run_wal_idle_checkpoints(DatabaseGates gates, std::chrono::milliseconds idle);

// The WAL file's size, kept for start_wal_restart_when_due (the write task,
// under the write permit).
void note_wal_size(const DatabaseGates& gates);

// How long a restart's try holds new reads back waiting for the running ones
// to end: `short_pause` while the WAL is near its restart size and tries
// drain the reads in time; as many times longer as the WAL is past
// `restart_bytes`, or twice as long for each try in a row that found the
// reads still going, whichever is longer; never past `cap` (nor below
// `short_pause`). Reads slow down as the WAL grows, so a fixed pause that
// misses them once misses them for good.
std::chrono::milliseconds restart_read_pause(std::uint64_t wal_bytes, std::uint64_t restart_bytes,
                                             int pauses_missed, std::chrono::milliseconds short_pause,
                                             std::chrono::milliseconds cap);

// The WAL restarted while reads go on. A reader's snapshot keeps the frames
// after it in the WAL, and reads that overlap never leave an instant without
// one, so the WAL would only grow: this makes the instant. It takes the
// long-read permit (a running report ends first), then tries: the write
// permit (the writes queued before it go first), a copy of what the readers
// allow back into the database, new reads held back until the running ones
// end, at most restart_read_pause, and a RESTART checkpoint that waits for
// no reader (the next write starts the WAL from its beginning and its commit
// cuts the file back to the writer's `journal_size_limit`). A try that finds
// the reads still going gives the permits back and the next starts
// `read_pause_limit` later, five tries at most; such tries are counted
// across restarts until one restarts the WAL. The long-read permit stays
// across tries until it has been held `restart_long_read_hold`; after that a
// try that ends with a report waiting gives it up, the report runs and the
// next try waits for it: a report waits that long and one try at most. True
// when restarted; false when no try found the reads ended, a connection
// outside the gates was reading or the gates closed.
boost::asio::awaitable<Result<bool>> restart_wal_under_reads(DatabaseGates gates);

// After a write: starts restart_wal_under_reads on the write lane when the
// WAL file has reached `wal_restart_bytes`, none is on its way and the last
// one that could not empty it is 100 ms past.
void start_wal_restart_when_due(const DatabaseGates& gates);

}  // namespace velmora::db

/*
 * Purges taken held orders and expired garment photos for each location of the host's store, then
 * deletes the photo files that the database reports as orphans. The work is cut into batches with
 * a write transaction each, so other writers get their turn in between. A background loop calls it
 * through a due check that shares the time of the last run between passes.
 */
#include "app/photo_storage/garment_photo_cleanup.hpp"

#include <filesystem>
#include <system_error>

#include "app/state/app_state.hpp"
#include "base/log.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "open_orders/garment_photos.hpp"
#include "open_orders/held_orders.hpp"
#include "settings/bootstrap_config.hpp"
#include "shop/host_terminal_reads.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {
namespace {

namespace oo = open_orders;
namespace fs = std::filesystem;

constexpr std::string_view kCleanupTarget = "velmora_pos_backend::runtime::garment_photos";

// One batch of a location's purge, in its own write transaction; the host's
// tenant learns of its changes.
template <class T, class Work>
net::awaitable<Result<T>> run_host_write(const std::shared_ptr<AppState>& state, const TerminalContext& host,
                                         Work work) {
  // The task owns copies of the host and the work, as it runs away from this coroutine.
  auto task = [host, work](db::Connection& conn) -> Result<db::WriteOutput<T>> {
    auto out = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) {
      return work(c, host);
    });
    // A failed transaction returns here, before anything is handed over for publishing.
    if (!out) return std::move(out).error();
    db::PublishOrigin origin;
    origin.scope = db::PublishScope::Store;
    origin.terminal = host;
    return db::WriteOutput<T>{std::move(*out), origin, false};
  };
  auto written = co_await db::run_database_write<T>(state->database, task);
  if (!written) co_return std::move(written).error();
  co_return std::move(written->value);
}

AppError directory_error(const std::error_code& ec) {
  return new_app_error(errc::RUNTIME_STATE_INVALID, "garment photo directory: " + ec.message());
}

}  // namespace

// Returns the number of expired photos plus orphan files; purged held orders are not counted. The
// first error ends the run and its count is lost, but batches finished by then stay done, and the
// next run takes up what is left.
net::awaitable<Result<std::uint64_t>> clean_up_garment_photos(std::shared_ptr<AppState> state, UtcClock clock) {
  auto host_read = [](db::Connection& conn) { return db::require_host_terminal(conn); };
  auto host = co_await db::run_special_read_entry<TerminalContext>(state->database, true, host_read);
  if (!host) co_return std::move(host).error();
  auto locations = co_await settings::read_store_location_names(state->database, *host);
  if (!locations) co_return std::move(locations).error();

  std::uint64_t removed = 0;
  for (const auto& location : *locations) {
    for (;;) {
      // Named before the co_await: g++ 12 destroys an inline lambda there twice.
      auto purge = [&location, clock](db::Connection& c, const TerminalContext& scope) {
        return run_in_shop_context(c, scope, [&](crud::CrudContext& ctx) {
          return oo::purge_taken_held_orders(ctx, location, clock);
        });
      };
      auto purged = co_await run_host_write<std::uint64_t>(state, *host, purge);
      if (!purged) co_return std::move(purged).error();
      // A batch that isn't full was the last one. If the rows fill exactly two batches, a third
      // run finds 0 and ends the loop.
      if (*purged < oo::kHeldOrderPurgeBatch) break;
    }
    for (;;) {
      auto purge = [&location, clock](db::Connection& c, const TerminalContext& scope) {
        return run_in_shop_context(c, scope, [&](crud::CrudContext& ctx) {
          return oo::purge_expired_garment_photos(ctx, location, clock);
        });
      };
      auto ids = co_await run_host_write<std::vector<std::string>>(state, *host, purge);
      if (!ids) co_return std::move(ids).error();
      // Files go only after the transaction that gave up their ids has succeeded; the other order
      // could lose a photo whose record is still there.
      oo::remove_garment_photo_files(state->user_data_path, *ids);
      removed += ids->size();
      if (ids->size() < oo::kGarmentPhotoBatch) break;
    }
  }

  std::error_code ec;
  fs::directory_iterator listing(oo::garment_photos_dir(state->user_data_path), ec);
  // No directory means that there are no files to look through, which is a normal end and not a
  // failure.
  if (ec == std::errc::no_such_file_or_directory) co_return removed;
  if (ec) co_return directory_error(ec);
  for (;;) {
    std::vector<std::string> names;
    // The iterator keeps its place between batches, so a large directory is never held in memory
    // as a whole. The files deleted below are ones it has already passed.
    while (listing != fs::directory_iterator() && names.size() < oo::kGarmentPhotoBatch) {
      names.push_back(listing->path().filename().string());
      listing.increment(ec);
      // An error can leave the iterator at its end, where a listing cut short would look like a
      // complete one.
      if (ec) co_return directory_error(ec);
    }
    // Empty only when the directory is used up, so a last batch that is partly filled is still
    // checked first.
    if (names.empty()) co_return removed;
    // Copies the names for the database thread and ignores the host's scope, as it runs without a
    // shop context.
    auto check = [names](db::Connection& c, const TerminalContext&) { return oo::find_orphan_photo_files(c, names); };
    auto orphans = co_await run_host_write<std::vector<std::string>>(state, *host, check);
    if (!orphans) co_return std::move(orphans).error();
    oo::remove_garment_photo_files(state->user_data_path, *orphans);
    removed += orphans->size();
  }
}

net::awaitable<void> run_garment_photo_cleanup_if_due(std::shared_ptr<AppState> state,
                                                      std::optional<std::chrono::steady_clock::time_point>& last_run,
                                                      std::chrono::steady_clock::time_point now, UtcClock clock) {
  // With no earlier run the clean-up is due at once.
  if (last_run && std::chrono::duration_cast<std::chrono::seconds>(now - *last_run) < kGarmentPhotoCleanupInterval)
    co_return;
  // Set before the work starts, so a failed run also waits a full interval instead of being tried
  // again on the next pass.
  last_run = now;
  auto run = clean_up_garment_photos(std::move(state), std::move(clock));
  auto removed = co_await std::move(run);
  // A failure ends in the log and goes no further; a run that removed nothing leaves no entry.
  if (!removed) {
    logging::warn(kCleanupTarget, "garment photo cleanup failed", {{"error", app_error_display(removed.error())}});
  } else if (*removed > 0) {
    logging::info(kCleanupTarget, "expired garment photos removed", {{"removed", std::to_string(*removed)}});
  }
}

namespace {

// Takes the shared pointer by value, which keeps the time alive while the call below holds a
// reference to it. The result is true after a failed clean-up too.
net::awaitable<bool> garment_photo_cleanup_pass(
    std::shared_ptr<AppState> state, std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> last_run) {
  // Named before the co_await: g++ 12 destroys a temporary there twice.
  const auto now = std::chrono::steady_clock::now();
  UtcClock clock = system_utc_clock();
  co_await run_garment_photo_cleanup_if_due(std::move(state), *last_run, now, std::move(clock));
  co_return true;
}

}  // namespace

BackgroundLoop garment_photo_cleanup_loop() {
  // Shared by all passes of this loop: a value made anew in each pass would be empty and make
  // every pass due.
  auto last_run = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return BackgroundLoop{"garment photo clean-up", LoopStart::DatabaseInService, LoopPlace::OwnThread,
                        std::chrono::milliseconds::zero(), kGarmentPhotoCleanupInterval,
                        [last_run](std::shared_ptr<AppState> state) {
                          return garment_photo_cleanup_pass(std::move(state), last_run);
                        }};
}

}  // namespace velmora::app

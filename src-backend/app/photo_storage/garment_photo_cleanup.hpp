#pragma once

// The garment photos' retention clean-up: taken held orders, expired photos
// and files without a row, in a background loop of its own.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/background_loops.hpp"
#include "base/error.hpp"
#include "base/store_time.hpp"

namespace velmora::app {

namespace net = boost::asio;

struct AppState;

inline constexpr std::chrono::seconds kGarmentPhotoCleanupInterval{21'600};

// One run: taken held orders, expired photos and files without a row;
// answers the number of photo files removed.
net::awaitable<Result<std::uint64_t>> clean_up_garment_photos(std::shared_ptr<AppState> state, UtcClock clock);

// Runs the clean-up unless the last run started less than the interval ago;
// never fails, outcomes are logged.
net::awaitable<void> run_garment_photo_cleanup_if_due(std::shared_ptr<AppState> state,
                                                      std::optional<std::chrono::steady_clock::time_point>& last_run,
                                                      std::chrono::steady_clock::time_point now, UtcClock clock);

// The clean-up's loop, on a thread of its own (file listing and removal):
// once the database is in service, then 6 hours after each run.
BackgroundLoop garment_photo_cleanup_loop();

}  // namespace velmora::app

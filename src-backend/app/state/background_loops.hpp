#pragma once

// The backend's background loops, started at start-up and stopped at
// shutdown in one place.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/background_loop_records.hpp"

namespace velmora::app {

// Gives the state the table (app/startup/background_loop_table.hpp: the backend's
// rows), its runtime loops the executor.
void install_background_loops(AppState& state, boost::asio::any_io_executor executor,
                              std::vector<BackgroundLoop> table);
// Starts the installed rows of `start`, once; none after the stop. The text
// of a thread that could not be started (the others start all the same).
std::optional<std::string> start_background_loops(const std::shared_ptr<AppState>& state, LoopStart start);
// Starts one row (also for tests); none after the stop.
std::optional<std::string> start_background_loop(const std::shared_ptr<AppState>& state, BackgroundLoop loop,
                                                 boost::asio::any_io_executor executor);
// Ends every started loop in the reverse order of the table: runs its
// `on_stop`, wakes its wait (a pass in flight runs to its end) and joins its
// thread; later starts are refused.
void stop_background_loops(AppState& state);

}  // namespace velmora::app

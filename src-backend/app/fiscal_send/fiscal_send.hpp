#pragma once

// The fiscal send tasks: one per (tenant, location), woken by every send
// request; the Verifactu batch loop with the agency's waiting time between
// submissions; the sweep that requests a send for every location with
// pending records, once the database is in service and every 60 s.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/state/after_commit_effects.hpp"
#include "app/state/background_loops.hpp"
#include "app/fiscal_send/fiscal_send_effect.hpp"
#include "database/terminal_context.hpp"

namespace velmora::app {

struct AppState;

inline constexpr std::chrono::seconds kFiscalSweepInterval{60};

// The send request of a committed operation: wakes or starts its location's task.
void request_fiscal_send(const std::shared_ptr<AppState>& state, boost::asio::any_io_executor executor,
                         const TerminalContext& terminal);

// One pass of a location's Verifactu loop until nothing is left to send
// (or the backend stops); the error text that ended it otherwise.
boost::asio::awaitable<std::optional<std::string>> run_verifactu_batches(std::shared_ptr<AppState> state,
                                                                         TerminalContext terminal);
// A location's TicketBAI loop: one record at a time until nothing is left or
// a transport failure; the error text that ended it otherwise.
boost::asio::awaitable<std::optional<std::string>> run_ticketbai_sends(std::shared_ptr<AppState> state,
                                                                       TerminalContext terminal);

// Sets the after-commit service on the state.
void install_fiscal_sending(AppState& state);
// The sweep's loop: a send request for every location with pending records,
// at once when the database is in service, then every 60 s.
BackgroundLoop fiscal_sweep_loop();
// Ends sleeping tasks; no task starts afterwards.
void stop_fiscal_sending(AppState& state);

}  // namespace velmora::app

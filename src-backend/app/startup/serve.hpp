#pragma once

// Taking the API and page ports and serving them until the backend's stop.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/state/app_state.hpp"
#include "app/startup/bootstrap_payload.hpp"
#include "app/http/http_server.hpp"
#include "app/http/http_types.hpp"

namespace velmora::app {

inline constexpr std::string_view kApiListenerAddress = "127.0.0.1:41888";
inline constexpr std::string_view kFrontendEntryAddress = "127.0.0.1:41889";

// The backend's ports, taken at its start before anything else it does
// (reserve_listener): the API's, and the pages' for a static export.
struct BackendPorts {
  net::ip::tcp::acceptor api;
  std::optional<net::ip::tcp::acceptor> pages;
};

// Takes the ports `runtime` serves; otherwise the refusal's whole text
// ("failed to bind backend listener at 127.0.0.1:41888: …", "failed to
// bind frontend listener at 127.0.0.1:41889: …"). A wait for a held port
// ends, refused, when `stop` completes.
net::awaitable<TextResult<BackendPorts>> reserve_backend_ports(net::any_io_executor executor,
                                                               const FrontendRuntime& runtime,
                                                               const ShutdownSignal& stop);

// Listens on the ports and serves them until `stop` completes and the
// listeners' bounded drain ended (serve_listener). Failures are fatal stops.
net::awaitable<void> serve_backend(BackendPorts ports, FrontendRuntime runtime, std::shared_ptr<AppState> state,
                                   ShutdownSignal stop);

// Why the backend stops: the console interrupt (SIGINT), SIGTERM, its
// terminal's hang-up (SIGHUP) or the end of standard input.
enum class StopCause : std::uint8_t { Interrupt, Terminate, StandardInputClosed, Hangup };
// The cause as the stop's log lines name it.
std::string_view stop_cause_name(StopCause cause);

// The backend's stop, asked once, by the first cause; used on one executor.
class StopRequest {
 public:
  explicit StopRequest(net::any_io_executor executor);
  // The first call sets the cause and completes every wait.
  void ask(StopCause cause);
  // Completes once the stop is asked (at once when it was).
  net::awaitable<void> wait();
  std::optional<StopCause> cause() const { return cause_; }
  // When it was asked (undefined before).
  std::chrono::steady_clock::time_point asked_at() const { return asked_at_; }

 private:
  net::steady_timer asked_;
  std::optional<StopCause> cause_;
  std::chrono::steady_clock::time_point asked_at_;
};

// Asks the stop when standard input ends or cannot be read (reading happens
// on the blocking pool and discards everything), or on SIGINT, SIGTERM or
// SIGHUP (unless the backend was started with it ignored), whichever comes
// first; `asked` runs then, once, with the cause.
// Those signals stay caught after it, so a second one (a closed terminal
// sends its hang-up more than once) does not end the stop half-way.
net::awaitable<void> ask_stop_on_signals(std::shared_ptr<StopRequest> stop,
                                         std::function<void(StopCause)> asked = nullptr);

}  // namespace velmora::app

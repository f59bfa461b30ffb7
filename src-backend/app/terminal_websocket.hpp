#pragma once

// GET /ws: a terminal's credentials checked and stamped in one write, then
// the upgraded socket runs its channel (print; realtime comes later).

#include <memory>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "printing/print_hub.hpp"

namespace velmora::app {

// Largest print frame a terminal may send; a longer one ends the connection.
inline constexpr std::size_t kPrintFrameLimit = 64 * 1024;

// The print channel on an upgraded connection: accepts the WebSocket, registers
// with the hub, writes the hub's print_task texts and hands print_ack back.
net::awaitable<void> serve_print_channel(UpgradedConnection connection, std::shared_ptr<printing::PrintHub> hub,
                                         std::string terminal_id);

std::vector<Route> terminal_websocket_routes();

}  // namespace velmora::app

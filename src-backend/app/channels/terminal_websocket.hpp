#pragma once

// GET /ws: a terminal's credentials checked as a read (its last online time
// stamped in a write at a bounded rate), then the upgraded socket runs the
// channel its capability names: print or realtime.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/http/router.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
#include "database/realtime_registry.hpp"
#include "printing/print_hub.hpp"

namespace velmora::app {

class OpenChannels;
struct ChannelOwner;

// The print channel on an upgraded connection: accepts the WebSocket, registers
// with the hub, writes the hub's print_task texts and hands print_ack back.
// Replaced by a newer channel of its terminal (the hub's newest gets its
// tasks), it closes with 4000.
net::awaitable<void> serve_print_channel(UpgradedConnection connection, std::shared_ptr<printing::PrintHub> hub,
                                         std::shared_ptr<OpenChannels> open, ChannelOwner owner,
                                         ws_channel::ChannelLimits limits = {},
                                         ws_channel::ChannelConfirm confirm = {});

// Limits of a realtime socket: its frames are small, so a small send buffer.
inline ws_channel::ChannelLimits realtime_channel_limits() {
  ws_channel::ChannelLimits limits;
  limits.send_buffer = 16 * 1024;
  return limits;
}

// The realtime channel on an upgraded connection: accepts the WebSocket,
// registers a subscriber and sends every list published to it as one
// operations_changed text; what the pages send is dropped. `checked_from`
// is ChannelOwner::checked_from. The socket runs on
// the registry's lane when it has one, else where the call runs.
net::awaitable<void> serve_realtime_channel(UpgradedConnection connection,
                                            std::shared_ptr<db::RealtimeRegistry> registry,
                                            std::shared_ptr<OpenChannels> open, db::TerminalContext terminal,
                                            ws_channel::ChannelLimits limits = realtime_channel_limits(),
                                            ws_channel::ChannelConfirm confirm = {},
                                            std::chrono::steady_clock::time_point checked_from = {});

// {"operations":[...],"type":"operations_changed"}, the names in their order.
std::string operations_changed_text(const db::OperationList& operations);

std::vector<Route> terminal_websocket_routes();

}  // namespace velmora::app

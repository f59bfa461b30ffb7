#pragma once

// The process-wide print queues: per terminal, tasks wait in order and go out
// one at a time over the terminal's print connection until acknowledged,
// for as long as the process runs; a task its connection took but never
// acknowledged goes out again, with its own id, on the terminal's next
// connection, and fails (logged at ERROR) once kPrintMostSends connections
// ended without its acknowledgement.

#include <boost/json/value.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "print/print_command.hpp"

namespace velmora::printing {

// Sends one text frame on a connection; false once its writer has gone.
// Called under the hub's lock: it must not block.
using PrintSender = std::function<bool(std::string text)>;

// Most tasks one terminal's queue holds when routing queues one more.
inline constexpr std::size_t kPrintQueueLimit = 256;
// Room past it for the tasks of actions routed before the queue filled and
// committed after: only past both is a task refused (and logged as failed).
inline constexpr std::size_t kPrintQueueLateRoom = 64;
// How many connections one task goes out on, unacknowledged, before it fails.
inline constexpr int kPrintMostSends = 3;

struct PrintTask {
  std::string task_id;          // 32 lower-case hex digits
  boost::json::value command;   // the PrintCommand, fields in wire order
  int sends = 0;                // connections it went out on
};

// Whether a connection can still take a task: false once it is closing.
// Called under the hub's lock: it must not block.
using PrintLive = std::function<bool()>;

struct TerminalPrintChannel {
  std::string connection_id;
  PrintSender sender;
  // None: live while registered.
  PrintLive live;
};

// One per process; every operation below takes `lock` for its whole run.
struct PrintHub {
  std::mutex lock;
  std::map<std::string, std::deque<PrintTask>, std::less<>> queues;  // non-empty only
  std::map<std::string, std::string, std::less<>> in_flight;         // terminal -> task id
  std::map<std::string, TerminalPrintChannel, std::less<>> connections;
};

// Appends a task for the terminal and sends it when nothing is in flight. The
// new task id; none when the queue is past its late room (the task is
// logged as failed).
std::optional<std::string> enqueue_print_task(PrintHub& hub, std::string_view terminal_id,
                                              boost::json::value command);
std::optional<std::string> enqueue_print_task(PrintHub& hub, std::string_view terminal_id,
                                              const print::PrintCommand& command);

// Registers the terminal's connection, unless `live` says it is closing
// already. A connection it replaces loses its sender, and a task in flight
// on it goes out again on this one. Then the next task goes out.
void connect_print_terminal(PrintHub& hub, std::string_view terminal_id, std::string connection_id,
                            PrintSender sender, PrintLive live = {});

// The terminal finished `task_id`: when it is the task in flight, the next one goes out.
void acknowledge_print_task(PrintHub& hub, std::string_view terminal_id, std::string_view task_id);

// The connection ended: when it is still the terminal's, it is removed and
// its task in flight waits, first in the queue, for the next connection.
void disconnect_print_terminal(PrintHub& hub, std::string_view terminal_id, std::string_view connection_id);

// Fails (logs at ERROR and forgets) every task left, as the process ends; how many failed.
std::size_t fail_remaining_print_tasks(PrintHub& hub);

// A connection of the terminal is registered and live: a task queued now has one to take it.
bool is_print_terminal_connected(PrintHub& hub, std::string_view terminal_id);
// Tasks waiting for the terminal, the one in flight included.
std::size_t queued_print_task_count(PrintHub& hub, std::string_view terminal_id);

// The print_task message: {"type":"print_task","task_id":..,"command":..}.
std::string print_task_message(const PrintTask& task);

}  // namespace velmora::printing

#include "printing/print_hub.hpp"

#include <boost/json/object.hpp>

#include <vector>

#include "base/json_codec.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/secure_random.hpp"

namespace velmora::printing {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::printing::print_hub";

void log_failed(std::string_view terminal_id, std::string_view task_id, std::string_view reason) {
  logging::error(kTarget, "print task failed",
                 {{"terminal_id", std::string(terminal_id)},
                  {"task_id", std::string(task_id)},
                  {"reason", std::string(reason)}});
}

// Removes the front task when it is the one in flight under `task_id`.
void complete_in_flight_task(PrintHub& hub, std::string_view terminal_id, std::string_view task_id) {
  auto flight = hub.in_flight.find(terminal_id);
  if (flight == hub.in_flight.end() || flight->second != task_id) return;
  auto queue = hub.queues.find(terminal_id);
  if (queue == hub.queues.end() || queue->second.empty()) {
    logging::error(kTarget, queue == hub.queues.end() ? "in-flight terminal must own a print queue"
                                                      : "in-flight terminal print queue must not be empty",
                   {{"terminal_id", std::string(terminal_id)}});
    hub.in_flight.erase(flight);
    return;
  }
  queue->second.pop_front();
  if (queue->second.empty()) hub.queues.erase(queue);
  hub.in_flight.erase(flight);
}

// Fails and forgets every task of the terminal.
std::size_t fail_terminal_tasks(PrintHub& hub, std::string_view terminal_id, std::string_view reason) {
  std::size_t failed = 0;
  if (auto queue = hub.queues.find(terminal_id); queue != hub.queues.end()) {
    for (const auto& task : queue->second) log_failed(terminal_id, task.task_id, reason);
    failed = queue->second.size();
    hub.queues.erase(queue);
  }
  if (auto flight = hub.in_flight.find(terminal_id); flight != hub.in_flight.end()) hub.in_flight.erase(flight);
  return failed;
}

void dispatch_next_print_task(PrintHub& hub, std::string_view terminal_id) {
  if (hub.in_flight.contains(terminal_id)) return;
  auto queue = hub.queues.find(terminal_id);
  if (queue == hub.queues.end() || queue->second.empty()) return;
  auto connection = hub.connections.find(terminal_id);
  if (connection == hub.connections.end()) return;
  // One its connections kept ending on without an answer holds the rest up no longer.
  while (queue->second.front().sends >= kPrintMostSends) {
    log_failed(terminal_id, queue->second.front().task_id,
               "sent " + std::to_string(kPrintMostSends) + " times without an acknowledgement");
    queue->second.pop_front();
    if (queue->second.empty()) {
      hub.queues.erase(queue);
      return;
    }
  }
  PrintTask& task = queue->second.front();
  if (!connection->second.sender || !connection->second.sender(print_task_message(task))) {
    hub.connections.erase(connection);
    return;
  }
  if (task.sends > 0) {
    logging::emit_limited("print_task_sent_again", logging::Level::Info, kTarget, "print task sent again",
                          {{"terminal_id", std::string(terminal_id)}, {"task_id", task.task_id}});
  }
  ++task.sends;
  hub.in_flight.emplace(std::string(terminal_id), task.task_id);
}

}  // namespace

std::string print_task_message(const PrintTask& task) {
  boost::json::object message;
  message["type"] = "print_task";
  message["task_id"] = task.task_id;
  message["command"] = task.command;
  return json::write_ordered(message);
}

std::optional<std::string> enqueue_print_task(PrintHub& hub, std::string_view terminal_id, boost::json::value command) {
  auto id = random_uuid_v4_hex();
  if (!id) {
    logging::error(kTarget, "print task id failed",
                   {{"terminal_id", std::string(terminal_id)}, {"error", id.error()}});
    return std::nullopt;
  }
  std::lock_guard guard(hub.lock);
  auto queue = hub.queues.find(terminal_id);
  if (queue != hub.queues.end() && queue->second.size() >= kPrintQueueLimit + kPrintQueueLateRoom) {
    log_failed(terminal_id, *id, "the terminal's print queue is full");
    return std::nullopt;
  }
  if (queue == hub.queues.end()) queue = hub.queues.emplace(std::string(terminal_id), std::deque<PrintTask>{}).first;
  queue->second.push_back(PrintTask{*id, std::move(command)});
  dispatch_next_print_task(hub, terminal_id);
  return std::move(*id);
}

std::optional<std::string> enqueue_print_task(PrintHub& hub, std::string_view terminal_id,
                                              const print::PrintCommand& command) {
  return enqueue_print_task(hub, terminal_id, json::encode(command));
}

void connect_print_terminal(PrintHub& hub, std::string_view terminal_id, std::string connection_id,
                            PrintSender sender, PrintLive live) {
  std::lock_guard guard(hub.lock);
  TerminalPrintChannel channel{std::move(connection_id), std::move(sender), std::move(live)};
  // Closing already: it replaces nothing.
  if (channel.live && !channel.live()) return;
  auto existing = hub.connections.find(terminal_id);
  // The replaced connection can no longer be answered for: its task goes out again here.
  hub.in_flight.erase(std::string(terminal_id));
  if (existing != hub.connections.end()) {
    existing->second = std::move(channel);
  } else {
    hub.connections.emplace(std::string(terminal_id), std::move(channel));
  }
  dispatch_next_print_task(hub, terminal_id);
}

void acknowledge_print_task(PrintHub& hub, std::string_view terminal_id, std::string_view task_id) {
  std::lock_guard guard(hub.lock);
  complete_in_flight_task(hub, terminal_id, task_id);
  dispatch_next_print_task(hub, terminal_id);
}

void disconnect_print_terminal(PrintHub& hub, std::string_view terminal_id, std::string_view connection_id) {
  std::lock_guard guard(hub.lock);
  auto connection = hub.connections.find(terminal_id);
  if (connection == hub.connections.end() || connection->second.connection_id != connection_id) return;
  hub.connections.erase(connection);
  // Unacknowledged: first for the next connection.
  if (auto flight = hub.in_flight.find(terminal_id); flight != hub.in_flight.end()) hub.in_flight.erase(flight);
}

std::size_t fail_remaining_print_tasks(PrintHub& hub) {
  std::lock_guard guard(hub.lock);
  std::vector<std::string> terminals;
  for (const auto& [terminal_id, queue] : hub.queues) terminals.push_back(terminal_id);
  std::size_t failed = 0;
  for (const auto& terminal_id : terminals) failed += fail_terminal_tasks(hub, terminal_id, "the backend stopped");
  return failed;
}

bool is_print_terminal_connected(PrintHub& hub, std::string_view terminal_id) {
  std::lock_guard guard(hub.lock);
  auto connection = hub.connections.find(terminal_id);
  if (connection == hub.connections.end()) return false;
  return !connection->second.live || connection->second.live();
}

std::size_t queued_print_task_count(PrintHub& hub, std::string_view terminal_id) {
  std::lock_guard guard(hub.lock);
  auto queue = hub.queues.find(terminal_id);
  return queue == hub.queues.end() ? 0 : queue->second.size();
}

}  // namespace velmora::printing

#include "printing/print_hub.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "printing/print_routing.hpp"

#include <mutex>
#include <optional>

namespace velmora::printing {
namespace {

// A stand-in connection: records the task ids it was sent; refuses once `gone`.
struct FakeConnection {
  std::vector<std::string> sent;
  bool gone = false;
  PrintSender sender() {
    return [this](std::string text) {
      if (gone) return false;
      auto message = boost::json::parse(text);
      EXPECT_EQ(message.at("type").as_string(), "print_task");
      sent.emplace_back(message.at("task_id").as_string());
      return true;
    };
  }
};

boost::json::value command(int n) { return boost::json::value(n); }

TEST(PrintHub, SendsOneTaskAtATimeInOrderAndOnlyAfterItsAck) {
  PrintHub hub;
  FakeConnection t2;
  connect_print_terminal(hub, "T2", "c1", t2.sender());
  auto first = enqueue_print_task(hub, "T2", command(1));
  auto second = enqueue_print_task(hub, "T2", command(2));
  ASSERT_TRUE(first && second);
  EXPECT_THAT(*first, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(t2.sent, std::vector<std::string>{*first});

  acknowledge_print_task(hub, "T2", *second);  // not in flight: ignored
  acknowledge_print_task(hub, "T1", *first);   // another terminal's: ignored
  EXPECT_EQ(t2.sent, std::vector<std::string>{*first});
  EXPECT_EQ(queued_print_task_count(hub, "T2"), 2u);

  acknowledge_print_task(hub, "T2", *first);
  EXPECT_EQ(t2.sent, (std::vector<std::string>{*first, *second}));
  acknowledge_print_task(hub, "T2", *first);  // repeated: ignored
  acknowledge_print_task(hub, "T2", *second);
  EXPECT_EQ(queued_print_task_count(hub, "T2"), 0u);
  EXPECT_TRUE(hub.queues.empty());
  EXPECT_TRUE(hub.in_flight.empty());
}

// A task its connection took but did not acknowledge goes out again, with
// its own id and before the rest, on the terminal's next connection: after
// the connection's end and when a newer one replaces it.
TEST(PrintHub, AnUnacknowledgedTaskGoesOutAgainFirstOnTheNextConnection) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "ended");
    PrintHub hub;
    auto a = enqueue_print_task(hub, "T2", command(1));
    auto b = enqueue_print_task(hub, "T2", command(2));
    auto c = enqueue_print_task(hub, "T2", command(3));
    EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));

    FakeConnection first;
    connect_print_terminal(hub, "T2", "c1", first.sender());
    EXPECT_EQ(first.sent, std::vector<std::string>{*a});
    acknowledge_print_task(hub, "T2", *a);
    EXPECT_EQ(first.sent, (std::vector<std::string>{*a, *b}));
    if (!replaced) {
      disconnect_print_terminal(hub, "T2", "c1");
      EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));
    }
    EXPECT_EQ(queued_print_task_count(hub, "T2"), 2u);

    FakeConnection again;
    connect_print_terminal(hub, "T2", "c2", again.sender());
    EXPECT_EQ(again.sent, std::vector<std::string>{*b});
    // The replaced connection's end changes nothing.
    disconnect_print_terminal(hub, "T2", "c1");
    acknowledge_print_task(hub, "T2", *b);
    EXPECT_EQ(again.sent, (std::vector<std::string>{*b, *c}));
    acknowledge_print_task(hub, "T2", *c);
    EXPECT_TRUE(hub.queues.empty());
  }
}

TEST(PrintHub, AReplacedConnectionsLateAckSettlesTheTaskItWasSent) {
  PrintHub hub;
  FakeConnection old_one, new_one;
  connect_print_terminal(hub, "T2", "c1", old_one.sender());
  auto a = enqueue_print_task(hub, "T2", command(1));
  auto b = enqueue_print_task(hub, "T2", command(2));
  connect_print_terminal(hub, "T2", "c2", new_one.sender());
  EXPECT_EQ(new_one.sent, std::vector<std::string>{*a});
  acknowledge_print_task(hub, "T2", *a);  // the old one's, late: a is done
  EXPECT_EQ(new_one.sent, (std::vector<std::string>{*a, *b}));
  acknowledge_print_task(hub, "T2", *a);  // the new one's of the same task: nothing moves
  EXPECT_EQ(hub.in_flight.at("T2"), *b);
}

// What was logged meanwhile, line by line.
struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;
  LogLines() {
    logging::set_line_sink_for_tests([this](std::string_view line) {
      std::lock_guard guard(lock);
      lines.emplace_back(line);
    });
  }
  ~LogLines() { logging::set_line_sink_for_tests(nullptr); }
  std::vector<std::string> failed() {
    std::lock_guard guard(lock);
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.find("print task failed") != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

// However long its connection is gone, a terminal's tasks wait for the
// next one and go out on it, oldest first: the one in flight when the last
// ended first again, unless that was its last send, when it fails, logged
// once, and the rest go out.
TEST(PrintHub, ATerminalAwayGetsEveryQueuedTaskOldestFirstOnItsNextConnection) {
  struct Case {
    const char* name;
    int ends_in_flight;  // connections that ended with the same task unacknowledged
    bool writer_gone;    // the last connection's writer went before a task could go out
  } cases[] = {
      {"its writer gone, nothing in flight", 0, true},
      {"ended once with a task in flight", 1, false},
      {"ended twice on the same task", 2, false},
      {"ended on the task's last send", kPrintMostSends, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    PrintHub hub;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(*enqueue_print_task(hub, "T2", command(i)));
    FakeConnection first;
    connect_print_terminal(hub, "T2", "c0", first.sender());
    first.gone = c.writer_gone;
    acknowledge_print_task(hub, "T2", ids[0]);
    if (!c.writer_gone) {
      EXPECT_EQ(first.sent, (std::vector<std::string>{ids[0], ids[1]}));
      disconnect_print_terminal(hub, "T2", "c0");
    }
    std::vector<FakeConnection> again(c.ends_in_flight);
    for (int i = 1; i < c.ends_in_flight; ++i) {
      const std::string id = "c" + std::to_string(i);
      connect_print_terminal(hub, "T2", id, again[i].sender());
      EXPECT_EQ(again[i].sent, std::vector<std::string>{ids[1]}) << i;
      disconnect_print_terminal(hub, "T2", id);
    }
    EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));
    EXPECT_EQ(queued_print_task_count(hub, "T2"), 4u);

    FakeConnection back;
    connect_print_terminal(hub, "T2", "back", back.sender());
    for (std::size_t i = 0; i < ids.size(); ++i) acknowledge_print_task(hub, "T2", ids[i]);
    const bool last_send = c.ends_in_flight >= kPrintMostSends;
    EXPECT_EQ(back.sent, std::vector<std::string>(ids.begin() + (last_send ? 2 : 1), ids.end()));
    EXPECT_TRUE(hub.queues.empty());
    auto failed = log.failed();
    ASSERT_EQ(failed.size(), last_send ? 1u : 0u);
    if (last_send) {
      EXPECT_NE(failed[0].find("ERROR"), std::string::npos) << failed[0];
      EXPECT_NE(failed[0].find("terminal_id=T2"), std::string::npos) << failed[0];
      EXPECT_NE(failed[0].find("task_id=" + ids[1]), std::string::npos) << failed[0];
      EXPECT_NE(failed[0].find("sent 3 times"), std::string::npos) << failed[0];
    }
  }
}

// A task the terminal's connections keep ending on, unacknowledged, fails
// after its last send and lets the next one go out.
TEST(PrintHub, ATaskSentOnItsMostConnectionsWithoutAnAnswerFails) {
  LogLines log;
  PrintHub hub;
  auto a = enqueue_print_task(hub, "T2", command(1));
  auto b = enqueue_print_task(hub, "T2", command(2));
  std::vector<FakeConnection> connections(kPrintMostSends + 1);
  for (int i = 0; i <= kPrintMostSends; ++i) {
    const std::string id = "c" + std::to_string(i);
    connect_print_terminal(hub, "T2", id, connections[i].sender());
    if (i < kPrintMostSends) {
      EXPECT_EQ(connections[i].sent, std::vector<std::string>{*a}) << i;
      disconnect_print_terminal(hub, "T2", id);
    }
  }
  EXPECT_EQ(connections.back().sent, std::vector<std::string>{*b});
  ASSERT_EQ(log.failed().size(), 1u);
  EXPECT_NE(log.failed()[0].find("task_id=" + *a), std::string::npos) << log.failed()[0];
}

// Connected, never connected, or away with a task in flight and one behind it.
TEST(PrintHub, TasksLeftWhenTheBackendStopsAreLoggedAsFailed) {
  LogLines log;
  PrintHub hub;
  FakeConnection t2, t4;
  connect_print_terminal(hub, "T2", "c1", t2.sender());
  ASSERT_TRUE(enqueue_print_task(hub, "T2", command(1)));
  ASSERT_TRUE(enqueue_print_task(hub, "T3", command(2)));  // never connected
  connect_print_terminal(hub, "T4", "c4", t4.sender());
  ASSERT_TRUE(enqueue_print_task(hub, "T4", command(3)));
  ASSERT_TRUE(enqueue_print_task(hub, "T4", command(4)));
  disconnect_print_terminal(hub, "T4", "c4");
  EXPECT_EQ(fail_remaining_print_tasks(hub), 4u);
  auto failed = log.failed();
  EXPECT_EQ(failed.size(), 4u);
  for (const auto& line : failed) EXPECT_NE(line.find("the backend stopped"), std::string::npos) << line;
  EXPECT_TRUE(hub.queues.empty() && hub.in_flight.empty());
}

TEST(PrintHub, AFailedSendForgetsTheConnectionAndKeepsTheTaskQueued) {
  PrintHub hub;
  FakeConnection dead;
  dead.gone = true;
  connect_print_terminal(hub, "T2", "c1", dead.sender());
  EXPECT_TRUE(is_print_terminal_connected(hub, "T2"));
  auto a = enqueue_print_task(hub, "T2", command(1));
  EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));
  EXPECT_TRUE(hub.in_flight.empty());

  FakeConnection alive;
  connect_print_terminal(hub, "T2", "c2", alive.sender());
  EXPECT_EQ(alive.sent, std::vector<std::string>{*a});
}

// Routing refuses at the limit; the tasks of actions routed before it filled
// still find room, and one past that room is logged as failed.
TEST(PrintHub, AFullQueueRefusesRoutingAndLogsATaskPastItsLateRoomAsFailed) {
  LogLines log;
  PrintHub hub;
  FakeConnection t2;
  connect_print_terminal(hub, "T2", "c1", t2.sender());
  for (std::size_t i = 0; i < kPrintQueueLimit; ++i) ASSERT_TRUE(enqueue_print_task(hub, "T2", command(1)));

  print::PrintCommand dialog{print::DialogPrintCommand{"<p/>"}};
  auto routed = route_print_command(hub, "T1", "T2", dialog);
  ASSERT_FALSE(routed.ok());
  EXPECT_EQ(routed.error().code.code, "REMOTE_PRINT_TARGET_UNAVAILABLE");
  EXPECT_EQ(routed.error().detail, "target terminal print queue is full");

  for (std::size_t i = 0; i < kPrintQueueLateRoom; ++i) ASSERT_TRUE(enqueue_print_task(hub, "T2", command(1)));
  EXPECT_FALSE(enqueue_print_task(hub, "T2", command(2)));
  EXPECT_EQ(queued_print_task_count(hub, "T2"), kPrintQueueLimit + kPrintQueueLateRoom);
  ASSERT_EQ(log.failed().size(), 1u);
  EXPECT_NE(log.failed()[0].find("print queue is full"), std::string::npos) << log.failed()[0];
}

TEST(PrintHub, TaskMessageWritesTypeIdThenTheCommandInWireOrder) {
  print::PrintCommand raw{print::RawPrintCommand{"Bw==", print::PrinterConnection{print::TcpPrinterConnection{"h", 9100}}}};
  PrintHub hub;
  FakeConnection t2;
  std::string text;
  connect_print_terminal(hub, "T2", "c1", [&](std::string t) {
    text = std::move(t);
    return true;
  });
  auto id = enqueue_print_task(hub, "T2", raw);
  EXPECT_EQ(text, R"({"type":"print_task","task_id":")" + *id +
                      R"(","command":{"command_type":"raw","bytes_base64":"Bw==","connection":)"
                      R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":9100}}})");
}

TEST(PrintRouting, DecidesBetweenHereQueueAndRefusal) {
  PrintHub hub;
  FakeConnection t2;
  connect_print_terminal(hub, "T2", "c1", t2.sender());
  const print::PrintCommand dialog_raw{
      print::RawPrintCommand{"Bw==", print::PrinterConnection{print::SystemDialogConnection{}}}};
  const print::PrintCommand tcp_raw{
      print::RawPrintCommand{"Bw==", print::PrinterConnection{print::TcpPrinterConnection{"h", 9100}}}};
  struct Case {
    const char* name;
    const char* target;
    print::PrintCommand command;
    int route;  // 0 here, 1 queued, -1 refused
    std::string code = {};
  };
  const Case cases[] = {
      {"raw to the dialog, own terminal", "T1", dialog_raw, -1, "INVALID_INPUT"},
      {"raw to the dialog, remote", "T2", dialog_raw, -1, "INVALID_INPUT"},
      {"own terminal without connection", "T1", tcp_raw, 0},
      {"connected terminal", "T2", tcp_raw, 1},
      {"terminal without connection", "T3", tcp_raw, -1, "REMOTE_PRINT_TARGET_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrintDelivery delivery{&hub, {}};
    auto answer = deliver_print_command(delivery, "T1", c.target, c.command);
    if (c.route < 0) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().code.code, c.code);
      EXPECT_TRUE(delivery.pending.empty());
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->value.index(), static_cast<std::size_t>(c.route));
    EXPECT_EQ(delivery.pending.size(), static_cast<std::size_t>(c.route));
  }
  EXPECT_TRUE(t2.sent.empty());  // routing never enqueues
}

}  // namespace
}  // namespace velmora::printing

#include "printing/print_hub.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printing/print_routing.hpp"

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

TEST(PrintHub, WaitingTasksGoOutOnConnectAndADisconnectDropsOnlyTheTaskInFlight) {
  PrintHub hub;
  auto a = enqueue_print_task(hub, "T2", command(1));
  auto b = enqueue_print_task(hub, "T2", command(2));
  auto c = enqueue_print_task(hub, "T2", command(3));
  EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));

  FakeConnection first;
  connect_print_terminal(hub, "T2", "c1", first.sender());
  EXPECT_EQ(first.sent, std::vector<std::string>{*a});
  disconnect_print_terminal(hub, "T2", "c1");
  EXPECT_FALSE(is_print_terminal_connected(hub, "T2"));
  EXPECT_EQ(queued_print_task_count(hub, "T2"), 2u);

  FakeConnection again;
  connect_print_terminal(hub, "T2", "c2", again.sender());
  EXPECT_EQ(again.sent, std::vector<std::string>{*b});  // a never again
  acknowledge_print_task(hub, "T2", *b);
  EXPECT_EQ(again.sent, (std::vector<std::string>{*b, *c}));
}

TEST(PrintHub, AReplacingConnectionDropsTheTaskInFlightAndTakesTheNext) {
  PrintHub hub;
  FakeConnection old_one, new_one;
  connect_print_terminal(hub, "T2", "c1", old_one.sender());
  auto a = enqueue_print_task(hub, "T2", command(1));
  auto b = enqueue_print_task(hub, "T2", command(2));
  connect_print_terminal(hub, "T2", "c2", new_one.sender());
  EXPECT_EQ(old_one.sent, std::vector<std::string>{*a});
  EXPECT_EQ(new_one.sent, std::vector<std::string>{*b});

  // The stale connection's end changes nothing; its late ack neither.
  disconnect_print_terminal(hub, "T2", "c1");
  acknowledge_print_task(hub, "T2", *a);
  EXPECT_TRUE(is_print_terminal_connected(hub, "T2"));
  EXPECT_EQ(hub.in_flight.at("T2"), *b);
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

TEST(PrintHub, AFullQueueRefusesRoutingAndDropsFurtherTasks) {
  PrintHub hub;
  FakeConnection t2;
  connect_print_terminal(hub, "T2", "c1", t2.sender());
  for (std::size_t i = 0; i < kPrintQueueLimit; ++i) ASSERT_TRUE(enqueue_print_task(hub, "T2", command(1)));
  EXPECT_FALSE(enqueue_print_task(hub, "T2", command(2)));
  EXPECT_EQ(queued_print_task_count(hub, "T2"), kPrintQueueLimit);

  print::PrintCommand dialog{print::DialogPrintCommand{"<p/>"}};
  auto routed = route_print_command(hub, "T1", "T2", dialog);
  ASSERT_FALSE(routed.ok());
  EXPECT_EQ(routed.error().code.code, "REMOTE_PRINT_TARGET_UNAVAILABLE");
  EXPECT_EQ(routed.error().detail, "target terminal print queue is full");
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

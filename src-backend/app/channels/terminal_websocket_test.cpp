#include "app/channels/terminal_websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "app/http/http_upgrade.hpp"
#include "app/state/open_channels.hpp"
#include "printing/print_hub.hpp"
#include "printing/print_routing.hpp"

#include <cctype>
#include <mutex>
#include <optional>

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// One accepted connection with its upgrade request read, as the listener hands it over.
net::awaitable<std::optional<UpgradedConnection>> accept_upgrade(tcp::acceptor& acceptor) {
  auto [ec, socket] = co_await acceptor.async_accept(kTuple);
  if (ec) co_return std::nullopt;
  beast::flat_buffer buffer;
  HttpRequest request;
  auto [read_ec, n] = co_await http::async_read(socket, buffer, request, kTuple);
  if (read_ec) co_return std::nullopt;
  co_return UpgradedConnection{beast::tcp_stream(std::move(socket)), std::move(buffer), std::move(request)};
}
constexpr std::chrono::milliseconds kIdle{200};

// One realtime channel served in process with a short idle limit, and a
// client of it on loopback.
struct RealtimeChannelPeer : ::testing::Test {
  net::io_context io;
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<db::RealtimeRegistry> registry = std::make_shared<db::RealtimeRegistry>();
  std::shared_ptr<OpenChannels> open = std::make_shared<OpenChannels>();
  beast::websocket::stream<tcp::socket> client{io};
  bool served = false;
  std::vector<std::string> received;
  unsigned close_code = 0;

  static ws_channel::ChannelLimits idle_limits() {
    ws_channel::ChannelLimits limits;
    limits.idle_timeout = kIdle;
    return limits;
  }

  explicit RealtimeChannelPeer(ws_channel::ChannelLimits limits = idle_limits(), int receive_buffer = 0,
                               ChannelBounds bounds = {})
      : open(std::make_shared<OpenChannels>(bounds)) {
    // Coroutine lambdas take what they use as parameters: captures would
    // not outlive the lambda object.
    auto serve = [](RealtimeChannelPeer* self, ws_channel::ChannelLimits limits) -> net::awaitable<void> {
      auto connection = co_await accept_upgrade(self->acceptor);
      if (!connection) co_return;
      // Named: GCC 12 destroys a braced temporary argument of a coroutine twice.
      db::TerminalContext terminal{"B1", "laundry", "Main", "T1"};
      co_await serve_realtime_channel(std::move(*connection), self->registry, self->open, terminal, limits);
      self->served = true;
    };
    net::co_spawn(io, serve(this, limits), net::detached);
    client.next_layer().open(tcp::v4());
    if (receive_buffer > 0) client.next_layer().set_option(net::socket_base::receive_buffer_size(receive_buffer));
    client.next_layer().connect(acceptor.local_endpoint());
    bool open_done = false;
    auto handshake = [](RealtimeChannelPeer* self, bool* done) -> net::awaitable<void> {
      co_await self->client.async_handshake("127.0.0.1", "/ws", net::use_awaitable);
      *done = true;
    };
    net::co_spawn(io, handshake(this, &open_done), net::detached);
    while (!open_done) io.run_one();
    // The server registers right after its side of the handshake.
    while (registry->size() == 0) io.run_one();
  }

  // Reads (answering pings) until the socket ends.
  void keep_reading() {
    auto reader = [](RealtimeChannelPeer* self) -> net::awaitable<void> {
      for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await self->client.async_read(buffer, kTuple);
        if (ec) break;
        self->received.push_back(beast::buffers_to_string(buffer.data()));
      }
      self->close_code = self->client.reason().code;
    };
    net::co_spawn(io, reader(this), net::detached);
  }
};

TEST_F(RealtimeChannelPeer, AnsweringPeerStaysAndHearsChangesThenGoesAwayAtShutdown) {
  keep_reading();
  io.run_for(kIdle * 4);
  EXPECT_FALSE(served);
  ASSERT_EQ(registry->size(), 1u);
  db::publish_realtime_changes(*registry, {db::PublishScope::All, {}}, {"orders/list", "a\"b"});
  io.run_for(kIdle / 2);
  EXPECT_EQ(received, std::vector<std::string>{R"({"operations":["orders/list","a\"b"],"type":"operations_changed"})"});
  net::co_spawn(io, open->close_all(std::chrono::seconds(2)), net::detached);
  io.run_for(kIdle * 2);
  EXPECT_TRUE(served);
  EXPECT_EQ(close_code, 1001u);
  EXPECT_EQ(registry->size(), 0u);
  EXPECT_EQ(open->size(), 0u);
}

TEST_F(RealtimeChannelPeer, TheTerminalsEndClosesItsChannelWithPolicyViolation) {
  keep_reading();
  EXPECT_EQ(open->close_terminal("B1", "T9", ws_channel::kClosePolicyViolation), 0u);
  EXPECT_EQ(open->close_terminal("B2", "T1", ws_channel::kClosePolicyViolation), 0u);
  io.run_for(kIdle / 2);
  EXPECT_FALSE(served);
  EXPECT_EQ(open->close_terminal("B1", "T1", ws_channel::kClosePolicyViolation), 1u);
  io.run_for(kIdle * 2);
  EXPECT_TRUE(served);
  EXPECT_EQ(close_code, 1008u);
  EXPECT_EQ(registry->size(), 0u);
  // Nothing published after the end reaches it.
  db::publish_realtime_changes(*registry, {db::PublishScope::All, {}}, {"orders/list"});
  io.run_for(kIdle / 2);
  EXPECT_TRUE(received.empty());
}

// One print channel served in process for terminal T1 of B1, and a client of it.
TEST(PrintChannel, HyphenatedConnectionIdAndClosedWhenItsTerminalEnds) {
  net::io_context io;
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  auto hub = std::make_shared<printing::PrintHub>();
  auto open = std::make_shared<OpenChannels>();
  bool served = false;
  auto serve = [](tcp::acceptor* acceptor, std::shared_ptr<printing::PrintHub> hub, std::shared_ptr<OpenChannels> open,
                  bool* served) -> net::awaitable<void> {
    auto connection = co_await accept_upgrade(*acceptor);
    if (!connection) co_return;
    ChannelOwner owner{"B1", "T1"};
    co_await serve_print_channel(std::move(*connection), hub, open, owner);
    *served = true;
  };
  net::co_spawn(io, serve(&acceptor, hub, open, &served), net::detached);
  beast::websocket::stream<tcp::socket> client{io};
  client.next_layer().connect(acceptor.local_endpoint());
  bool open_done = false;
  auto handshake = [](beast::websocket::stream<tcp::socket>* client, bool* done) -> net::awaitable<void> {
    co_await client->async_handshake("127.0.0.1", "/ws", net::use_awaitable);
    *done = true;
  };
  net::co_spawn(io, handshake(&client, &open_done), net::detached);
  while (!open_done) io.run_one();
  while (!printing::is_print_terminal_connected(*hub, "T1")) io.run_one();
  std::string id;
  {
    std::lock_guard lock(hub->lock);
    id = hub->connections.at("T1").connection_id;
  }
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_EQ(id[i] == '-', dash) << id;
    if (!dash) {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;

  unsigned close_code = 0;
  auto reader = [](beast::websocket::stream<tcp::socket>* client, unsigned* code) -> net::awaitable<void> {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await client->async_read(buffer, kTuple);
      if (ec) break;
    }
    *code = client->reason().code;
  };
  net::co_spawn(io, reader(&client, &close_code), net::detached);
  EXPECT_EQ(open->close_terminal("B1", "T1", ws_channel::kClosePolicyViolation), 1u);
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_EQ(close_code, 1008u);
  EXPECT_TRUE(served);
  EXPECT_FALSE(printing::is_print_terminal_connected(*hub, "T1"));
}

// A peer that keeps pinging, so never idle, and reads nothing.
struct NonReadingPeer : RealtimeChannelPeer {
  static ws_channel::ChannelLimits limits() {
    ws_channel::ChannelLimits limits = realtime_channel_limits();
    limits.idle_timeout = std::chrono::seconds(20);
    limits.write_timeout = std::chrono::milliseconds(300);
    return limits;
  }
  NonReadingPeer() : RealtimeChannelPeer(limits(), 4096) {}
};

TEST_F(NonReadingPeer, AFrameItTakesNoneOfForTheWriteLimitEndsTheSocket) {
  bool pinging = true;
  auto pings = [](NonReadingPeer* self, bool* pinging) -> net::awaitable<void> {
    net::steady_timer pause(self->io);
    while (*pinging) {
      auto [ec] = co_await self->client.async_ping({}, kTuple);
      if (ec) break;
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
    }
  };
  net::co_spawn(io, pings(this, &pinging), net::detached);
  const db::OperationList large(64, std::string(200, 'x'));
  for (int i = 0; i < 40 && !served; ++i) {
    db::publish_realtime_changes(*registry, {db::PublishScope::All, {}}, large);
    io.run_for(std::chrono::milliseconds(50));
  }
  // Its queue is cut off meanwhile; the socket ends with its stuck write.
  for (int i = 0; i < 20 && !served; ++i) io.run_for(std::chrono::milliseconds(50));
  pinging = false;
  EXPECT_TRUE(served);
  EXPECT_EQ(registry->size(), 0u);
  EXPECT_EQ(open->size(), 0u);
  io.run_for(std::chrono::milliseconds(100));
}

// A channel with no ping within a case: what comes back is the close alone.
struct ClosingPeer : RealtimeChannelPeer {
  ClosingPeer() : RealtimeChannelPeer(ws_channel::ChannelLimits{}) {}
  void TestBody() override {}
};

// A close frame from the client, masked, sent in pieces of `piece` bytes
// (all at once with 0); the server's answer read raw: its close code, 0
// when it sent no close frame.
unsigned close_answer(RealtimeChannelPeer& peer, unsigned code, std::size_t piece) {
  const std::uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  const std::uint8_t frame[] = {0x88, 0x82, mask[0], mask[1], mask[2], mask[3],
                                static_cast<std::uint8_t>((code >> 8) ^ mask[0]),
                                static_cast<std::uint8_t>((code & 0xFF) ^ mask[1])};
  auto& socket = peer.client.next_layer();
  const std::size_t step = piece == 0 ? sizeof frame : piece;
  for (std::size_t at = 0; at < sizeof frame; at += step) {
    net::write(socket, net::buffer(frame + at, std::min(step, sizeof frame - at)));
    peer.io.run_for(std::chrono::milliseconds(20));
  }
  peer.io.run_for(std::chrono::milliseconds(100));
  std::uint8_t answer[4] = {};
  boost::system::error_code ec;
  std::size_t got = 0;
  while (got < sizeof answer && socket.available(ec) > 0) {
    got += socket.read_some(net::buffer(answer + got, sizeof answer - got), ec);
    if (ec) break;
  }
  if (got < sizeof answer || answer[0] != 0x88 || answer[1] != 2) return 0;
  return (unsigned(answer[2]) << 8) | answer[3];
}

// A peer's close code is echoed when a peer may send it; one no range lets
// a peer send fails the connection with 1002, however its bytes arrive.
TEST(RealtimeChannelClose, ACodeNoPeerMaySendFailsTheConnectionWithProtocolError) {
  const struct Case {
    unsigned code;
    std::size_t piece;
    unsigned answer;
  } cases[] = {
      {1000, 0, 1000}, {3000, 0, 3000}, {4999, 0, 4999}, {2999, 0, 1002}, {5000, 0, 1002},
      {65535, 0, 1002}, {5000, 1, 1002}, {4999, 1, 4999}, {5000, 7, 1002}, {0x1388, 3, 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " in pieces of " + std::to_string(c.piece));
    ClosingPeer peer;
    EXPECT_EQ(close_answer(peer, c.code, c.piece), c.answer);
  }
}

// Print channels of one terminal served in process, each with its client.
struct PrintPeers {
  net::io_context io;
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<printing::PrintHub> hub = std::make_shared<printing::PrintHub>();
  std::shared_ptr<OpenChannels> open;
  std::vector<std::unique_ptr<beast::websocket::stream<tcp::socket>>> clients;

  explicit PrintPeers(ChannelBounds bounds = {}) : open(std::make_shared<OpenChannels>(bounds)) {}
  // Channels still open end while what their clients use is still there.
  ~PrintPeers() {
    if (io.stopped()) io.restart();
    net::co_spawn(io, open->close_all(std::chrono::seconds(2)), net::detached);
    for (int i = 0; i < 200 && open->size() > 0; ++i) io.run_for(std::chrono::milliseconds(20));
    io.run_for(std::chrono::milliseconds(20));
  }

  std::string connection_id() {
    std::lock_guard lock(hub->lock);
    auto at = hub->connections.find("T1");
    return at == hub->connections.end() ? std::string() : at->second.connection_id;
  }

  // One more channel of T1, its client's handshake done and the hub holding it.
  beast::websocket::stream<tcp::socket>& open_one() {
    auto serve = [](PrintPeers* self) -> net::awaitable<void> {
      auto connection = co_await accept_upgrade(self->acceptor);
      if (!connection) co_return;
      ChannelOwner owner{"B1", "T1", ChannelKind::Print};
      co_await serve_print_channel(std::move(*connection), self->hub, self->open, owner);
    };
    net::co_spawn(io, serve(this), net::detached);
    const std::string before = connection_id();
    clients.push_back(std::make_unique<beast::websocket::stream<tcp::socket>>(io));
    auto& client = *clients.back();
    client.next_layer().connect(acceptor.local_endpoint());
    bool done = false;
    auto handshake = [](beast::websocket::stream<tcp::socket>* client, bool* done) -> net::awaitable<void> {
      co_await client->async_handshake("127.0.0.1", "/ws", net::use_awaitable);
      *done = true;
    };
    net::co_spawn(io, handshake(&client, &done), net::detached);
    // The jobs may all be asked and every channel ended before: the context
    // ran out of work and stopped, and runs nothing more until restarted.
    while (!done || connection_id() == before) {
      if (io.stopped()) io.restart();
      io.run_one();
    }
    return client;
  }
};

// A newer print channel of the terminal takes its tasks; the one it
// replaced closes with 4000, as a replaced realtime channel does.
TEST(PrintChannel, AReplacedChannelClosesWithReplacedAndTheNewestGetsTheTasks) {
  PrintPeers peers;
  auto& first = peers.open_one();
  auto& second = peers.open_one();
  struct Read {
    unsigned close_code = 0;
    std::vector<std::string> texts;
  } read_first, read_second;
  auto reader = [](beast::websocket::stream<tcp::socket>* client, Read* read) -> net::awaitable<void> {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await client->async_read(buffer, kTuple);
      if (ec) break;
      read->texts.push_back(beast::buffers_to_string(buffer.data()));
    }
    read->close_code = client->reason().code;
  };
  net::co_spawn(peers.io, reader(&first, &read_first), net::detached);
  net::co_spawn(peers.io, reader(&second, &read_second), net::detached);
  ASSERT_TRUE(printing::enqueue_print_task(*peers.hub, "T1", boost::json::value{{"kind", "test"}}));
  peers.io.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_first.close_code, 4000u);
  EXPECT_TRUE(read_first.texts.empty());
  ASSERT_EQ(read_second.texts.size(), 1u);
  EXPECT_NE(read_second.texts[0].find("print_task"), std::string::npos) << read_second.texts[0];
  EXPECT_EQ(read_second.close_code, 0u);
  EXPECT_EQ(peers.open->size(), 1u);
  // Ended before the loop goes: the hub lets go of its sender while the outbox can still be told.
  peers.open->close_terminal("B1", "T1", ws_channel::kClosePolicyViolation);
  peers.io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_second.close_code, 1008u);
  EXPECT_FALSE(printing::is_print_terminal_connected(*peers.hub, "T1"));
}

// Asked to close while its peer takes nothing, so never answers the close:
// from then on no task goes to it as though it could print.
TEST(PrintChannel, AChannelAskedToCloseTakesNoTaskWhileItsPeerLingers) {
  PrintPeers peers;
  peers.open_one();
  ASSERT_TRUE(printing::is_print_terminal_connected(*peers.hub, "T1"));
  peers.open->close_terminal("B1", "T1", ws_channel::kClosePolicyViolation);
  peers.io.run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(printing::is_print_terminal_connected(*peers.hub, "T1"));
  auto refused = printing::route_print_command(*peers.hub, "T0", "T1", print::PrintCommand{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::REMOTE_PRINT_TARGET_UNAVAILABLE);
}

// A till's page on a print channel: reads each print_task, records its id
// and acknowledges it; the task numbered `cut_at` (0: none) it records but
// does not acknowledge, and ends the socket instead, with a close frame or
// without.
struct FakePage {
  std::size_t cut_at = 0;
  bool close_frame = true;
  std::vector<std::string> received;
  std::vector<std::string> acked;
  unsigned close_code = 0;
  bool ended = false;
};

net::awaitable<void> run_page(beast::websocket::stream<tcp::socket>* client, FakePage* page) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await client->async_read(buffer, kTuple);
    if (ec) break;
    auto message = boost::json::parse(beast::buffers_to_string(buffer.data()));
    std::string id(message.at("task_id").as_string());
    page->received.push_back(id);
    if (page->received.size() == page->cut_at) {
      if (page->close_frame) {
        co_await client->async_close(beast::websocket::close_code::normal, kTuple);
      } else {
        boost::system::error_code ignored;
        client->next_layer().close(ignored);
      }
      break;
    }
    const std::string ack = R"({"type":"print_ack","task_id":")" + id + R"("})";
    auto [write_ec, written] = co_await client->async_write(net::buffer(ack), kTuple);
    if (write_ec) break;
    page->acked.push_back(id);
  }
  page->close_code = client->reason().code;
  page->ended = true;
}

// Jobs asked of T1 one after another, as the print actions ask them:
// routed first (refused while T1 has no channel, or a full queue, and asked
// again a moment later), queued once routed. The ids of the jobs queued, in order.
net::awaitable<void> ask_jobs(PrintPeers* peers, std::size_t jobs, std::vector<std::string>* queued,
                              std::size_t* refused) {
  net::steady_timer pause(peers->io);
  while (queued->size() < jobs) {
    auto routed = printing::route_print_command(*peers->hub, "T0", "T1", print::PrintCommand{});
    if (!routed.ok()) {
      ++*refused;
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto id = printing::enqueue_print_task(*peers->hub, "T1", boost::json::value{{"job", queued->size()}});
    if (!id) {
      ADD_FAILURE() << "a routed job was refused by the queue";
      co_return;
    }
    queued->push_back(std::move(*id));
    // Now and then a turn for the channel, as requests come apart.
    if (queued->size() % 16 == 0) co_await net::post(peers->io, net::use_awaitable);
  }
}

// A burst of jobs to one till whose page acknowledges each: the channel's
// budget counts none of the acknowledgements, so it stays open and every
// job is delivered, in order, once.
TEST(PrintChannel, ABurstOfJobsAcknowledgedOneByOneKeepsTheChannelAndDeliversEveryOne) {
  // Before the peers: their end still reaches them.
  FakePage page;
  std::vector<std::string> queued;
  std::size_t refused = 0;
  PrintPeers peers;
  auto& client = peers.open_one();
  net::co_spawn(peers.io, run_page(&client, &page), net::detached);
  constexpr std::size_t kJobs = 1000;
  net::co_spawn(peers.io, ask_jobs(&peers, kJobs, &queued, &refused), net::detached);
  for (int i = 0; i < 1200 && page.acked.size() < kJobs && !page.ended; ++i) {
    peers.io.run_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(page.ended) << "closed with " << page.close_code << " after " << page.acked.size();
  EXPECT_EQ(page.received, queued);
  EXPECT_EQ(page.acked, queued);
  EXPECT_EQ(printing::queued_print_task_count(*peers.hub, "T1"), 0u);
  EXPECT_TRUE(printing::is_print_terminal_connected(*peers.hub, "T1"));
}

// The page's channel ends half-way through a burst, the task it had taken
// unacknowledged, and the page opens another at once: every job queued
// reaches it, in order, with its own id; the one cut off goes out again
// first.
TEST(PrintChannel, AChannelCutHalfWayThroughABurstDeliversEveryJobOnTheNextOne) {
  for (const bool close_frame : {true, false}) {
    SCOPED_TRACE(close_frame ? "closed" : "dropped");
    FakePage first;
    first.cut_at = 250;
    first.close_frame = close_frame;
    FakePage second;
    std::vector<std::string> queued;
    std::size_t refused = 0;
    PrintPeers peers;
    auto& first_client = peers.open_one();
    net::co_spawn(peers.io, run_page(&first_client, &first), net::detached);
    constexpr std::size_t kJobs = 500;
    net::co_spawn(peers.io, ask_jobs(&peers, kJobs, &queued, &refused), net::detached);
    for (int i = 0; i < 600 && !first.ended; ++i) peers.io.run_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.received.size(), 250u);

    auto& second_client = peers.open_one();
    net::co_spawn(peers.io, run_page(&second_client, &second), net::detached);
    for (int i = 0; i < 1200 && first.acked.size() + second.acked.size() < kJobs && !second.ended; ++i) {
      peers.io.run_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(second.ended);
    ASSERT_EQ(queued.size(), kJobs);
    ASSERT_FALSE(second.received.empty());
    EXPECT_EQ(second.received.front(), first.received.back());
    std::vector<std::string> acked = first.acked;
    acked.insert(acked.end(), second.acked.begin(), second.acked.end());
    EXPECT_EQ(acked, queued);
    EXPECT_EQ(printing::queued_print_task_count(*peers.hub, "T1"), 0u);
  }
}

// A till's channel drops in the middle of a batch already queued, the task
// it was sent unacknowledged, and the till comes back later, however much
// later: its next channel gets the rest of the batch, oldest first, the one
// cut off first again; cut off on each of its sends, that one fails and the
// rest still go out.
TEST(PrintChannel, ATillBackAfterItsChannelDroppedMidBatchGetsTheRestOfTheBatch) {
  struct Case {
    const char* name;
    int drops;  // channels that end on the same task unacknowledged
  } cases[] = {
      {"dropped once", 1},
      {"dropped on each send of one task", printing::kPrintMostSends},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakePage> dropped(c.drops);
    dropped[0].cut_at = 10;
    for (int i = 1; i < c.drops; ++i) dropped[i].cut_at = 1;
    for (auto& page : dropped) page.close_frame = false;
    FakePage back;
    PrintPeers peers;
    auto& first_client = peers.open_one();
    // The batch's prints, committed at once.
    std::vector<std::string> queued;
    for (int i = 0; i < 40; ++i) {
      queued.push_back(*printing::enqueue_print_task(*peers.hub, "T1", boost::json::value{{"job", i}}));
    }
    for (int i = 0; i < c.drops; ++i) {
      auto& client = i == 0 ? first_client : peers.open_one();
      net::co_spawn(peers.io, run_page(&client, &dropped[i]), net::detached);
      for (int turn = 0; turn < 200 && (!dropped[i].ended || printing::is_print_terminal_connected(*peers.hub, "T1"));
           ++turn) {
        peers.io.run_for(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(dropped[i].ended);
      ASSERT_FALSE(printing::is_print_terminal_connected(*peers.hub, "T1"));
      ASSERT_FALSE(dropped[i].received.empty());
      EXPECT_EQ(dropped[i].received.back(), queued[9]);
    }
    EXPECT_EQ(printing::queued_print_task_count(*peers.hub, "T1"), 31u);

    auto& back_client = peers.open_one();
    net::co_spawn(peers.io, run_page(&back_client, &back), net::detached);
    const bool failed = c.drops >= printing::kPrintMostSends;
    const std::size_t expected = failed ? 30 : 31;
    for (int turn = 0; turn < 200 && back.acked.size() < expected && !back.ended; ++turn) {
      peers.io.run_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(back.ended);
    EXPECT_EQ(dropped[0].acked, std::vector<std::string>(queued.begin(), queued.begin() + 9));
    EXPECT_EQ(back.acked, std::vector<std::string>(queued.begin() + (failed ? 10 : 9), queued.end()));
    EXPECT_EQ(printing::queued_print_task_count(*peers.hub, "T1"), 0u);
  }
}

// Acknowledgements of tasks never sent earn nothing: past the rate they
// close the channel as any other frames do.
TEST(PrintChannel, AcknowledgementsOfTasksNeverSentPastTheRateCloseTheChannel) {
  ChannelBounds bounds;
  bounds.channel_sends = SendRate{10, 64 * 1024};
  bool ended = false;
  unsigned close_code = 0;
  PrintPeers peers(bounds);
  auto& client = peers.open_one();
  ASSERT_TRUE(printing::enqueue_print_task(*peers.hub, "T1", boost::json::value{{"job", 1}}));
  auto flood = [](beast::websocket::stream<tcp::socket>* client, bool* ended, unsigned* code) -> net::awaitable<void> {
    const std::string ack = R"({"type":"print_ack","task_id":"00000000000000000000000000000000"})";
    for (int i = 0; i < 60; ++i) {
      auto [ec, n] = co_await client->async_write(net::buffer(ack), kTuple);
      if (ec) break;
    }
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await client->async_read(buffer, kTuple);
      if (ec) break;
    }
    *code = client->reason().code;
    *ended = true;
  };
  net::co_spawn(peers.io, flood(&client, &ended, &close_code), net::detached);
  for (int i = 0; i < 400 && !ended; ++i) peers.io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ended);
  EXPECT_EQ(close_code, 1008u);
}

// A realtime channel whose frames a second are few: 10 frames and 64 KiB a
// second, bursts of four seconds.
struct FloodedPeer : RealtimeChannelPeer {
  static ChannelBounds bounds() {
    ChannelBounds b;
    b.channel_sends = SendRate{10, 64 * 1024};
    return b;
  }
  FloodedPeer() : RealtimeChannelPeer(ws_channel::ChannelLimits{}, 0, bounds()) {}
  void TestBody() override {}
};

// Texts, pings or bytes past the channel's rate close it with 1008; what
// stays within it keeps the channel.
TEST(ChannelSendRate, APeerSendingPastItsRateIsClosedWithPolicyViolation) {
  enum Kind { Texts, Pings, Pongs };
  const struct Case {
    const char* name;
    int frames;
    std::size_t size;
    Kind kind;
    unsigned close_code;
  } cases[] = {
      {"texts within the burst", 30, 16, Texts, 0},
      {"texts past the frames", 60, 16, Texts, 1008},
      {"pings past the frames", 60, 4, Pings, 1008},
      {"pongs it was not asked for past the frames", 60, 4, Pongs, 1008},
      {"texts past the bytes", 5, 60 * 1024, Texts, 1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloodedPeer peer;
    // Read once all is sent: the client's answer to a close waits for no write of its own.
    auto send = [](FloodedPeer* peer, const Case* c) -> net::awaitable<void> {
      const std::string text(c->size, 'x');
      for (int i = 0; i < c->frames; ++i) {
        if (c->kind == Pings) {
          auto [ec] = co_await peer->client.async_ping({}, kTuple);
          if (ec) break;
        } else if (c->kind == Pongs) {
          auto [ec] = co_await peer->client.async_pong({}, kTuple);
          if (ec) break;
        } else {
          auto [ec, n] = co_await peer->client.async_write(net::buffer(text), kTuple);
          if (ec) break;
        }
      }
      peer->keep_reading();
    };
    net::co_spawn(peer.io, send(&peer, &c), net::detached);
    // The socket ends once the peer's answer to the close is read, past the
    // pause its debt sets (a burst's time at most).
    const int steps = c.close_code == 0 ? 10 : 400;
    for (int i = 0; i < steps && !peer.served; ++i) peer.io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.served, c.close_code != 0);
    EXPECT_EQ(peer.close_code, c.close_code);
  }
}

// The pongs answering the channel's own pings spend nothing: a peer that
// only answers them keeps its channel at any rate.
struct PongingPeer : RealtimeChannelPeer {
  static ChannelBounds bounds() {
    ChannelBounds b;
    b.channel_sends = SendRate{1, 64 * 1024};
    return b;
  }
  // A ping after every 100 ms of silence.
  PongingPeer() : RealtimeChannelPeer(idle_limits(), 0, bounds()) {}
  void TestBody() override {}
};

TEST(ChannelSendRate, PongsAnsweringTheChannelsPingsSpendNothing) {
  PongingPeer peer;
  peer.keep_reading();
  // About thirty pings answered: past the burst of four frames and a frame a second.
  for (int i = 0; i < 60 && !peer.served; ++i) peer.io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(peer.served);
  EXPECT_EQ(peer.close_code, 0u);
  net::co_spawn(peer.io, peer.open->close_all(std::chrono::seconds(2)), net::detached);
  for (int i = 0; i < 40 && !peer.served; ++i) peer.io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer.close_code, 1001u);
}

// The frames a channel writes, after its handshake's answer, counted as
// they leave however the writes cut them: text messages by their first
// frame, pings; continuations, pongs and closes ask for no answer.
TEST(ChannelWriteLook, CountsTheTextsAndPingsWrittenInAnyPieces) {
  auto frame = [](std::uint8_t first, std::size_t size) {
    std::string head(1, static_cast<char>(first));
    if (size < 126) {
      head += static_cast<char>(size);
    } else if (size < 65536) {
      head += static_cast<char>(126);
      head += static_cast<char>(size >> 8);
      head += static_cast<char>(size & 0xFF);
    } else {
      head += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
    }
    // A payload that looks like frame heads and the answer's blank line.
    std::string payload;
    while (payload.size() < size) payload += "\x81\x05\x89\x01\r\n\r\n";
    payload.resize(size);
    return head + payload;
  };
  const std::string written = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + frame(0x81, 5) +
                              frame(0x89, 0) + frame(0x01, 300) + frame(0x80, 40) + frame(0x8A, 3) +
                              frame(0x81, 70'000) + frame(0x89, 4) + frame(0x88, 2);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, written.size()}) {
    SCOPED_TRACE(piece);
    ws_channel::WriteLook look;
    for (std::size_t at = 0; at < written.size(); at += piece) {
      const std::size_t size = std::min(piece, written.size() - at);
      // Handed in two buffers, the way a head and its payload are written.
      const std::size_t split = size / 2;
      const std::array<net::const_buffer, 2> buffers{net::buffer(written.data() + at, split),
                                                     net::buffer(written.data() + at + split, size - split)};
      look.look(buffers, size);
    }
    EXPECT_EQ(look.texts(), 3u);
    EXPECT_EQ(look.pings(), 2u);
  }
}

TEST(PrintOutbox, PastItsBoundABoxRefusesAndClosesDroppingWhatItHeld) {
  net::io_context io;
  auto box = ws_channel::make_outbox(io.get_executor());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(ws_channel::push(*box, "task " + std::to_string(i))) << i;
  EXPECT_FALSE(ws_channel::push(*box, "one more"));
  EXPECT_FALSE(ws_channel::push(*box, "and another"));
}

TEST_F(RealtimeChannelPeer, SilentPeerIsDroppedAfterTheIdleLimit) {
  io.run_for(kIdle * 4);  // the client never reads, so never answers the ping
  EXPECT_TRUE(served);
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace velmora::app

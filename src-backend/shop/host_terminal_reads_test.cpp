#include "shop/host_terminal_reads.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "database/db_test_support.hpp"

namespace velmora::db {
namespace {
namespace asio = boost::asio;

TEST(HostTerminalReads, BothEntriesOverTerminalStates) {
  testing::TempDir dir;
  testing::make_versioned_database(dir.path, 5);
  auto gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
  struct Case {
    const char* change;
    std::optional<std::string> host;  // read_host_terminal's terminal_id, none = refused
    bool state_ok;
    bool state_has_host;
  };
  const Case cases[] = {
      {"", "T1", true, true},
      {"UPDATE terminals SET api_key = NULL WHERE terminal_id = 'T1'", "T1", true, false},
      {"UPDATE terminals SET is_active = 0 WHERE terminal_id = 'T1'", std::nullopt, true, false},
      {"UPDATE terminals SET is_host = 1, is_active = 1", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    {
      auto w = open_writer_connection(dir.path);
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(w->connection.exec("UPDATE terminals SET api_key = 'key-' || terminal_id, is_active = 1, "
                                     "is_host = (terminal_id = 'T1');").ok());
      ASSERT_TRUE(w->connection.exec(c.change).ok());
    }
    std::optional<Result<TerminalContext>> host;
    std::optional<Result<HostRuntimeState>> state;
    asio::io_context io;
    auto run = [&, g = gates]() -> asio::awaitable<void> {
      host = co_await read_host_terminal(g);
      state = co_await read_host_runtime_state(g);
    };
    asio::co_spawn(io, run, asio::detached);
    io.run();
    ASSERT_EQ(host->ok(), c.host.has_value()) << c.change;
    if (c.host) {
      EXPECT_EQ((*host)->terminal_id, *c.host);
      EXPECT_EQ((*host)->location_name, "Centro");
    } else {
      EXPECT_EQ(host->error().code, errc::RUNTIME_STATE_INVALID);
      EXPECT_EQ(host->error().detail, std::string(HOST_TERMINAL_TEXT));
    }
    ASSERT_EQ(state->ok(), c.state_ok) << c.change;
    if (c.state_ok) {
      EXPECT_EQ((*state)->host_terminal.has_value(), c.state_has_host) << c.change;
      EXPECT_EQ((*state)->terminals.size(), 2u);
    }
    EXPECT_EQ(gates.read_pool->size(), 1u);  // refusals keep the connection
  }
  EXPECT_TRUE(close_database_access_and_wait(gates).ok());
}

}  // namespace
}  // namespace velmora::db

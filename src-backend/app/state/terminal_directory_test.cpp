#include "app/state/terminal_directory.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <vector>

namespace velmora::app {
namespace {

namespace net = boost::asio;
using Verdict = TerminalDirectory::Verdict;
using Digests = TerminalDirectory::Digests;

Digests digests(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Digests out;
  for (const auto& [id, key] : pairs) out.push_back({id, db::api_key_digest(key)});
  return out;
}

TEST(TerminalDirectory, TellsAnIdAndKeyFromMemoryOnlyWhileTheMarkStands) {
  TerminalDirectory directory;
  const auto mark = db::revocation_mark();
  EXPECT_EQ(directory.lookup("T1", "KEY1", mark), Verdict::Unknown) << "not read yet";
  // One id in two tenants, with keys of their own.
  directory.install(digests({{"T1", "KEY1"}, {"T2", "KEY2"}, {"T1", "OTHER"}}), mark);
  struct Case {
    const char* terminal_id;
    const char* api_key;
    Verdict verdict;
  } cases[] = {
      {"T1", "KEY1", Verdict::Terminal},  {"T1", "OTHER", Verdict::Terminal}, {"T2", "KEY2", Verdict::Terminal},
      {"T1", "KEY2", Verdict::Stranger},  {"T3", "KEY1", Verdict::Stranger},  {"T1", "key1", Verdict::Stranger},
      {"T1", "KEY1 ", Verdict::Stranger}, {"", "", Verdict::Stranger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.terminal_id) + "/" + c.api_key);
    EXPECT_EQ(directory.lookup(c.terminal_id, c.api_key, mark), c.verdict);
  }
  // A revocation under way, or one that began since the read: nothing from memory.
  db::begin_revocation();
  EXPECT_EQ(directory.lookup("T3", "KEY1", db::revocation_mark()), Verdict::Unknown);
  db::end_revocation();
  EXPECT_EQ(directory.lookup("T3", "KEY1", db::revocation_mark()), Verdict::Unknown);
  // Read while one was under way: never trusted.
  db::begin_revocation();
  directory.install(digests({{"T1", "KEY1"}}), db::revocation_mark());
  db::end_revocation();
  EXPECT_EQ(directory.lookup("T3", "KEY1", db::revocation_mark()), Verdict::Unknown);
}

// A reader that answers `served` after a pause, counting its calls.
struct SlowReader {
  net::io_context& io;
  Digests served;
  bool fails = false;
  int calls = 0;

  TerminalDirectory::Reader reader() {
    return [this]() -> net::awaitable<Result<Digests>> {
      ++calls;
      net::steady_timer pause(io, std::chrono::milliseconds(20));
      co_await pause.async_wait(net::use_awaitable);
      if (fails) co_return db_unavailable("read failed");
      co_return served;
    };
  }
};

std::vector<Verdict> find_all(net::io_context& io, TerminalDirectory& directory, SlowReader& reader,
                              const std::vector<std::pair<const char*, const char*>>& asks) {
  std::vector<Verdict> verdicts(asks.size(), Verdict::Unknown);
  for (std::size_t i = 0; i < asks.size(); ++i) {
    net::co_spawn(io, [&, i]() -> net::awaitable<void> {
      TerminalDirectory::Reader read = reader.reader();
      verdicts[i] = co_await directory.find(asks[i].first, asks[i].second, read);
    }, net::detached);
  }
  io.restart();
  io.run();
  return verdicts;
}

TEST(TerminalDirectory, OpensAskingTogetherShareOneReadAndAMovedMarkReadsAgain) {
  net::io_context io;
  TerminalDirectory directory;
  SlowReader reader{io, digests({{"T1", "KEY1"}})};
  // Many strangers and the till at once: one read answers them all.
  std::vector<std::pair<const char*, const char*>> asks(50, {"made-up", "MADEUP"});
  asks.push_back({"T1", "KEY1"});
  auto verdicts = find_all(io, directory, reader, asks);
  EXPECT_EQ(reader.calls, 1);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Verdict::Stranger), 50);
  EXPECT_EQ(verdicts.back(), Verdict::Terminal);
  // From memory while the mark stands.
  find_all(io, directory, reader, {{"other", "KEY"}, {"T1", "KEY1"}});
  EXPECT_EQ(reader.calls, 1);
  // The key is revoked: its change moves the mark, and the next open reads again.
  reader.served = digests({{"T1", "NEWKEY"}});
  db::begin_revocation();
  db::end_revocation();
  verdicts = find_all(io, directory, reader, {{"T1", "KEY1"}, {"T1", "NEWKEY"}});
  EXPECT_EQ(reader.calls, 2);
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Stranger, Verdict::Terminal}));
  EXPECT_EQ(directory.reads(), 2u);
}

TEST(TerminalDirectory, AReadThatFailsOrMeetsARevocationTellsNothing) {
  net::io_context io;
  TerminalDirectory directory;
  SlowReader reader{io, digests({{"T1", "KEY1"}})};
  reader.fails = true;
  EXPECT_EQ(find_all(io, directory, reader, {{"X", "Y"}, {"T1", "KEY1"}}),
            (std::vector<Verdict>{Verdict::Unknown, Verdict::Unknown}));
  // A revocation begins during the read: what it read is not trusted.
  reader.fails = false;
  std::vector<Verdict> verdicts;
  net::co_spawn(io, [&]() -> net::awaitable<void> {
    net::steady_timer pause(io, std::chrono::milliseconds(5));
    co_await pause.async_wait(net::use_awaitable);
    db::begin_revocation();
    db::end_revocation();
  }, net::detached);
  verdicts = find_all(io, directory, reader, {{"X", "Y"}});
  EXPECT_EQ(verdicts, std::vector<Verdict>{Verdict::Unknown});
  // Read again once the mark is still: trusted.
  EXPECT_EQ(find_all(io, directory, reader, {{"X", "Y"}}), std::vector<Verdict>{Verdict::Stranger});
}

// What the last read found tells a terminal's id and key apart whatever
// began since, where the verdict no longer does; a later read's keys replace it.
TEST(TerminalDirectory, WhatTheLastReadFoundHoldsForTheTerminalsAcrossARevocation) {
  TerminalDirectory directory;
  EXPECT_FALSE(directory.read_as_terminal("T1", "KEY1")) << "not read yet";
  directory.install(digests({{"T1", "KEY1"}}), db::revocation_mark());
  db::begin_revocation();
  db::end_revocation();
  EXPECT_EQ(directory.lookup("T1", "KEY1", db::revocation_mark()), Verdict::Unknown);
  struct Case {
    const char* terminal_id;
    const char* api_key;
    bool read;
  } cases[] = {{"T1", "KEY1", true}, {"T1", "KEY2", false}, {"T2", "KEY1", false}, {"made-up", "MADEUP", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.terminal_id) + "/" + c.api_key);
    EXPECT_EQ(directory.read_as_terminal(c.terminal_id, c.api_key), c.read);
  }
  directory.install(digests({{"T1", "NEWKEY"}}), db::revocation_mark());
  EXPECT_FALSE(directory.read_as_terminal("T1", "KEY1"));
  EXPECT_TRUE(directory.read_as_terminal("T1", "NEWKEY"));
}

}  // namespace
}  // namespace velmora::app

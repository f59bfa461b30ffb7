#include "database/realtime_registry.hpp"

#include "database/realtime_registry_receive.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/change_hooks.hpp"

namespace velmora::db {
namespace {

struct Terminals : ::testing::Test {
  RealtimeRegistry registry;
  TerminalContext a{"B1", "laundry", "Main", "A"};
  TerminalContext b{"B1", "laundry", "Annex", "B"};
  TerminalContext c{"B2", "laundry", "Main", "C"};
  std::map<std::string, std::shared_ptr<RealtimeQueue>> q;
  Terminals() {
    for (auto* t : {&a, &b, &c}) {
      q[t->terminal_id] = std::make_shared<RealtimeQueue>();
      registry.register_subscriber(t->terminal_id, RealtimeSubscriber(*t, q[t->terminal_id]));
    }
  }
  std::string received() {
    std::string out;
    for (auto& [id, queue] : q) {
      while (auto list = queue->try_receive()) out += id;
    }
    return out;
  }
};

TEST_F(Terminals, ScopesChooseReceivers) {
  struct Case {
    PublishScope scope;
    OperationList list;
    std::string want;
  };
  const Case cases[] = {
      {PublishScope::StoreExceptOrigin, {"x"}, "B"},
      {PublishScope::Store, {"x"}, "AB"},
      {PublishScope::All, {"x"}, "ABC"},
      {PublishScope::All, {}, ""},
  };
  for (const auto& cs : cases) {
    registry.publish(PublishOrigin{cs.scope, a}, cs.list);
    EXPECT_EQ(received(), cs.want) << static_cast<int>(cs.scope);
  }
}

TEST_F(Terminals, GoneReceiverIsDroppedOnlyWhenTargeted) {
  q["B"]->close_receiver();
  registry.publish(PublishOrigin{PublishScope::StoreExceptOrigin, c}, {"x"});
  EXPECT_EQ(registry.size(), 3u);
  registry.publish(PublishOrigin{PublishScope::StoreExceptOrigin, a}, {"x"});
  EXPECT_EQ(registry.size(), 2u);
}

TEST_F(Terminals, RegisteringAgainReplacesAndEndsTheOldQueue) {
  auto fresh = std::make_shared<RealtimeQueue>();
  registry.register_subscriber("A", RealtimeSubscriber(a, fresh));
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_FALSE(q["A"]->send({"x"}));
  registry.publish(PublishOrigin{PublishScope::All, a}, {"y"});
  EXPECT_EQ(fresh->try_receive(), OperationList{"y"});
  registry.remove_subscriber("nobody");
  registry.remove_subscriber("A");
  EXPECT_EQ(registry.size(), 2u);
}

TEST(RealtimeQueue, SlowReaderGetsMergedListsThenIsCutOff) {
  RealtimeQueue queue;
  for (std::size_t i = 0; i < RealtimeQueue::max_pending_lists; ++i) ASSERT_TRUE(queue.send({"a"}));
  ASSERT_TRUE(queue.send({"c", "b"}));
  ASSERT_TRUE(queue.send({"a"}));
  EXPECT_EQ(queue.pending(), RealtimeQueue::max_pending_lists);
  for (std::size_t i = 0; i + 1 < RealtimeQueue::max_pending_lists; ++i) EXPECT_EQ(queue.try_receive(), OperationList{"a"});
  EXPECT_EQ(queue.try_receive(), (OperationList{"a", "b", "c"}));  // union, ordered
  // A reader that never reads again is cut off after bounded merging.
  bool accepted = true;
  std::size_t sends = 0;
  while (accepted && sends < 10 * RealtimeQueue::max_merges_behind) {
    accepted = queue.send({"x" + std::to_string(sends % 3)});
    ++sends;
  }
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(queue.cut_off());
  EXPECT_EQ(sends, RealtimeQueue::max_pending_lists + RealtimeQueue::max_merges_behind + 1);
  // What was pending still reaches the reader, then nothing more.
  EXPECT_EQ(queue.pending(), RealtimeQueue::max_pending_lists);
  std::size_t drained = 0;
  while (queue.try_receive()) ++drained;
  EXPECT_EQ(drained, RealtimeQueue::max_pending_lists);
  EXPECT_FALSE(queue.send({"y"}));
}

TEST(RealtimeQueue, WaitingReceiverGetsListsThenTheEnd) {
  namespace asio = boost::asio;
  asio::io_context io;
  auto queue = std::make_shared<RealtimeQueue>();
  std::vector<std::optional<OperationList>> got;
  auto receiver = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) got.push_back(co_await queue->async_receive(asio::use_awaitable));
  };
  auto sender = [&]() -> asio::awaitable<void> {
    co_await asio::post(io, asio::use_awaitable);
    EXPECT_TRUE(queue->send({"a"}));
    co_await asio::post(io, asio::use_awaitable);
    EXPECT_TRUE(queue->send({"b"}));
    queue->close_sender();
  };
  asio::co_spawn(io, receiver, asio::detached);
  asio::co_spawn(io, sender, asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], OperationList{"a"});
  EXPECT_EQ(got[1], OperationList{"b"});
  EXPECT_EQ(got[2], std::nullopt);
}

TEST(Invalidation, LearnsFromReadsAndMarksOverlappingReadsStale) {
  InvalidationRegistry registry;
  EXPECT_TRUE(build_change_events(registry, {"clients"}, false).empty());
  auto snapshot = snapshot_table_versions(registry);
  EXPECT_FALSE(record_read_tables(registry, "clients/list", snapshot, {"clients"}));
  EXPECT_FALSE(record_read_tables(registry, "orders/list", snapshot, {"orders", "clients"}));
  EXPECT_FALSE(record_read_tables(registry, "items/list", snapshot, {"items"}));
  EXPECT_EQ(build_change_events(registry, {"clients", "orders"}, false),
            (OperationList{"clients/list", "orders/list"}));
  EXPECT_EQ(registry.table_versions.at("clients"), 2u);
  EXPECT_EQ(registry.table_versions.at("orders"), 1u);
  // A table first changed during the read makes it stale.
  EXPECT_TRUE(record_read_tables(registry, "orders/list", snapshot, {"orders"}));
  EXPECT_FALSE(record_read_tables(registry, "items/list", snapshot, {"items"}));
  EXPECT_EQ(build_change_events(registry, {}, true), (OperationList{"clients/list", "items/list", "orders/list"}));
}

TEST(Invalidation, GenerationSnapshotsJudgeStalenessAsVersionCopies) {
  InvalidationRegistry registry;
  build_change_events(registry, {"clients"}, false);
  auto versions = snapshot_table_versions(registry);
  auto generation = snapshot_generation(registry);
  build_change_events(registry, {}, false);  // an empty batch changes nothing
  EXPECT_EQ(snapshot_generation(registry), generation);
  build_change_events(registry, {"clients", "orders"}, false);
  const std::vector<std::pair<TableSet, bool>> cases = {
      {{"clients"}, true}, {{"orders"}, true}, {{"items"}, false}, {{"items", "orders"}, true}, {{}, false}};
  for (const auto& [touched, stale] : cases) {
    EXPECT_EQ(record_read_tables(registry, "x/list", versions, touched), stale);
    EXPECT_EQ(record_read_tables_since(registry, "x/list", generation, touched), stale);
  }
  EXPECT_FALSE(record_read_tables_since(registry, "x/list", snapshot_generation(registry), {"clients", "orders"}));
  EXPECT_EQ(registry.operation_tables.at("x/list"), (TableSet{"clients", "items", "orders"}));
}

}  // namespace
}  // namespace velmora::db

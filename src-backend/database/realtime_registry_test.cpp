/*
 * Checks who receives a published list, how a queue treats a reader that is slow, waiting or gone,
 * and which operations a table change makes stale. The Terminals fixture has a registry without an
 * executor, whose lists are in the queues once publish returns; OnALane gives the registry an
 * io_context, so nothing arrives until the test runs it. The invalidation tests take a snapshot,
 * record reads that teach the registry an operation's tables, then change tables and look at the
 * operations named.
 */
#include "database/realtime_registry.hpp"

#include "database/realtime_registry_receive.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "base/log.hpp"
#include "database/change_hooks.hpp"

namespace velmora::db {
namespace {

// A and B share their first two fields, while C shares only the second and "Main" with A. Store
// reaching just A and B shows that "Main" does not make a store.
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
  // Empties each queue and adds its id once per list, so the text is in id order and a list
  // delivered twice would show as "AA".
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
  // A is the origin in each case. The last one shows that an empty list reaches nobody, even with
  // scope All.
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
  // C is alone in its store, so nobody is targeted and B's closed queue goes unnoticed; the next
  // publication, from A, tries B and drops it.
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
  // The queue is full, so this list and the next are merged into the last one pending instead of
  // taking a new place: {a}, {c, b} and {a} become {a, b, c}.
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
  // The lists that fill the queue, then the merges allowed, then the one refused. The two merges
  // made earlier do not count, since the queue was read empty in between.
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
  std::vector<SharedList> got;
  auto receiver = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) got.push_back(co_await queue->async_receive(asio::use_awaitable));
  };
  auto sender = [&]() -> asio::awaitable<void> {
    // Each post gives the receiver a turn, so that it is waiting again before the next list is
    // sent.
    co_await asio::post(io, asio::use_awaitable);
    EXPECT_TRUE(queue->send({"a"}));
    co_await asio::post(io, asio::use_awaitable);
    EXPECT_TRUE(queue->send({"b"}));
    // Closing straight after a send must not lose "b": the receiver gets it first and the null
    // that tells the end after it.
    queue->close_sender();
  };
  asio::co_spawn(io, receiver, asio::detached);
  asio::co_spawn(io, sender, asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0]->operations(), OperationList{"a"});
  EXPECT_EQ(got[1]->operations(), OperationList{"b"});
  EXPECT_EQ(got[2], nullptr);
}

std::vector<OperationList> drain(RealtimeQueue& queue) {
  std::vector<OperationList> lists;
  while (auto list = queue.try_receive()) lists.push_back(std::move(*list));
  return lists;
}

// A registry whose publications reach the queues on a lane of their own.
struct OnALane : ::testing::Test {
  // Declared before the registry, which takes its executor. Deliveries wait here as work until a
  // test calls run.
  boost::asio::io_context lane;
  RealtimeRegistry registry{lane.get_executor()};
  TerminalContext a{"B1", "laundry", "Main", "A"};
  TerminalContext b{"B1", "laundry", "Annex", "B"};
  TerminalContext c{"B1", "laundry", "Main", "C"};
  std::map<std::string, std::shared_ptr<RealtimeQueue>> q;
  void subscribe(const TerminalContext& t) {
    q[t.terminal_id] = std::make_shared<RealtimeQueue>();
    registry.register_subscriber(t.terminal_id, RealtimeSubscriber(t, q[t.terminal_id]));
  }
};

TEST_F(OnALane, ListsArriveInOrderAtTheSubscribersOfTheirPublication) {
  subscribe(a);
  subscribe(b);
  registry.publish(PublishOrigin{PublishScope::StoreExceptOrigin, a}, {"x"});
  registry.publish(PublishOrigin{PublishScope::All, a}, {"y", "w"});
  // One subscribed after a publication hears only the later ones.
  subscribe(c);
  registry.publish(PublishOrigin{PublishScope::Store, a}, {"z"});
  // The publishing thread only chose the receivers.
  for (auto& [id, queue] : q) EXPECT_EQ(queue->pending(), 0u) << id;
  lane.run();
  // A lacks x as its origin; C lacks the first two lists though they were delivered after it
  // subscribed, since the receivers are fixed when publish is called.
  EXPECT_EQ(drain(*q["A"]), (std::vector<OperationList>{{"y", "w"}, {"z"}}));
  EXPECT_EQ(drain(*q["B"]), (std::vector<OperationList>{{"x"}, {"y", "w"}, {"z"}}));
  EXPECT_EQ(drain(*q["C"]), (std::vector<OperationList>{{"z"}}));
}

std::size_t g_texts_made = 0;
std::string joined(const OperationList& list) {
  ++g_texts_made;
  std::string text;
  for (const auto& name : list) text += name + ";";
  return text;
}

TEST_F(OnALane, WaitingReceiversShareOnePublicationAndItsText) {
  subscribe(a);
  subscribe(b);
  std::vector<SharedList> got;
  auto receiver = [](std::shared_ptr<RealtimeQueue> queue,
                     std::vector<SharedList>* into) -> boost::asio::awaitable<void> {
    into->push_back(co_await queue->async_receive(boost::asio::use_awaitable));
  };
  boost::asio::co_spawn(lane, receiver(q["A"], &got), boost::asio::detached);
  boost::asio::co_spawn(lane, receiver(q["B"], &got), boost::asio::detached);
  // Runs both coroutines up to their wait, so the publication meets waiting receivers.
  lane.poll();
  registry.publish(PublishOrigin{PublishScope::All, a}, {"p", "q"});
  lane.run();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0].get(), got[1].get());
  // Zeroed so that the count covers the two calls below: the first makes the text, the second gets
  // it from the shared publication.
  g_texts_made = 0;
  EXPECT_EQ(got[0]->text(joined), "p;q;");
  EXPECT_EQ(got[1]->text(joined), "p;q;");
  EXPECT_EQ(g_texts_made, 1u);
}

TEST_F(OnALane, ReceiversGoneOrCutOffLeaveOnTheLaneAndACutOffIsLogged) {
  std::mutex lock;
  std::string logged;
  logging::set_line_sink_for_tests([&](std::string_view line) {
    std::lock_guard guard(lock);
    logged.append(line).push_back('\n');
  });
  subscribe(a);  // never reads
  subscribe(b);
  subscribe(c);  // the writer, hears none of it
  q["B"]->close_receiver();
  const std::size_t to_cut_off = RealtimeQueue::max_pending_lists + RealtimeQueue::max_merges_behind + 1;
  for (std::size_t i = 0; i < to_cut_off; ++i) {
    registry.publish(PublishOrigin{PublishScope::StoreExceptOrigin, c}, {"x" + std::to_string(i % 3)});
    if (i == 0) {
      EXPECT_EQ(registry.size(), 3u);  // until the lane delivers
      lane.run();
      // run stops the context once it is out of work; without restart the later run would return
      // at once and deliver nothing.
      lane.restart();
      EXPECT_EQ(registry.size(), 2u);
    }
  }
  lane.run();
  // The sink refers to lock and logged, so it must be gone before they are.
  logging::set_line_sink_for_tests(nullptr);
  // Only C is left: B went with the first delivery, A with the last.
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(q["A"]->cut_off());
  EXPECT_EQ(q["A"]->pending(), RealtimeQueue::max_pending_lists);
  EXPECT_EQ(q["C"]->pending(), 0u);
  auto at = logged.find("realtime subscriber dropped");
  ASSERT_NE(at, std::string::npos) << logged;
  // One such line in all: B, whose receiver had closed, left without one.
  EXPECT_EQ(logged.find("realtime subscriber dropped", at + 1), std::string::npos) << logged;
  auto line = logged.substr(at, logged.find('\n', at) - at);
  EXPECT_NE(line.find("terminal_id=A"), std::string::npos) << line;
}

TEST(Invalidation, LearnsFromReadsAndMarksOverlappingReadsStale) {
  InvalidationRegistry registry;
  // No operation is known yet, so none is named, but the version of clients still goes to 1.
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
  // With the flag set, an empty table set names all three learned operations, in order.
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
  // Both snapshots precede the change of clients and orders. One changed table is enough to make a
  // read stale, as in {items, orders}, and a read of no tables is not stale.
  const std::vector<std::pair<TableSet, bool>> cases = {
      {{"clients"}, true}, {{"orders"}, true}, {{"items"}, false}, {{"items", "orders"}, true}, {{}, false}};
  for (const auto& [touched, stale] : cases) {
    EXPECT_EQ(record_read_tables(registry, "x/list", versions, touched), stale);
    EXPECT_EQ(record_read_tables_since(registry, "x/list", generation, touched), stale);
  }
  EXPECT_FALSE(record_read_tables_since(registry, "x/list", snapshot_generation(registry), {"clients", "orders"}));
  // Tables add up over an operation's reads: items stays though the last read touched only clients
  // and orders.
  EXPECT_EQ(registry.operation_tables.at("x/list"), (TableSet{"clients", "items", "orders"}));
}

}  // namespace
}  // namespace velmora::db

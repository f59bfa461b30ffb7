/*
 * Drives the shop-context frame against an in-memory shop and watches which stale keys reach the
 * client-names rebuild. The fixture's recorder collects those keys and gives a chosen answer, so
 * one helper can play a successful work, a failing work and a failing rebuild.
 */
#include "shop/shop_context.hpp"

#include <gtest/gtest.h>

#include "shop/shop_test_support.hpp"

namespace velmora {
namespace {

// Position of the client-names derivation in the shop's registry.
constexpr std::size_t kClientNames = 1;

struct ShopContextTest : ::testing::Test {
  velmora::testing::ShopDb shop;
  const TerminalContext tenant{"B12345678", "laundry", "Centro", "term-1"};
  std::vector<crud::SqlRow> rebuilt;

  // The slots outlive the fixture and the recorder captures this, so leaving it installed would
  // hand later tests a dangling pointer.
  void TearDown() override { register_derived_rebuild(DerivedRebuild::ClientNames, {}); }

  void record_rebuilds(Result<void> answer = {}) {
    register_derived_rebuild(DerivedRebuild::ClientNames,
                             [this, answer](crud::CrudContext&, const std::vector<crud::SqlRow>& keys) {
                               rebuilt.insert(rebuilt.end(), keys.begin(), keys.end());
                               return answer;
                             });
  }
  // Work that leaves one client's names stale, as a write of the client does.
  Result<int> touch_client(std::int64_t client_id, Result<int> answer = 1) {
    return run_in_shop_context(shop.conn, tenant, [&](crud::CrudContext& ctx) -> Result<int> {
      EXPECT_EQ(ctx.scope, tenant);
      // Marking the key by hand stands in for a real write: client 7 should arrive at the rebuild
      // as the one-column row {7}.
      ctx.derived.stale.at(kClientNames).insert(crud::SqlRow{crud::SqlValue{client_id}});
      return answer;
    });
  }
};

TEST_F(ShopContextTest, TheFrameFlushesThroughTheRegisteredRebuild) {
  record_rebuilds();
  ASSERT_TRUE(touch_client(7).ok());
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0], crud::SqlRow{crud::SqlValue{std::int64_t{7}}});

  // A failed work is not flushed; a failed rebuild fails the frame.
  rebuilt.clear();
  // The frame returns before its flush, so key 8 never reaches the recorder.
  EXPECT_FALSE(touch_client(8, new_app_error(errc::CONFLICT, "no")).ok());
  EXPECT_TRUE(rebuilt.empty());
  record_rebuilds(new_app_error(errc::CONFLICT, "rebuild refused"));
  auto refused = touch_client(9);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "rebuild refused");
}

TEST_F(ShopContextTest, AnEmptySlotRebuildsNothing) {
  ASSERT_TRUE(touch_client(7).ok());
  EXPECT_TRUE(rebuilt.empty());
  auto registry = shop_derived_registry();
  ASSERT_TRUE(registry.ok());
  // Both bindings exist although no rebuild is installed, because the registry binds the
  // forwarders and not the slots' contents.
  EXPECT_EQ((*registry)->bindings.size(), 2u);
}

}  // namespace
}  // namespace velmora

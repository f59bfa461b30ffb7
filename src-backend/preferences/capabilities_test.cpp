/*
 * Tests the capability gate, the read and update operations and the JSON form of their records.
 * Settings are put straight into a test shop database or sent through the update, and the results
 * are compared with the stored text as well as the answers.
 */
#include "preferences/capabilities.hpp"

#include <gtest/gtest.h>

#include "shop/settings_kv.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::preferences {
namespace {

using velmora::testing::ShopDb;

// Starts with "orders" and not "catalog", so a test can tell that the given order is kept. It
// leaves out home_delivery, which the laundry defaults enable.
const std::vector<std::string> kLockedReordered{"orders",   "catalog", "clients",        "settings",
                                                "workers",  "report",  "administration", "printing"};

// shop must stay declared before ctx, because members are initialised in that order and ctx is
// made from shop.
struct CapabilitiesTest : ::testing::Test {
  ShopDb shop;
  crud::CrudContext ctx = shop.context();

  // Writes the text directly, without the checks that an update makes.
  void store(std::string_view text) { ASSERT_TRUE(save_global_setting(ctx, kEnabledCapabilitiesKey, text).ok()); }
};

TEST_F(CapabilitiesTest, GateFollowsTheStoredList) {
  store(*default_enabled_capabilities("laundry"));
  EXPECT_TRUE(require_capability(ctx, "home_delivery").ok());
  EXPECT_TRUE(require_capability(ctx, "cash_management").ok());

  // The second list is stored and read on the same thread, so the gate must drop the keys it
  // remembered for the first text.
  store(capability_keys_json(kLockedReordered));
  auto off = require_capability(ctx, "home_delivery");
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().code.code, "CAPABILITY_DISABLED");
  EXPECT_EQ(off.error().message, "capability is disabled: home_delivery");
  EXPECT_TRUE(require_capability(ctx, "orders").ok());
  // Keys are compared with their case.
  EXPECT_FALSE(require_capability(ctx, "Orders").ok());
}

TEST_F(CapabilitiesTest, BrokenStoredValueIsRuntimeStateInvalid) {
  // The second text lists acceptable keys; the space after its first comma is what makes it not
  // canonical. The empty list is well formed but lacks the locked keys.
  struct Case {
    std::optional<std::string> stored;
    std::string detail;
  } cases[] = {
      {std::nullopt, "enabled_capabilities is required"},
      {R"(["catalog", "clients","orders","administration","printing","report","settings","workers"])",
       "enabled_capabilities is not canonical"},
      {"[]", "locked capability must stay enabled: catalog"},
  };
  for (const auto& c : cases) {
    // A new database for each case, so that the first one really has no stored value.
    ShopDb fresh;
    auto fctx = fresh.context();
    if (c.stored) {
      ASSERT_TRUE(save_global_setting(fctx, kEnabledCapabilitiesKey, *c.stored).ok());
    }
    auto read = read_enabled_capabilities(fctx);
    ASSERT_FALSE(read.ok());
    auto gate = require_capability(fctx, "orders");
    ASSERT_FALSE(gate.ok());
    // The gate passes on the read's error unchanged: a general message, with the rule's own text
    // in the detail. It does not report a broken setting as a disabled capability.
    for (const AppError& error : {read.error(), gate.error()}) {
      EXPECT_EQ(error.code.code, "RUNTIME_STATE_INVALID");
      EXPECT_EQ(error.message, "应用状态不可用，请重试");
      EXPECT_EQ(error.detail, c.detail);
    }
  }
}

TEST_F(CapabilitiesTest, UpdateStoresTheCanonicalListInItsOrder) {
  store(*default_enabled_capabilities("laundry"));
  auto updated = update_enabled_capabilities(ctx, {kLockedReordered});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->enabled_capabilities, kLockedReordered);
  EXPECT_EQ(shop.one("SELECT value FROM global_settings WHERE key='enabled_capabilities'"),
            R"(["orders","catalog","clients","settings","workers","report","administration","printing"])");
  auto read = capabilities_read(ctx, {});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->enabled_capabilities, kLockedReordered);

  auto trimmed = kLockedReordered;
  // Blanks around a key are removed before it is saved and answered.
  trimmed[1] = " catalog ";
  auto again = update_enabled_capabilities(ctx, {trimmed});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->enabled_capabilities[1], "catalog");
}

TEST_F(CapabilitiesTest, UpdateRefusalsLeaveTheStoredValue) {
  const std::string before = *default_enabled_capabilities("laundry");
  store(before);
  // The last three lists also lack locked keys, yet the duplicate, unknown or empty key is
  // reported, so those checks come before the locked one. The unknown key is named without its
  // blanks.
  struct Case {
    std::vector<std::string> keys;
    std::string message;
  } cases[] = {
      {{}, "locked capability must stay enabled: catalog"},
      {{"catalog", "clients", "orders", "administration", "printing", "report", "workers"},
       "locked capability must stay enabled: settings"},
      {{"catalog", "catalog"}, "enabled_capabilities contains duplicate capability key: catalog"},
      {{"catalog", " photos "}, "unknown capability: photos"},
      {{"catalog", " "}, "enabled_capabilities must not contain empty capability keys"},
  };
  for (const auto& c : cases) {
    auto refused = update_enabled_capabilities(ctx, {c.keys});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code.code, "INVALID_INPUT");
    EXPECT_EQ(refused.error().message, c.message);
    // For a refused update the rule's text is the message itself, so there is no detail.
    EXPECT_FALSE(refused.error().detail.has_value());
  }
  EXPECT_EQ(shop.one("SELECT value FROM global_settings WHERE key='enabled_capabilities'"), before);
}

TEST(CapabilityRecords, DecodeAndEncodeWithTheirWireNames) {
  auto input = json::decode_text<SettingsCapabilitiesUpdateInput>(R"({"enabled_capabilities":["catalog"]})");
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(input->enabled_capabilities, std::vector<std::string>{"catalog"});
  // A missing field is refused, and so is an unknown one, even for the input that has no fields.
  EXPECT_FALSE(json::decode_text<SettingsCapabilitiesUpdateInput>("{}").ok());
  EXPECT_FALSE(json::decode_text<SettingsEmptyInput>(R"({"x":1})").ok());
  EXPECT_TRUE(json::decode_text<SettingsEmptyInput>("{}").ok());
  json::TsCollector ts;
  EXPECT_EQ(json::ts_type<SettingsEmptyInput>(ts), "SettingsEmptyInput");
  EXPECT_EQ(ts.declarations().at("SettingsEmptyInput"), "type SettingsEmptyInput = Record<symbol, never>;");
}

}  // namespace
}  // namespace velmora::preferences

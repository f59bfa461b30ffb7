/*
 * Tests the capability rules mostly against the built-in document, and against small inline
 * documents where that one cannot show a case. Tables pair an input with either its canonical text
 * or the exact failure message, so wording and the order of checks are both fixed here. A change
 * to the built-in document has to be matched by the sizes, positions and lists expected below.
 */
#include "preferences/capability_rules.hpp"

#include <gtest/gtest.h>

namespace velmora::preferences {
namespace {

const std::vector<std::string> kLocked{"catalog", "clients", "orders", "administration",
                                       "printing", "report", "settings", "workers"};

TEST(CapabilityConfigurationDocument, ReadsTheBuiltInCapabilitiesInOrder) {
  // Counts the bytes after the leading line break is removed, so even a change of indentation in
  // the document fails here.
  EXPECT_EQ(builtin_capability_configuration_text().size(), 2072u);
  auto config = capability_configuration();
  ASSERT_TRUE(config.ok()) << config.error();
  std::vector<std::string> keys;
  for (const auto& def : (*config)->capabilities) keys.push_back(def.capability_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"catalog", "clients", "product_management", "orders", "administration",
                                            "printing", "report", "settings", "workers", "ticket_status",
                                            "garment_photos", "cash_management", "home_delivery"}));
  // Positions count from zero: 11 is cash_management and 3 is orders.
  EXPECT_EQ((*config)->capabilities[11].required_capabilities, (std::vector<std::string>{"orders", "printing"}));
  EXPECT_FALSE((*config)->capabilities[11].is_locked);
  EXPECT_TRUE((*config)->capabilities[3].is_locked);
}

// The four texts hold, in turn, an extra top-level member, is_locked given twice, a definition
// without required_capabilities, and a stray x after the document.
TEST(CapabilityConfigurationDocument, StrictReaderRefusesUnknownRepeatedAndMissingMembers) {
  const char* cases[] = {
      R"({"capabilities":[],"default_enabled_capabilities_by_store_type":{},"extra":1})",
      R"({"capabilities":[{"capability_key":"a","required_capabilities":[],"is_locked":true,"is_locked":true}],)"
      R"("default_enabled_capabilities_by_store_type":{}})",
      R"({"capabilities":[{"capability_key":"a","is_locked":true}],"default_enabled_capabilities_by_store_type":{}})",
      R"({"capabilities":[],"default_enabled_capabilities_by_store_type":{}} x)",
  };
  for (const char* text : cases) {
    auto config = read_capability_configuration(text);
    ASSERT_FALSE(config.ok()) << text;
    // A search limited to position 0 tests for a prefix; the reader's own wording after it is left
    // open.
    EXPECT_EQ(config.error().rfind("invalid capability configuration: ", 0), 0u) << config.error();
  }
}

// One field serves both outcomes, because a case either parses to a canonical text or fails with a
// message.
struct ParseCase {
  std::string text;
  std::string expected;  // canonical text, or the message
};

TEST(EnabledCapabilitiesRules, ParseNormalisesOrGivesTheFirstFailingRule) {
  // The built-in keys in reverse order. It comes back unchanged, which shows that the list is not
  // sorted and that cash_management may precede orders and printing, which it requires.
  const std::string all13 =
      R"(["home_delivery","cash_management","garment_photos","ticket_status","workers","settings","report",)"
      R"("printing","administration","orders","product_management","clients","catalog"])";
  // Several refused lists also lack locked keys. They still expect the message about the single
  // key, since the check for locked keys runs only after every key has been accepted.
  const ParseCase cases[] = {
      {"[]", "locked capability must stay enabled: catalog"},
      {R"(["orders","catalog","clients","settings","workers","report","administration","printing"])",
       R"(["orders","catalog","clients","settings","workers","report","administration","printing"])"},
      {all13, all13},
      {R"([ " catalog", "clients" , "orders","administration","printing","report","settings","workers" ])",
       R"(["catalog","clients","orders","administration","printing","report","settings","workers"])"},
      {R"(["catalog","gift_cards"])", "unknown capability: gift_cards"},
      {R"(["catalog","orders","orders"])", "enabled_capabilities contains duplicate capability key: orders"},
      {R"(["catalog"," catalog "])", "enabled_capabilities contains duplicate capability key: catalog"},
      {R"(["catalog",1])", "enabled_capabilities must be an array of strings"},
      {R"(["catalog","  "])", "enabled_capabilities must not contain empty capability keys"},
      {R"([""])", "enabled_capabilities must not contain empty capability keys"},
      {R"({"catalog":true})", "enabled_capabilities must be a JSON array"},
      {"null", "enabled_capabilities must be a JSON array"},
      {R"("catalog")", "enabled_capabilities must be a JSON array"},
      {"", "enabled_capabilities must be valid JSON"},
      {R"(["catalog")", "enabled_capabilities must be valid JSON"},
      {R"(["catalog","clients","orders","administration","printing","report","workers"])",
       "locked capability must stay enabled: settings"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_enabled_capabilities(c.text);
    // Success and failure are folded into one string, so a case that succeeds where a message is
    // expected shows the canonical text in the test output.
    std::string got = parsed.ok() ? parsed->canonical_text : parsed.error();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(EnabledCapabilitiesRules, RequirementIsCheckedAfterLockedKeysInListOrder) {
  // With the built-in document every requirement is locked; a document where
  // it is not shows the message.
  auto config = read_capability_configuration(
      R"({"capabilities":[{"capability_key":"a","required_capabilities":[],"is_locked":false},)"
      R"({"capability_key":"b","required_capabilities":["a"],"is_locked":false},)"
      R"({"capability_key":"c","required_capabilities":["b"],"is_locked":false}],)"
      R"("default_enabled_capabilities_by_store_type":{}})");
  ASSERT_TRUE(config.ok()) << config.error();
  // Nothing is locked in this document, so the requirement check is reached. "c" passes because
  // "b" is listed, then "b" fails because "a" is not.
  auto refused = normalize_capability_keys(*config, {"c", "b"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "capability b requires a");
  // "a" follows the key that requires it and is still found, and the result keeps the order given.
  auto accepted = normalize_capability_keys(*config, {"b", "a"});
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(*accepted, (std::vector<std::string>{"b", "a"}));
}

TEST(EnabledCapabilitiesRules, StoredValueMustBeCanonical) {
  const std::string canonical = R"(["catalog","clients","orders","administration","printing","report","settings","workers"])";
  struct Case {
    std::optional<std::string> stored;
    std::string expected;  // "" when valid
  } cases[] = {
      {canonical, ""},
      {std::nullopt, "enabled_capabilities is required"},
      {"", "enabled_capabilities must be valid JSON"},
      {R"(["catalog", "clients", "orders", "administration", "printing", "report", "settings", "workers"])",
       "enabled_capabilities is not canonical"},
      {R"([" catalog","clients","orders","administration","printing","report","settings","workers"])",
       "enabled_capabilities is not canonical"},
      {R"(["\u0063atalog","clients","orders","administration","printing","report","settings","workers"])",
       "enabled_capabilities is not canonical"},
      {" " + canonical, "enabled_capabilities is not canonical"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> view;
    // The view borrows the string held by the case, which outlives the call. An absent value stays
    // nullopt and so gets the "is required" message.
    if (c.stored) view = *c.stored;
    auto keys = validate_stored_enabled_capabilities(view);
    EXPECT_EQ(keys.ok() ? std::string() : keys.error(), c.expected) << c.stored.value_or("<absent>");
  }
}

TEST(EnabledCapabilitiesRules, DefaultsByStoreType) {
  auto laundry = default_enabled_capabilities("  LAUNDRY ");
  ASSERT_TRUE(laundry.ok()) << laundry.error();
  EXPECT_EQ(*laundry,
            R"(["catalog","clients","workers","report","settings","orders","product_management","printing",)"
            R"("administration","ticket_status","garment_photos","cash_management","home_delivery"])");
  // The 13 keys have 136 characters; 26 quotes, 12 commas and 2 brackets bring the text to 176.
  EXPECT_EQ(laundry->size(), 176u);
  auto other = default_enabled_capabilities(" Bakery ");
  ASSERT_FALSE(other.ok());
  // The message carries the trimmed, lower-cased store type, not the text passed in.
  EXPECT_EQ(other.error(), "unsupported store_type for capability defaults: bakery");
}

TEST(EnabledCapabilitiesRules, KnownCapabilityAndMembershipAreExact) {
  EXPECT_TRUE(*is_known_capability("orders"));
  // The inner value is read here: the call itself succeeds and answers false, since a leading
  // space is not trimmed for this lookup.
  EXPECT_FALSE(*is_known_capability(" orders"));
  EXPECT_FALSE(*is_known_capability("gift_cards"));
  EXPECT_TRUE(ensure_capability_enabled({"catalog", "orders"}, "orders").ok());
  // Membership is case-sensitive, and the message repeats the key as the caller wrote it.
  auto off = ensure_capability_enabled({"catalog", "orders"}, "ORDERS");
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().code.code, "CAPABILITY_DISABLED");
  EXPECT_EQ(off.error().code.status, 409);
  EXPECT_EQ(off.error().message, "capability is disabled: ORDERS");
  EXPECT_FALSE(off.error().detail.has_value());
}

// These texts are not defined capabilities; the writer accepts them because it does no checking.
// The quote, backslash and line break are escaped, while ñ stays as it is.
TEST(EnabledCapabilitiesRules, KeysJsonEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(capability_keys_json({}), "[]");
  EXPECT_EQ(capability_keys_json({"a\"b", "c\\d", "e\nf", "ñ"}), R"(["a\"b","c\\d","e\nf","ñ"])");
}

}  // namespace
}  // namespace velmora::preferences

#include <gtest/gtest.h>

#include "settings/bootstrap_config.hpp"

namespace velmora::settings {
namespace {

TEST(BootstrapConfig, ClientVersionRule) {
  for (std::string_view good : {"1.2.3", "0.0.0", "18446744073709551615.0.0", "10.20.30"}) {
    EXPECT_TRUE(is_numeric_version_text(good)) << good;
  }
  for (std::string_view bad : {"01.2.3", "1.2", "1.2.3.4", "1..3", "1.2.3-beta", "v1.2.3", " 1.2.3", "1.2.3 ",
                               "18446744073709551616.0.0", "", "1.2.\t3", "1.2.3\x7f"}) {
    EXPECT_FALSE(is_numeric_version_text(bad)) << bad;
  }
  EXPECT_EQ(*bootstrap_reply_version(std::nullopt, "2.0.0"), "1.6.125");
  EXPECT_EQ(*bootstrap_reply_version("9.9.9", "2.0.0"), "2.0.0");
  auto refused = bootstrap_reply_version("1.2", "2.0.0");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "INVALID_INPUT");
  EXPECT_EQ(refused.error().message, kClientVersionFormatMessage);
}

TEST(BootstrapConfig, ApiKeyIsTrimmedAndUpperCased) {
  BootstrapConfigQuery query;
  query.api_key.value = "  b12345678_abc ";
  EXPECT_EQ(*normalize_bootstrap_api_key(query), "B12345678_ABC");
  for (auto given : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    query.api_key.value = given;
    auto refused = normalize_bootstrap_api_key(query);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "api_key is required");
  }
}

}  // namespace
}  // namespace velmora::settings

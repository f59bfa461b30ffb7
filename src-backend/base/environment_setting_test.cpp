/*
 * Runs one setting through accepted, refused and unset values, and checks the three readers
 * against each other on each. The values travel through the real process environment, which is
 * shared state, so each case sets the variable for its own pass only.
 */
#include "base/environment_setting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmora {
namespace {

// The lower bound is 2, so that "1" is a plain number refused by its range alone.
constexpr WholeSetting kSetting{"VELMORA_TEST_WHOLE_SETTING", 2, 300};

// The setting's variable for the case's life.
struct Set {
  // The last argument, 1, makes setenv replace a value already there.
  explicit Set(const std::string& value) { ::setenv(std::string(kSetting.name).c_str(), value.c_str(), 1); }
  ~Set() { ::unsetenv(std::string(kSetting.name).c_str()); }
};

TEST(WholeSetting, TakesDigitsWithinItsBoundsAndNamesWhatItRefuses) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> taken;
    std::string shown;  // the value as the refusal repeats it
  };
  // Leading zeros are taken, so "0042" is 42. Twenty nines do not fit 64 bits and fail in parsing,
  // before the range test. Seventy nines show the cut at 64 bytes.
  const Case cases[] = {
      {"2", 2, ""},
      {"300", 300, ""},
      {"0042", 42, ""},
      {"1", std::nullopt, "\"1\""},
      {"301", std::nullopt, "\"301\""},
      {"99999999999999999999", std::nullopt, "\"99999999999999999999\""},
      {"\t7", std::nullopt, "\"\\x097\""},
      {"7\n", std::nullopt, "\"7\\x0a\""},
      {"7\"", std::nullopt, "\"7\\\"\""},
      {"ñ", std::nullopt, "\"\\xc3\\xb1\""},
      {std::string(70, '9'), std::nullopt, "\"" + std::string(64, '9') + "\" (cut, 70 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Set set(c.value);
    auto read = read_whole_setting(kSetting);
    if (c.taken) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, c.taken);
      // The fallback 9 equals none of the taken values, so a fallback used by mistake would show.
      EXPECT_EQ(whole_setting_or(kSetting, 9), *c.taken);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), "VELMORA_TEST_WHOLE_SETTING=" + c.shown + " is not a whole number from 2 to 300");
      EXPECT_EQ(whole_setting_or(kSetting, 9), 9u);
      // The unset setting stands first to show that the check passes over it and goes on to the
      // refused one.
      const WholeSetting both[] = {WholeSetting{"VELMORA_TEST_UNSET_SETTING"}, kSetting};
      EXPECT_EQ(check_whole_settings(both).error(), read.error());
    }
  }
  // The last Set was destroyed at the end of its loop pass, so the variable is unset again here.
  auto unset = read_whole_setting(kSetting);
  ASSERT_TRUE(unset.ok());
  EXPECT_FALSE(*unset);
  EXPECT_EQ(whole_setting_or(kSetting, 9), 9u);
  const WholeSetting none[] = {kSetting};
  EXPECT_TRUE(check_whole_settings(none).ok());
}

}  // namespace
}  // namespace velmora

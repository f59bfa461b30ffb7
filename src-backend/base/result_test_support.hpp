#pragma once

// Test support: expectations on results and case tables of setting validators.

#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace velmora::test_support {

// The result is an error with this code and user message.
template <class T>
void expect_error(const Result<T>& result, std::string_view code, std::string_view message) {
  ASSERT_FALSE(result.ok()) << message;
  EXPECT_EQ(result.error().code.code, code) << message;
  EXPECT_EQ(result.error().message, message);
}

// A validator's answer: the stored form when `ok`, else the refusal text.
inline void expect_validated(const TextResult<std::string>& got, bool ok, const std::string& expected) {
  ASSERT_EQ(got.ok(), ok) << (got.ok() ? *got : got.error());
  EXPECT_EQ(got.ok() ? *got : got.error(), expected);
}

// One input of a setting validator (key, text) and its expected answer.
struct SettingCase {
  std::string key;
  std::string input;
  bool ok;
  std::string expected;
};

// Runs every case through validate(key, input).
template <class Validate>
void expect_setting_cases(std::span<const SettingCase> cases, Validate validate) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " <" + c.input + ">");
    expect_validated(validate(c.key, c.input), c.ok, c.expected);
  }
}

}  // namespace velmora::test_support

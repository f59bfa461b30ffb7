#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

struct Case {
  std::string_view text;
  std::optional<std::string> bytes;  // nullopt: refused
};

TEST(Base64Strict, ReadsOnlyCanonicalStandardText) {
  const Case cases[] = {
      {"", std::string()},
      {"G0A=", std::string("\x1b\x40")},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"AAAA", std::string(3, '\0')},
      {"G0A", std::nullopt},       // unpadded
      {"Zg", std::nullopt},        // unpadded, two symbols
      {"Zg=", std::nullopt},       // short padding
      {"Zg===", std::nullopt},     // too much padding
      {"G0B=", std::nullopt},      // unused bits set
      {"Zh==", std::nullopt},      // unused bits set
      {"G0A=\n", std::nullopt},    // trailing line break
      {"G0\nA=", std::nullopt},    // inner line break
      {"Zm9v Zm9v", std::nullopt}, // inner space
      {"-_-_", std::nullopt},      // URL-safe alphabet
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"=Zg=", std::nullopt},
      {"====", std::nullopt},
      {"Z===", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64_strict(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << "text: " << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << "text: " << c.text;
    }
  }
}

// Every canonical text above is the encoder's output for its bytes.
TEST(Base64Strict, EncoderWritesTheCanonicalText) {
  for (const std::string_view text : {"", "G0A=", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "+/+/", "AAAA"}) {
    auto bytes = decode_base64_strict(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(encode_base64(std::string(bytes->begin(), bytes->end())), text);
  }
}

}  // namespace
}  // namespace velmora

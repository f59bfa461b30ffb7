#include "src-card-terminal/text.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

namespace velmora::card_terminal {
namespace {

TEST(Text, Utf8Validity) {
  for (const char* ok : {"", "abc", "\xC3\xB1", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"}) {
    EXPECT_TRUE(velmora::is_valid_utf8(ok)) << ok;
  }
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xE2\x82", "a\x80", "\xF0\x9F\x98"}) {
    EXPECT_FALSE(velmora::is_valid_utf8(bad)) << bad;
  }
}

TEST(Text, WhiteSpace) {
  EXPECT_EQ(velmora::trim_white_space(" \t\xC2\xA0 ab c\xE3\x80\x80 "), "ab c");
  EXPECT_EQ(velmora::trim_white_space("\xE2\x80\x83"), "");
  EXPECT_EQ(collapse_unicode_white_space("  a \n\r b\xC2\x85" "c  "), "a b c");
  EXPECT_EQ(latin1_to_utf8("Mu\xD1oz \xA4"), "Mu\xC3\x91oz \xC2\xA4");
}

}  // namespace
}  // namespace velmora::card_terminal

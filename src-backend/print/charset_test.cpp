#include "print/charset.hpp"

#include <gtest/gtest.h>

#include "print/thermal_text.hpp"

namespace velmora::print {
namespace {

TEST(Windows1252, C1BytesAndHighRow) {
  // The five unassigned bytes map to the C1 controls of the same value.
  for (char32_t c : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    ASSERT_TRUE(windows_1252_byte(c)) << std::hex << unsigned(c);
    EXPECT_EQ(*windows_1252_byte(c), c);
  }
  EXPECT_FALSE(windows_1252_byte(0x80));  // 0x80 is the euro sign
  EXPECT_FALSE(windows_1252_byte(0x9F));
  EXPECT_EQ(*windows_1252_byte(U'€'), 0x80);
  EXPECT_EQ(*windows_1252_byte(U'Ÿ'), 0x9F);
  EXPECT_EQ(*windows_1252_byte(U'ñ'), 0xF1);
  EXPECT_EQ(*windows_1252_byte(U'\u00A0'), 0xA0);
  EXPECT_FALSE(windows_1252_byte(U'中'));
  EXPECT_FALSE(windows_1252_byte(U'Ā'));
}

TEST(Gbk, EdgesFollowWhatwg) {
  auto two = [](char32_t c) {
    auto b = gbk_bytes(c);
    return b && b->size == 2 ? (unsigned(b->bytes[0]) << 8 | b->bytes[1]) : 0u;
  };
  auto euro = gbk_bytes(U'€');
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->size, 1);
  EXPECT_EQ(euro->bytes[0], 0x80);
  EXPECT_EQ(two(U'中'), 0xD6D0u);
  EXPECT_EQ(two(U'文'), 0xCEC4u);
  EXPECT_EQ(two(U'合'), 0xBACFu);
  EXPECT_EQ(two(U'计'), 0xBCC6u);
  EXPECT_EQ(two(0x3000), 0xA1A1u);  // first pointer wins over A3A0
  EXPECT_FALSE(gbk_bytes(0xE5E5));
  EXPECT_EQ(two(0xFE10), 0xA6D9u);  // GB18030-2022 two-byte changes
  EXPECT_EQ(two(0xFE12), 0xA6DAu);
  EXPECT_EQ(two(0x9FB4), 0xFE59u);
  EXPECT_EQ(two(0x9FBB), 0xFEA0u);
  EXPECT_FALSE(gbk_bytes(0xE78D));  // their old private-use code points
  EXPECT_FALSE(gbk_bytes(0xE81E));
  EXPECT_EQ(two(0xE816), 0xFE51u);  // private-use kept by the index
  EXPECT_EQ(two(0x1E3F), 0xA8BCu);
  EXPECT_FALSE(gbk_bytes(0x80));
  EXPECT_FALSE(gbk_bytes(0x1F600));
  auto ascii = gbk_bytes(U'A');
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->size, 1);
}

TEST(Utf8, Decode) {
  EXPECT_EQ(decode_utf8("a\xFF" "b"), U"a\uFFFDb");
  EXPECT_EQ(encode_utf8(U"Añ中"), "Añ中");
}

TEST(ThermalText, ColumnsAndSanitising) {
  EXPECT_EQ(thermal_text_columns("Añ€"), 3u);
  EXPECT_EQ(thermal_text_columns("中文"), 4u);
  EXPECT_EQ(thermal_text_columns("😀"), 2u);
  EXPECT_EQ(thermal_text_columns("\xC2\x81"), 1u);  // U+0081 is in windows-1252
  EXPECT_EQ(sanitize_thermal_text("a😀中é\t"), "a?中é?");
  // A drawer pulse or a cut inside a name or note prints as text.
  EXPECT_EQ(sanitize_thermal_text(std::string("x\x1Bp\x00\x19\xC3\xBA y\x7F\x1DV", 12)), "x?p??ú y??V");
  EXPECT_EQ(thermal_text_columns(sanitize_thermal_text("😀")), 1u);
  EXPECT_EQ(sanitize_thermal_text("\xEE\x97\xA5"), "?");  // U+E5E5
}

}  // namespace
}  // namespace velmora::print

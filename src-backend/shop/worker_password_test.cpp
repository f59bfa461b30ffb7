/*
 * Checks the password rule, hashing and verification together, mostly by hashing a known password
 * and then altering the stored text. The cases separate three outcomes: a match, a mismatch, and a
 * failure for a stored text that cannot be used. Most hashes use cost 4, the lowest that
 * verification accepts, to keep the runs quick.
 */
#include "shop/worker_password.hpp"

#include <gtest/gtest.h>

#include <crypt.h>

namespace velmora {
namespace {

// A hash of "1234" made the same way with another version letter and cost.
std::string hash_with(std::string_view version, int cost, std::string_view password) {
  auto h = hash_worker_password(password, cost);
  EXPECT_TRUE(h.ok());
  std::string text = *h;
  // Swaps the two characters after the first "$", so "$2b$05$" becomes "$2y$05$". The result still
  // verifies because verification computes with "$2b$" whatever the letter.
  text.replace(1, 2, version);
  return text;
}

TEST(WorkerPassword, RuleNeedsFourAsciiDigits) {
  for (const std::string& ok : std::vector<std::string>{"1234", std::string(100, '7')}) EXPECT_TRUE(validate_worker_password(ok).ok()) << ok;
  // The last entry is full-width digits: 12 bytes in UTF-8, long enough for the length test, but
  // none of them an ASCII digit.
  for (std::string bad : std::vector<std::string>{"", "123", "12a4", " 1234", "1234 ", "１２３４"}) {
    auto r = validate_worker_password(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code.code, "INVALID_INPUT");
    EXPECT_EQ(r.error().message, "密码须为至少 4 位数字（0-9）");
  }
}

TEST(WorkerPassword, ProductionHashIsBcrypt2bCost12) {
  auto h = hash_worker_password("2580");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->size(), 60u);
  EXPECT_EQ(h->substr(0, 7), "$2b$12$");
  EXPECT_EQ(*verify_worker_password("2580", *h), true);
  EXPECT_EQ(*verify_worker_password("2581", *h), false);
  EXPECT_NE(*hash_worker_password("2580", 4), *hash_worker_password("2580", 4));  // fresh salt
}

TEST(WorkerPassword, OtherVersionsAndCostsVerifyTheSame) {
  for (std::string_view v : {"2a", "2b", "2x", "2y"}) {
    auto stored = hash_with(v, 5, "0000");
    EXPECT_EQ(*verify_worker_password("0000", stored), true) << stored;
    EXPECT_EQ(*verify_worker_password("0001", stored), false) << stored;
  }
}

// The stored text is read as bcrypt reads it: the cost as a decimal number,
// the hash part as the 23 bytes it encodes.
TEST(WorkerPassword, StoredCostAndHashAreReadAsNumbersAndBytes) {
  constexpr std::string_view alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string good = *hash_worker_password("1234", 4);  // "$2b$04$" + 22 salt + 31 hash characters
  // The last hash character carries two unused low bits, always zero as written.
  std::string spare_bits = good;
  // 31 characters carry 186 bits and 23 bytes need 184, which leaves two spare. Setting the lowest
  // one changes the text but not the decoded bytes.
  spare_bits.back() = alphabet[alphabet.find(good.back()) | 1];
  // The last salt character carries four unused bits.
  std::string salt_spare_bits = good;
  // Index 28 is the 22nd salt character, after the 7-character prefix. 22 characters carry 132
  // bits for a 128-bit salt.
  salt_spare_bits[28] = alphabet[alphabet.find(good[28]) | 1];
  std::string changed_byte = good;
  // Value 4 is the lowest bit above the two spare ones, so flipping it changes the 23rd byte by
  // one and the match must fail.
  changed_byte.back() = alphabet[alphabet.find(good.back()) ^ 4];
  struct Case {
    std::string stored;
    bool matches_1234;
  };
  // Costs "004" and "0004" both parse to 4, and verification writes the setting again as "$2b$04$"
  // before computing.
  const std::vector<Case> cases = {
      {good, true},
      {"$2b$004$" + good.substr(7), true},
      {"$2b$0004$" + good.substr(7), true},
      {spare_bits, true},
      {salt_spare_bits, true},
      {changed_byte, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto right = verify_worker_password("1234", c.stored);
    ASSERT_TRUE(right.ok()) << right.error();
    EXPECT_EQ(*right, c.matches_1234);
    auto wrong = verify_worker_password("1235", c.stored);
    ASSERT_TRUE(wrong.ok()) << wrong.error();
    EXPECT_FALSE(*wrong);
  }
  // "0003" is 3, below the minimum. "032" is decimal 32, above the maximum, where an octal reading
  // would give an acceptable 26. The run of nines is capped at 1000 instead of overflowing, and
  // "+4" fails on its sign.
  for (std::string cost : {"0003", "032", "99999999999999999999", "+4"}) {
    EXPECT_FALSE(verify_worker_password("1234", "$2b$" + cost + "$" + good.substr(7)).ok()) << cost;
  }
}

TEST(WorkerPassword, OnlyTheFirst72BytesCount) {
  std::string base(72, '5');
  auto h = *hash_worker_password(base + "1", 4);
  // The two passwords differ only in byte 73, which is cut off, while 71 digits make a different
  // key.
  EXPECT_EQ(*verify_worker_password(base + "2", h), true);
  EXPECT_EQ(*verify_worker_password(base.substr(0, 71), h), false);
}

TEST(WorkerPassword, LongAndZeroBytePasswords) {
  using namespace std::string_literals;
  const std::string long_pin(512, '7');
  auto h = hash_worker_password(long_pin, 4);
  ASSERT_TRUE(h.ok()) << h.error();
  auto pin_hash = *hash_worker_password("1234", 4);
  struct Case {
    std::string password;
    // A reference, so the hashes above must outlive the case list.
    const std::string& stored;
    bool matches;
  };
  // Without the zero-byte check "1234\0x" would match, since the key is passed as a C string and
  // ends at the zero. Verification answers false for it, whereas hashing reports a failure.
  const std::vector<Case> cases = {
      {long_pin, *h, true},
      {std::string(100'000, '7'), *h, true},  // beyond libxcrypt's passphrase limit
      {std::string(71, '7'), *h, false},
      {"1234\0x"s, pin_hash, false},
      {"1234\0"s, pin_hash, false},
      {"\0"s, pin_hash, false},
      {"1234", pin_hash, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.size());
    auto r = verify_worker_password(c.password, c.stored);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.matches);
  }
  EXPECT_FALSE(hash_worker_password("1234\0x"s, 4).ok());
  EXPECT_EQ(validate_worker_password("1234\0x"s).error().code.code, "INVALID_INPUT");
}

TEST(WorkerPassword, UnusableStoredTextsAreFailuresNotMismatches) {
  std::string good = *hash_worker_password("1234", 4);
  std::string rest = good.substr(7);
  // The first two entries split into fewer than three parts and "$extra" makes a fourth. Dropping
  // one character leaves 52 of 53, and "!" keeps the length but lies outside the alphabet.
  const std::vector<std::string> bad = {
      "",
      "plain-text",
      "$2c$04$" + rest,
      "$2b$xx$" + rest,
      "$2b$03$" + rest,
      "$2b$32$" + rest,
      "$2b$04$" + rest.substr(1),
      "$2b$04$" + rest + "$extra",
      "$2b$04$" + rest.substr(0, 52) + "!",
  };
  for (const auto& text : bad) EXPECT_FALSE(verify_worker_password("1234", text).ok()) << text;
  auto failure = password_check_failure("boom");
  EXPECT_EQ(failure.code.code, "UNKNOWN_ERROR");
  // The user sees a general message; the cause travels only in detail.
  EXPECT_EQ(failure.message, "操作失败，请重试");
  EXPECT_EQ(failure.detail, std::optional<std::string>("boom"));
}

}  // namespace
}  // namespace velmora

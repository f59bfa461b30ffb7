// Uniform characters from random bytes: the biased tail is drawn again.

#include <gtest/gtest.h>

#include <deque>

#include "base/secure_random.hpp"

namespace velmora {
namespace {

// Hands out the queued bytes, then zeros.
RandomBytes queued(std::deque<unsigned char> bytes) {
  return [bytes = std::move(bytes)](unsigned char* out, std::size_t size) mutable {
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = bytes.empty() ? 0 : bytes.front();
      if (!bytes.empty()) bytes.pop_front();
    }
    return true;
  };
}

TEST(SecureRandom, AlphabetTextRejectsTheBiasedTail) {
  // 26 letters: 234..255 are refused, 233 is the last accepted byte.
  auto letters = random_alphabet_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3, queued({234, 255, 233, 27, 1}));
  ASSERT_TRUE(letters.ok());
  EXPECT_EQ(*letters, "ZBB");
  // 10 digits: 250..255 are refused.
  auto digits = random_alphabet_text("0123456789", 2, queued({250, 249, 13}));
  ASSERT_TRUE(digits.ok());
  EXPECT_EQ(*digits, "93");
  auto failed = random_alphabet_text("AB", 1, [](unsigned char*, std::size_t) { return false; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "random source failed");
  EXPECT_FALSE(random_alphabet_text("", 1).ok());
  auto real = random_alphabet_text("XY", 64);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->find_first_not_of("XY"), std::string::npos);
}

// Known digests; the context reused per thread gives the same after a long input.
TEST(SecureRandom, Sha256HexKnownAnswers) {
  const std::string million_a(1000000, 'a');
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(million_a), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

}  // namespace
}  // namespace velmora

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

}  // namespace
}  // namespace velmora

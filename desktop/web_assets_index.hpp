#pragma once

// The asset index's hash and slot rule, shared by the bundling tool and the
// shell: SipHash-1-3 with 128-bit output (k0 = 0, k1 = the seed), then a
// CHD displacement pair per bucket of five keys.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velmora::desktop {

namespace siphash_detail {
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace siphash_detail

// (first, second) 64-bit words of the 128-bit SipHash-1-3 output.
inline std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                              std::string_view data) {
  using namespace siphash_detail;
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1 ^ 0xee,
                v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size(), whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 7; j >= 0; --j) m = (m << 8) | p[i + static_cast<std::size_t>(j)];
    v3 ^= m;
    round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; j < n % 8; ++j) b |= static_cast<std::uint64_t>(p[whole + j]) << (8 * j);
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  const std::uint64_t h1 = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return {h1, v0 ^ v1 ^ v2 ^ v3};
}

struct AssetHash {
  std::uint32_t bucket;  // h1 >> 32, before the modulo
  std::uint32_t u;
  std::uint32_t v;
};

inline AssetHash asset_hash(std::uint64_t seed, std::string_view key) {
  auto [h1, h2] = siphash13_128(0, seed, key);
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h2)};
}

inline std::size_t asset_slot(const AssetHash& h, std::uint32_t x, std::uint32_t y, std::size_t slots) {
  return static_cast<std::uint32_t>(y + h.u * x + h.v) % slots;
}

}  // namespace velmora::desktop

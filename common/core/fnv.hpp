#pragma once
// 64-bit FNV-1a: the artifact manifest's source hash and the language
// server's item fingerprints. Both need a hash that is the same on every
// platform and in every build, which rules out std::hash.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kez::core {

inline constexpr std::uint64_t FNV1A64_OFFSET_BASIS = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV1A64_PRIME = 0x100000001b3ull;

// Continues a hash whose state is `seed` over `bytes`; pass the offset
// basis to start a fresh one.
//
// Each byte depends on the state the one before left, so only the loop's
// bookkeeping can be shared: eight bytes a turn (a bundle's whole Lua text
// is hashed, megabytes of it), then the rest one at a time.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t seed = FNV1A64_OFFSET_BASIS) {
  std::uint64_t hash = seed;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto step = [&hash](char c) {
    hash ^= static_cast<unsigned char>(c);
    hash *= FNV1A64_PRIME;
  };
  for (; left >= 8; left -= 8, p += 8) {
    step(p[0]);
    step(p[1]);
    step(p[2]);
    step(p[3]);
    step(p[4]);
    step(p[5]);
    step(p[6]);
    step(p[7]);
  }
  for (; left != 0; --left, ++p) step(*p);
  return hash;
}

}  // namespace kez::core

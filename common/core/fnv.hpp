#pragma once
// 64-bit FNV-1a: the artifact manifest's source hash and the language
// server's item fingerprints. Both need a hash that is the same on every
// platform and in every build, which rules out std::hash.

#include <cstdint>
#include <string_view>

namespace kez::core {

inline constexpr std::uint64_t FNV1A64_OFFSET_BASIS = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV1A64_PRIME = 0x100000001b3ull;

// Continues a hash whose state is `seed` over `bytes`; pass the offset
// basis to start a fresh one.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t seed = FNV1A64_OFFSET_BASIS) {
  std::uint64_t hash = seed;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= FNV1A64_PRIME;
  }
  return hash;
}

}  // namespace kez::core

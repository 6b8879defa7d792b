#pragma once
// The 128-bit fingerprints of item trees: two 64-bit FNV-1a hashes of one
// byte stream, started from two different seeds. Early cutoff compares
// fingerprints before anything else, so the encoding below is what decides
// whether two declarations look alike; every value is written with its
// length or a terminator, so two different streams of fields never run
// together into the same bytes.
#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/core/fnv.hpp"

namespace kez::analysis {

struct Fingerprint {
  std::array<std::uint64_t, 2> words{};
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The first seed is the published offset basis; the second is the same
// value with its 32-bit halves swapped.
inline constexpr std::uint64_t FINGERPRINT_SEED_0 = core::FNV1A64_OFFSET_BASIS;
inline constexpr std::uint64_t FINGERPRINT_SEED_1 = 0x84222325cbf29ce4ull;

class FingerprintBuilder {
 public:
  // UTF-8 bytes then 0xFF, a byte no UTF-8 text contains.
  void string(std::string_view text) {
    bytes(text);
    bytes(std::string_view("\xff", 1));
  }
  // Enumeration values, presence marks and list lengths: 64-bit little endian.
  void u64(std::uint64_t value) {
    char le[8];
    for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    bytes(std::string_view(le, 8));
  }
  void mark(bool present) { u64(present ? 1 : 0); }
  void length(std::size_t n) { u64(static_cast<std::uint64_t>(n)); }
  void boolean(bool value) { bytes(value ? std::string_view("\x01", 1) : std::string_view("\x00", 1)); }
  void optional_string(const std::optional<std::string>& text) {
    mark(text.has_value());
    if (text) string(*text);
  }
  void fingerprint(const Fingerprint& fp) {
    length(2);
    u64(fp.words[0]);
    u64(fp.words[1]);
  }

  Fingerprint finish() const { return Fingerprint{{h0_, h1_}}; }

 private:
  void bytes(std::string_view b) {
    h0_ = core::fnv1a64(b, h0_);
    h1_ = core::fnv1a64(b, h1_);
  }
  std::uint64_t h0_ = FINGERPRINT_SEED_0;
  std::uint64_t h1_ = FINGERPRINT_SEED_1;
};

}  // namespace kez::analysis

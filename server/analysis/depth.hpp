#pragma once
// The nesting depth past which every recursive analysis walk stops
// descending. The editor's parser keeps any nesting the user writes, so a
// walk that followed it all the way could exhaust the stack of the thread
// answering a query; past this depth a walk gives up on the subtree (a type
// text becomes the unknown type). No hand-written code nests this deep.
#include <cstdint>

namespace kez::analysis {

inline constexpr std::uint32_t kAnalysisDepthLimit = 1024;

// Counts one level of a recursive walk for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(std::uint32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  bool too_deep() const { return depth_ > kAnalysisDepthLimit; }

 private:
  std::uint32_t& depth_;
};

}  // namespace kez::analysis

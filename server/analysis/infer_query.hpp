#pragma once
// What the database keeps with an inference result: what it was computed
// from. An entry is served only while the body, resolution and member
// index are still the current objects (pointer identity) and the map has
// the same layout, so an unchanged body of a map that survived early
// cutoff, or whose items only moved, keeps its result, and a new map or
// member index recomputes it even when the body did not change.
#include <cstdint>
#include <memory>

#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/scope.hpp"

namespace kez::analysis {

struct InferenceCacheEntry {
  std::shared_ptr<const Body> body;
  std::shared_ptr<const BodyResolution> resolution;
  // The layout of the map it was computed with; the map itself is not
  // held, or every map a run of edits moved would stay alive.
  std::uint64_t map_layout = 0;
  std::shared_ptr<const MemberIndex> member_index;
  std::shared_ptr<const InferenceResult> result;
};

}  // namespace kez::analysis

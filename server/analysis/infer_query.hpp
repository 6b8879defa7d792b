#pragma once
// What the database keeps with an inference result: the four objects it was
// computed from. An entry is served only while each of them is still the
// current object (pointer identity), so an unchanged body of a map that
// survived early cutoff keeps its result, and a new map or member index
// recomputes it even when the body did not change.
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
  std::shared_ptr<const DefMap> def_map;
  std::shared_ptr<const MemberIndex> member_index;
  std::shared_ptr<const InferenceResult> result;
};

}  // namespace kez::analysis

#include "server/analysis/infer_query.hpp"

#include <optional>
#include <utility>

#include "server/analysis/db.hpp"

namespace kez::analysis {

std::shared_ptr<const InferenceResult> BaseDb::infer(DefId definition) const {
  // The interner's lock is released before any other query runs: those
  // may build a map, which interns under the same lock.
  const std::optional<DefMapKey> key = interner_->inspect([definition](const IdentityInterner& interner) {
    const DefLoc* loc = interner.definition(definition);
    return loc ? std::optional<DefMapKey>(DefMapKey{loc->map_kind, loc->map_id}) : std::nullopt;
  });
  if (!key) {
    inferences_.erase(definition);
    return nullptr;
  }
  std::shared_ptr<const DefMap> map = current_definition_map(definition);
  std::optional<BodyWithSourceMap> body = map ? body_with_source_map(definition) : std::nullopt;
  std::optional<LocalResolution> resolution = body ? local_resolution(definition) : std::nullopt;
  if (!resolution) {
    inferences_.erase(definition);
    return nullptr;
  }
  std::shared_ptr<const MemberIndex> members = member_index_for_map(*key, map);

  if (auto hit = inferences_.get(definition); hit && *hit) {
    const InferenceCacheEntry& entry = **hit;
    // Inference reads no place of the map: a map whose items only moved
    // keeps the result.
    if (entry.body == body->body && entry.resolution == resolution->resolution &&
        entry.map_layout == map->layout() && entry.member_index == members) {
      return entry.result;
    }
  }

  count(&QueryStats::inferences);
  auto result = std::make_shared<const InferenceResult>(infer_body(*body->body, *resolution->resolution, *map, *members));
  inferences_.put(definition, std::make_shared<const InferenceCacheEntry>(InferenceCacheEntry{
                                  body->body, std::move(resolution->resolution), map->layout(), std::move(members), result}));
  return result;
}

}  // namespace kez::analysis

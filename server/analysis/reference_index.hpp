#pragma once
// The slot of a project's reference index in the database. What the index
// holds (the occurrences of every definition in the project's bodies) is
// the IDE layer's; this layer only builds it through the installed builder,
// caches it with the map it was built from and hands out pointers to it.
// The IDE layer sits above this one, so it installs its builder at start-up
// instead of being called by name.
#include <atomic>
#include <memory>

#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"

namespace kez::analysis {


class ReferenceIndex {
 public:
  ReferenceIndex() = default;
  ReferenceIndex(const ReferenceIndex&) = delete;
  ReferenceIndex& operator=(const ReferenceIndex&) = delete;
  virtual ~ReferenceIndex() = default;

  // Builds the index of the project whose map is `map`, asking `db` for the
  // bodies, resolutions and inference of its definitions, possibly on a
  // worker thread while others query the same database. Null once `cancel`
  // is seen set; `build` always yields an index.
  using Builder = std::shared_ptr<const ReferenceIndex> (*)(std::shared_ptr<const BaseDb> db,
                                                             std::shared_ptr<const DefMap> map,
                                                             const CancelFlag& cancel);
  static std::shared_ptr<const ReferenceIndex> build_cancellable(std::shared_ptr<const BaseDb> db,
                                                                 std::shared_ptr<const DefMap> map,
                                                                 const CancelFlag& cancel);
  static std::shared_ptr<const ReferenceIndex> build(std::shared_ptr<const BaseDb> db,
                                                     std::shared_ptr<const DefMap> map);

  // Replaces the process-wide builder and returns the previous one. Until
  // one is installed, an index names no occurrence.
  static Builder install_builder(Builder builder);
};

// A flag that is never set.
CancelFlag never_cancelled();

struct ReferenceIndexCacheEntry {
  std::shared_ptr<const DefMap> def_map;
  std::shared_ptr<const ReferenceIndex> index;
};

}  // namespace kez::analysis

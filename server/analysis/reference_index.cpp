/*
 * Stores and serves a project's reference index: it sorts and looks up occurrence lists, keeps the
 * process-wide builder, and caches what was built. A request takes the project's current map,
 * returns the cached index if that was made from the same map object, and otherwise runs the
 * installed builder and caches the result. A build that returns null is passed on as null and not
 * cached. Per-file parts sit in a cache of their own and are served while the file's revision is
 * unchanged.
 */
#include "server/analysis/reference_index.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "server/analysis/db.hpp"

namespace kez::analysis {

namespace {

// Without the IDE layer's builder there are no occurrences to index; the
// flag is still honoured, so cancellation behaves the same either way.
std::shared_ptr<const ReferenceIndex> build_empty(std::shared_ptr<const BaseDb>, std::shared_ptr<const DefMap>,
                                                  const CancelFlag& cancel) {
  if (cancel->load(std::memory_order_acquire)) return nullptr;
  return std::make_shared<const ReferenceIndex>();
}

// Atomic because a builder may be installed while another thread starts a build. It is never null:
// it starts as build_empty and install_builder turns null into build_empty, so callers invoke it
// unchecked.
std::atomic<ReferenceIndex::Builder> installed_builder{&build_empty};

}  // namespace

void ReferenceIndex::insert(const ReferenceOccurrence& occurrence) {
  by_target_[occurrence.target].push_back(occurrence);
  by_container_[occurrence.container].push_back(occurrence);
}

void normalize_occurrences(std::vector<ReferenceOccurrence>& occurrences) {
  // The key covers all fields that equality compares, so equal occurrences end up adjacent and
  // unique removes them. A read and a write at the same range differ in kind and both stay.
  auto key = [](const ReferenceOccurrence& o) {
    return std::tuple(o.target, o.container, o.file, o.range.start, o.range.end, o.kind);
  };
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [&](const ReferenceOccurrence& a, const ReferenceOccurrence& b) { return key(a) < key(b); });
  occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
}

void ReferenceIndex::normalize() {
  for (auto& [_, list] : by_target_) normalize_occurrences(list);
  for (auto& [_, list] : by_container_) normalize_occurrences(list);
}

std::span<const ReferenceOccurrence> ReferenceFilePart::naming(DefId target) const {
  // Needs the list sorted by target. With targets 2, 2, 5, 7, asking for 5 gives positions 2 to 3,
  // and asking for 6 gives an empty run at position 3. The span points into this part and must not
  // outlive it.
  const auto first = std::partition_point(occurrences.begin(), occurrences.end(),
                                          [target](const ReferenceOccurrence& o) { return o.target < target; });
  const auto last =
      std::partition_point(first, occurrences.end(), [target](const ReferenceOccurrence& o) { return o.target == target; });
  return {first, last};
}

const std::vector<ReferenceOccurrence>& ReferenceIndex::occurrences(DefId target) const {
  static const std::vector<ReferenceOccurrence> none;
  const auto it = by_target_.find(target);
  return it == by_target_.end() ? none : it->second;
}

CancelFlag never_cancelled() {
  static const CancelFlag flag = std::make_shared<const std::atomic<bool>>(false);
  return flag;
}

std::shared_ptr<const ReferenceIndex> ReferenceIndex::build_cancellable(std::shared_ptr<const BaseDb> db,
                                                                        std::shared_ptr<const DefMap> map,
                                                                        const CancelFlag& cancel) {
  // A null flag becomes the shared one that is never set, so a builder can load it without a null
  // check.
  const CancelFlag flag = cancel ? cancel : never_cancelled();
  return installed_builder.load(std::memory_order_acquire)(std::move(db), std::move(map), flag);
}

std::shared_ptr<const ReferenceIndex> ReferenceIndex::build(std::shared_ptr<const BaseDb> db,
                                                            std::shared_ptr<const DefMap> map) {
  return build_cancellable(std::move(db), std::move(map), never_cancelled());
}

ReferenceIndex::Builder ReferenceIndex::install_builder(Builder builder) {
  return installed_builder.exchange(builder ? builder : &build_empty, std::memory_order_acq_rel);
}

std::shared_ptr<const ReferenceIndex> BaseDb::project_reference_index_cancellable(ProjectId project,
                                                                                  const CancelFlag& cancel) const {
  std::shared_ptr<const DefMap> map = project_def_map(project);
  if (map == nullptr) return nullptr;
  const DefMapKey key{kProjectMap, project.value};
  // Maps are compared by address, so a rebuilt map misses even if its content is equal. The entry
  // owns its map, which keeps that address from being reused while the entry exists.
  if (auto hit = reference_indexes_.get(key); hit && *hit && (*hit)->def_map == map) return (*hit)->index;
  count(&QueryStats::reference_indexes);
  std::shared_ptr<const ReferenceIndex> index = ReferenceIndex::build_cancellable(shared_from_this(), map, cancel);
  if (index == nullptr) return nullptr;
  reference_indexes_.put(key, std::make_shared<const ReferenceIndexCacheEntry>(ReferenceIndexCacheEntry{std::move(map), index}));
  return index;
}

std::shared_ptr<const ReferenceFilePart> BaseDb::cached_reference_part(ProjectId project, FileId file) const {
  auto hit = reference_parts_.get(ProjectFileKey{project, file});
  // A file that has no revision compares unequal to the stored number and so misses too.
  if (!hit || *hit == nullptr || vfs_.file_revision(file) != (*hit)->revision) return nullptr;
  return (*hit)->part;
}

void BaseDb::cache_reference_part(ProjectId project, FileId file, std::shared_ptr<const ReferenceFilePart> part) const {
  const std::optional<std::uint64_t> revision = vfs_.file_revision(file);
  if (!revision || part == nullptr) return;
  count(&QueryStats::reference_parts);
  reference_parts_.put(ProjectFileKey{project, file},
                       std::make_shared<const ReferencePartCacheEntry>(ReferencePartCacheEntry{*revision, std::move(part)}));
}

std::shared_ptr<const ReferenceIndex> BaseDb::project_reference_index(ProjectId project) const {
  return project_reference_index_cancellable(project, never_cancelled());
}

}  // namespace kez::analysis

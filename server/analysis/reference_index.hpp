#pragma once
// The slot of a project's reference index in the database. What the index
// holds (the occurrences of every definition in the project's bodies) is
// the IDE layer's; this layer only builds it through the installed builder,
// caches it with the map it was built from and hands out pointers to it.
// The IDE layer sits above this one, so it installs its builder at start-up
// instead of being called by name.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"

namespace kez::analysis {

enum class OccurrenceKind : std::uint8_t { Read = 0, Write = 1, Call = 2 };

// One place where a body names a definition of the project: the name token
// (for a path, the segment that names the target) inside the body of
// `container`, a chunk, function or method.
struct ReferenceOccurrence {
  DefId target;
  DefId container;
  core::TextRange range;
  FileId file;
  OccurrenceKind kind = OccurrenceKind::Read;
  friend bool operator==(const ReferenceOccurrence&, const ReferenceOccurrence&) = default;
};

class ReferenceIndex {
 public:
  ReferenceIndex() = default;
  ReferenceIndex(const ReferenceIndex&) = delete;
  ReferenceIndex& operator=(const ReferenceIndex&) = delete;
  virtual ~ReferenceIndex() = default;

  // Adds the occurrence under its target and under its container.
  void insert(const ReferenceOccurrence& occurrence);
  // Sorts every list by target, container, file, range start, range end and
  // kind, and keeps one of each run of equal occurrences.
  void normalize();
  // The occurrences naming `target`; empty when there are none.
  const std::vector<ReferenceOccurrence>& occurrences(DefId target) const;

  const std::map<DefId, std::vector<ReferenceOccurrence>>& by_target() const { return by_target_; }
  const std::map<DefId, std::vector<ReferenceOccurrence>>& by_container() const { return by_container_; }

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

 private:
  std::map<DefId, std::vector<ReferenceOccurrence>> by_target_;
  std::map<DefId, std::vector<ReferenceOccurrence>> by_container_;
};

// A flag that is never set.
CancelFlag never_cancelled();

struct ReferenceIndexCacheEntry {
  std::shared_ptr<const DefMap> def_map;
  std::shared_ptr<const ReferenceIndex> index;
};

// The occurrences of the bodies written in one file, sorted as an index's
// lists are and free of repeats. A project's index holds the union of the
// parts of its files. A part depends on its own file's text and on the
// project's map, but not on where the map's items in other files stand:
// typing in a body moves the items after it and so rebuilds the map, yet
// leaves every other file's part as it was.
struct ReferenceFilePart {
  // The shape of the map the part was made with, as the IDE layer digests
  // it: everything the part is made from except where items stand.
  std::array<std::uint64_t, 2> map_shape{};
  std::vector<ReferenceOccurrence> occurrences;

  // The run of occurrences naming `target`.
  std::span<const ReferenceOccurrence> naming(DefId target) const;
};

// Sorts by target, container, file, range start, range end and kind, and
// keeps one of each run of equal occurrences: the order of an index's lists.
void normalize_occurrences(std::vector<ReferenceOccurrence>& occurrences);

struct ReferencePartCacheEntry {
  // The file's revision the part was made from.
  std::uint64_t revision = 0;
  std::shared_ptr<const ReferenceFilePart> part;
};

}  // namespace kez::analysis

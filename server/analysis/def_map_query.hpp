#pragma once
// What the database keeps with a cached definition map: the item tree of
// every file the map was built from. A text edit removes no map; the next
// request compares the current trees with the recorded ones and keeps the
// map when nothing it was built from changed (early cutoff), so member
// indexes and inference results checked against the map object stay valid.
// When the trees differ only in where their items stand (a line typed above
// them, a body grown), the map is copied with those places moved: the copy
// keeps the ids and the layout, and with it the member index and every
// inference result, which read no place.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/fingerprint.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/item_tree.hpp"

namespace kez::analysis {

// One file a map was built from, as it was when the map was cached.
struct DeclarationDependency {
  // For a project map, the tree lowered with the project's configuration.
  std::shared_ptr<const ItemTree> item_tree;
  Fingerprint fingerprint;
  FileId file;
  std::uint8_t kind = kSourceFile;
  // The range the map gave the file's chunk, the whole text; none for a
  // file without a chunk. Text added after the last item moves no item, yet
  // the chunk would no longer cover it.
  std::optional<core::TextRange> chunk_range;
};

struct DefMapCacheEntry {
  // Ascending by file, each file once.
  std::vector<DeclarationDependency> dependencies;
  std::shared_ptr<const DefMap> def_map;
  // The database input epoch at which every dependency last held; 0 for
  // never. An epoch names one state of the inputs, and a verdict depends on
  // nothing else, so a later request in the same epoch needs no check.
  mutable std::atomic<std::uint64_t> validated_epoch{0};
};

// Runs `task` for every index below `count` on the calling thread and up
// to three helper threads, each taking the next index from a shared
// counter; one thread for every `per_thread` indices at most. Returns once
// every call has returned.
void for_each_on_helpers(std::size_t count, std::size_t per_thread, const std::function<void(std::size_t)>& task);

// The full check of a dependency against the file's current tree and kind:
// kind, fingerprints, and the items and imports one by one. Item equality
// includes text ranges, so an edit that moves an item fails it.
bool dependency_holds(const DeclarationDependency& dependency, const ItemTree& current,
                      std::uint8_t current_kind);

}  // namespace kez::analysis

#pragma once
// The analysis database: the inputs (a `Vfs`) and every cached result derived
// from them. Queries take it by const reference from any thread; a writer
// owns it exclusively, which the host's copy-on-write provides: while
// snapshots still point at a database, the host writes to a `clone` instead.
//
// Locking: each cache has its own mutex, held only to look up, store or
// erase, never while computing. Replaced and erased values are destroyed
// after the lock is released, so dropping a value that holds an identity
// lease (which takes the interner's mutex) never happens under a cache lock.
// Only `clone` holds several cache mutexes, all of them in field order.
// Nothing cached holds a database, so there is no ownership cycle.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/analysis/identity.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/analysis/lua_shape.hpp"
#include "server/analysis/vfs.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {

class StdLibraryIndex;
struct Body;
struct BodySourceMap;
struct BodyScopes;
struct BodyResolution;
class MemberIndex;
class DefMap;
struct InferenceResult;
class ReferenceIndex;
// The values of the map and semantic caches; each is defined with the query
// that fills its cache.
struct DefMapCacheEntry;
struct MemberIndexCacheEntry;
struct ReferenceIndexCacheEntry;
struct ReferenceFilePart;
struct ReferencePartCacheEntry;
struct BodyCacheEntry;
struct LocalResolutionCacheEntry;
struct InferenceCacheEntry;

// Names one definition map: kind 0 is the map of the single file `id`,
// kind 1 the map of the project `id`.
struct DefMapKey {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  friend bool operator==(const DefMapKey&, const DefMapKey&) = default;
  friend auto operator<=>(const DefMapKey&, const DefMapKey&) = default;
};
inline constexpr std::uint32_t kFileMap = 0;
inline constexpr std::uint32_t kProjectMap = 1;

// Set means cancelled; polled with acquire loads.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct DefMapKeyHash {
  std::size_t operator()(const DefMapKey& key) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{key.kind} << 32) | key.id);
  }
};

struct ProjectFileKey {
  ProjectId project;
  FileId file;
  friend bool operator==(const ProjectFileKey&, const ProjectFileKey&) = default;
};
struct ProjectFileKeyHash {
  std::size_t operator()(const ProjectFileKey& key) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{key.project.value} << 32) | key.file.value);
  }
};

// Miss counters: each counts the computations of one query.
struct QueryStats {
  std::uint64_t parses = 0;
  std::uint64_t item_trees = 0;
  std::uint64_t def_maps = 0;
  // Maps copied with their items moved instead of built again.
  std::uint64_t moved_def_maps = 0;
  std::uint64_t bodies = 0;
  std::uint64_t local_resolutions = 0;
  std::uint64_t inferences = 0;
  std::uint64_t member_indexes = 0;
  std::uint64_t reference_indexes = 0;
  std::uint64_t reference_parts = 0;
  friend bool operator==(const QueryStats&, const QueryStats&) = default;
};

// One cache of the database. Lookups hand out copies of the stored value
// (shared pointers), so no caller ever holds the lock while using a value.
template <class K, class V, class Hash = std::hash<K>>
class CacheMap {
 public:
  CacheMap() = default;
  // Copies are made by `BaseDb::clone` under the source's lock; the copy
  // gets a mutex of its own.
  CacheMap(const CacheMap&) = delete;
  CacheMap& operator=(const CacheMap&) = delete;

  std::optional<V> get(const K& key) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Insert or replace; the replaced value dies after unlocking.
  void put(K key, V value) {
    std::optional<V> replaced;
    std::lock_guard<std::mutex> hold(mutex_);
    auto [it, fresh] = map_.try_emplace(std::move(key), std::move(value));
    if (!fresh) {
      replaced = std::move(it->second);
      it->second = std::move(value);
    }
    // `hold` is destroyed before `replaced`: declared later, dies first.
  }

  void erase(const K& key) {
    std::optional<V> erased;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = map_.find(key);
      if (it == map_.end()) return;
      erased = std::move(it->second);
      map_.erase(it);
    }
  }

  template <class Pred>
  void erase_if(Pred pred) {
    std::vector<V> erased;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (auto it = map_.begin(); it != map_.end();) {
        if (pred(it->first)) {
          erased.push_back(std::move(it->second));
          it = map_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void clear() {
    std::unordered_map<K, V, Hash> old;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      old.swap(map_);
    }
  }

  // Unordered: callers sort or filter before anything can be observed.
  std::vector<K> keys() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<K> out;
    out.reserve(map_.size());
    for (const auto& entry : map_) out.push_back(entry.first);
    return out;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return map_.size();
  }

  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }
  // The caller holds `lock()` of the source.
  void copy_from_locked(const CacheMap& source) { map_ = source.map_; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<K, V, Hash> map_;
};

// Parse trees are not shared between threads, so each thread keeps its own,
// keyed by (session, revision, file): a revision names one text for good,
// so an edit never needs to invalidate an entry; old ones age out.
struct ParseKey {
  std::uint64_t session = 0;
  std::uint64_t revision = 0;
  FileId file;
  friend bool operator==(const ParseKey&, const ParseKey&) = default;
};
struct ParseKeyHash {
  std::size_t operator()(const ParseKey& key) const noexcept;
};

class ThreadParseCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  // A tree costs a few hundred bytes per source line, so 256 trees of large
  // files would pin hundreds of megabytes on every thread that ever parsed a
  // workspace, and stale revisions of an edited file would pile up the same
  // way. Past this many bytes the oldest entries go as well; the newest
  // entry always stays, however large.
  static constexpr std::size_t kByteBudget = std::size_t{4} << 20;

  std::shared_ptr<const syntax::Parse> get(const ParseKey& key) const;
  // First in, first out by first insertion: reading an entry does not keep
  // it longer, and re-inserting a key keeps its place.
  void insert(const ParseKey& key, std::shared_ptr<const syntax::Parse> parse);
  std::size_t size() const { return entries_.size(); }
  // Heap bytes of the cached trees, each counted once per entry.
  std::size_t bytes() const { return bytes_; }
  // Drops every tree: a worker done with a one-off job over a large
  // document would otherwise keep its tree beside the main thread's.
  void clear() {
    entries_.clear();
    order_.clear();
    bytes_ = 0;
  }

  // The calling thread's cache.
  static ThreadParseCache& current();

 private:
  struct Entry {
    std::shared_ptr<const syntax::Parse> parse;
    std::size_t bytes = 0;
  };
  std::unordered_map<ParseKey, Entry, ParseKeyHash> entries_;
  std::deque<ParseKey> order_;
  std::size_t bytes_ = 0;
};

using StdLibraryResult = std::expected<std::shared_ptr<const StdLibraryIndex>, std::string>;

// The named sizes of every cache, for tests of invalidation.
struct CacheSizes {
  std::size_t item_trees = 0;
  std::size_t project_item_trees = 0;
  std::size_t def_maps = 0;
  std::size_t member_indexes = 0;
  std::size_t reference_indexes = 0;
  std::size_t bodies = 0;
  std::size_t local_resolutions = 0;
  std::size_t inferences = 0;
  std::size_t reference_parts = 0;
  friend bool operator==(const CacheSizes&, const CacheSizes&) = default;
};

class BaseDb : public std::enable_shared_from_this<BaseDb> {
 public:
  // A new empty database sharing the embedded standard library; stops when
  // that library failed to build.
  static std::shared_ptr<BaseDb> create();
  // The same from a given library build result; the test hook for a broken
  // embedded library.
  static std::shared_ptr<BaseDb> create_from(const StdLibraryResult& library);

  BaseDb(const BaseDb&) = delete;
  BaseDb& operator=(const BaseDb&) = delete;

  // A snapshot copy that may be taken while other threads query this one.
  std::shared_ptr<BaseDb> clone() const;
  // The same without the bodies of `file` and what was built on them, for
  // readers that seldom ask for those: the database that goes on to replace
  // them is then their only holder and can drop them as it does. A reader
  // that asks computes them again.
  std::shared_ptr<BaseDb> clone_without_bodies_of(FileId file) const;

  // Exclusive access.
  void apply_change(Change change);
  void set_standard_library(std::shared_ptr<const StdLibraryIndex> index);
  void invalidate_file_text(FileId file);
  void remove_semantic_caches_for_file(FileId file);

  // Queries: shared access, any thread.
  FileText file_text(FileId file) const;
  std::shared_ptr<const syntax::Parse> parse(FileId file) const;
  std::shared_ptr<const ItemTree> item_tree(FileId file) const;
  std::shared_ptr<const ItemTree> project_item_tree(ProjectId project, FileId file) const;
  // What the file's syntax settles of the Lua kezc writes for it.
  std::shared_ptr<const LuaShape> lua_shape(FileId file) const;

  // Definition maps, cached with the item trees they were built from and
  // checked against the current trees on every request (early cutoff).
  // `def_map` needs a file the `Vfs` holds; the others answer null when
  // there is no map.
  std::shared_ptr<const DefMap> def_map(FileId file) const;
  std::shared_ptr<const DefMap> project_def_map(ProjectId project) const;
  // The current map that holds the definition with the file it was
  // interned for; every semantic query starts here.
  std::shared_ptr<const DefMap> current_definition_map(DefId definition) const;
  // The cached map if it still holds, or its copy with moved items when
  // its files' items only moved (the reference index built on it goes); a
  // stale entry is removed together with the member and reference indexes
  // built on it.
  std::shared_ptr<const DefMap> cached_def_map(std::uint32_t kind, std::uint32_t id) const;
  void cache_def_map(std::uint32_t kind, std::uint32_t id, std::shared_ptr<const DefMap> map) const;

  // The lowered body of a chunk, function or method with its source map,
  // and that body's scopes and local resolution (body_query.cpp); none for
  // a definition without a body, map or text.
  struct BodyWithSourceMap {
    std::shared_ptr<const Body> body;
    std::shared_ptr<const BodySourceMap> source_map;
  };
  struct LocalResolution {
    std::shared_ptr<const BodyScopes> scopes;
    std::shared_ptr<const BodyResolution> resolution;
  };
  std::optional<BodyWithSourceMap> body_with_source_map(DefId definition) const;
  std::shared_ptr<const Body> body(DefId definition) const;
  std::shared_ptr<const BodySourceMap> body_source_map(DefId definition) const;
  std::optional<LocalResolution> local_resolution(DefId definition) const;

  // The member index of `map`, cached under `key` while the entry holds a
  // map of the same layout (member_index_query.cpp). `member_index` is the
  // one of a file's own map; it needs a file the `Vfs` holds.
  std::shared_ptr<const MemberIndex> member_index_for_map(DefMapKey key, std::shared_ptr<const DefMap> map) const;
  std::shared_ptr<const MemberIndex> member_index(FileId file) const;

  // The inference of a body, kept while its body, resolution and member
  // index are the very objects it was computed from and the map has the
  // same layout (infer_query.cpp).
  std::shared_ptr<const InferenceResult> infer(DefId definition) const;
  // A project's reference index, kept with the map it was built from; none
  // without a map or once `cancel` is set, and then nothing is cached
  // (reference_index.cpp). Needs the database behind a shared pointer.
  std::shared_ptr<const ReferenceIndex> project_reference_index_cancellable(ProjectId project,
                                                                            const CancelFlag& cancel) const;
  std::shared_ptr<const ReferenceIndex> project_reference_index(ProjectId project) const;
  // The part of a project's reference index that the bodies of `file`
  // make, kept while the file's text is the same and the project's maps
  // keep their shape: the IDE layer builds it on a miss and checks the
  // shape it was made for. An edit then costs only the parts of the files
  // it touched (reference_index.cpp).
  std::shared_ptr<const ReferenceFilePart> cached_reference_part(ProjectId project, FileId file) const;
  void cache_reference_part(ProjectId project, FileId file, std::shared_ptr<const ReferenceFilePart> part) const;

  const Vfs& vfs() const { return vfs_; }
  const std::shared_ptr<SharedInterner>& interner() const { return interner_; }
  const std::shared_ptr<const StdLibraryIndex>& standard_library() const { return standard_library_; }
  std::uint64_t session_id() const { return session_id_; }

  // Test views.
  QueryStats stats_for_test() const;
  CacheSizes cache_sizes_for_test() const;
  // Puts a placeholder entry under `key` into every map cache and under
  // `def` into every semantic cache, so a test can watch what a change
  // removes before the queries that fill those caches exist.
  void seed_caches_for_test(DefMapKey key, DefId def);
  // Placeholders in the member and reference indexes only.
  void seed_map_indexes_for_test(DefMapKey key);
  std::shared_ptr<const DefMapCacheEntry> def_map_entry_for_test(DefMapKey key) const;
  // Every map request compares every dependency item by item, as if no
  // verdict were remembered and no tree were the recorded one.
  void check_def_maps_in_full_for_test() { full_def_map_checks_ = true; }

 private:
  struct Private {};

 public:
  BaseDb(Private, std::uint64_t session_id, std::shared_ptr<SharedInterner> interner,
         std::shared_ptr<const StdLibraryIndex> standard_library);

 private:
  // The maps and what is built on them, with the project item trees, or
  // without them (`clear_maps`) when no project changed.
  void clear_map_caches();
  void clear_maps();
  void treat_as_removed(FileId file);
  void count(std::uint64_t QueryStats::*counter) const;
  bool dependencies_hold(DefMapKey key, const DefMapCacheEntry& entry) const;
  // The entry's map with the items of its changed files moved, cached in
  // its place, when no file changed what it declares; else null.
  std::shared_ptr<const DefMap> moved_def_map(DefMapKey key, const DefMapCacheEntry& entry) const;
  // Lowers the project's files that have no tree yet on several threads,
  // so that building its map only assembles (def_map_query.cpp).
  void lower_project_item_trees(ProjectId project) const;

  Vfs vfs_;
  std::shared_ptr<SharedInterner> interner_;
  std::shared_ptr<const StdLibraryIndex> standard_library_;
  std::uint64_t session_id_ = 0;
  mutable CacheMap<FileId, std::shared_ptr<const ItemTree>> item_trees_;
  mutable CacheMap<ProjectFileKey, std::shared_ptr<const ItemTree>, ProjectFileKeyHash> project_item_trees_;
  mutable CacheMap<FileId, std::shared_ptr<const LuaShape>> lua_shapes_;
  mutable CacheMap<DefMapKey, std::shared_ptr<const DefMapCacheEntry>, DefMapKeyHash> def_maps_;
  mutable CacheMap<DefMapKey, std::shared_ptr<const MemberIndexCacheEntry>, DefMapKeyHash> member_indexes_;
  mutable CacheMap<DefMapKey, std::shared_ptr<const ReferenceIndexCacheEntry>, DefMapKeyHash> reference_indexes_;
  mutable CacheMap<ProjectFileKey, std::shared_ptr<const ReferencePartCacheEntry>, ProjectFileKeyHash>
      reference_parts_;
  mutable CacheMap<DefId, std::shared_ptr<const BodyCacheEntry>> bodies_;
  mutable CacheMap<DefId, std::shared_ptr<const LocalResolutionCacheEntry>> local_resolutions_;
  mutable CacheMap<DefId, std::shared_ptr<const InferenceCacheEntry>> inferences_;
  mutable std::mutex stats_mutex_;
  mutable QueryStats stats_;
  // Names the state of `vfs_`: taken from a process-wide counter when the
  // database is created and at every `apply_change`, kept by copies.
  // Whatever writes `vfs_` must take a new one, or a remembered map verdict
  // would outlive the inputs it was made for.
  std::uint64_t input_epoch_ = 0;
  bool full_def_map_checks_ = false;
};

// The host's write access under copy-on-write: when snapshots still point
// at `db`, `db` moves to a copy first. When it is the only holder, taking a
// reference through a weak pointer (an acquiring update of the shared
// count) orders every read of the holders that released theirs before the
// writes that follow.
BaseDb& make_mut(std::shared_ptr<BaseDb>& db);

}  // namespace kez::analysis

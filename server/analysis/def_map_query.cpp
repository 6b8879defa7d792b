// The definition-map queries of the database and their early cutoff.
#include "server/analysis/def_map_query.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/large_stack.hpp"
#include "server/analysis/db.hpp"

namespace kez::analysis {

bool dependency_holds(const DeclarationDependency& dependency, const ItemTree& current,
                      std::uint8_t current_kind) {
  if (current_kind != dependency.kind) return false;
  if (current.fingerprint() != dependency.fingerprint) return false;
  // A dependency is always recorded with its tree; without one, only the
  // fingerprints could be compared, and they ignore where items stand.
  if (dependency.item_tree == nullptr) return false;
  const ItemTree& recorded = *dependency.item_tree;
  if (current.items() != recorded.items()) return false;
  if (current.imports() != recorded.imports()) return false;
  return current.fingerprint() == recorded.fingerprint();
}

namespace {

DefMapInputs inputs_of(const BaseDb& db) {
  return DefMapInputs{
      db.vfs(),
      db.interner(),
      [&db](FileId file) { return db.item_tree(file); },
      [&db](ProjectId project, FileId file) { return db.project_item_tree(project, file); },
      // A parse covers its whole text, so the root's range needs no parse:
      // parses are cached per thread, and a thread that has not parsed the
      // file (or a workspace larger than its cache) would parse every file
      // of the map again for this alone. A file without text still goes to
      // `parse`, which stops.
      [&db](FileId file) {
        const FileText text = db.file_text(file);
        if (text == nullptr || text->size() > UINT32_MAX) return db.parse(file)->root.text_range();
        return core::TextRange(0, static_cast<std::uint32_t>(text->size()));
      },
  };
}

// Below this many files a map is lowered on the calling thread alone: the
// threads would cost more than they save.
constexpr std::size_t kParallelLoweringFiles = 32;
constexpr std::size_t kFilesPerLoweringThread = 16;
constexpr unsigned kMostLoweringThreads = 4;
constexpr std::size_t kTasksPerCopyingThread = 2;

// Helpers that lower item trees beside the calling thread. They parse as
// deep as the input nests, so each gets a large stack; a system that
// refuses one gets fewer helpers, and with none the calling thread does all
// the work.
class LoweringHelpers {
 public:
  LoweringHelpers(unsigned count, const std::function<void()>& work) : work_(work) {
    for (unsigned i = 0; i < count; ++i) {
      const auto thread = core::start_on_large_stack(&LoweringHelpers::body, this);
      if (!thread) break;
      threads_.push_back(*thread);
    }
  }
  LoweringHelpers(const LoweringHelpers&) = delete;
  LoweringHelpers& operator=(const LoweringHelpers&) = delete;
  ~LoweringHelpers() {
    for (const core::LargeStackThread& thread : threads_) pthread_join(thread.handle, nullptr);
  }

 private:
  static void body(void* raw) { static_cast<LoweringHelpers*>(raw)->work_(); }

  const std::function<void()>& work_;
  std::vector<core::LargeStackThread> threads_;
};

}  // namespace

namespace {

// The cores this process may run on. One held to fewer than the machine
// has (by its affinity, as a container or `taskset` sets it) gains nothing
// from more helpers than that: they only take turns on its cores, each
// with a stack and allocator pages of its own to fault in.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

void for_each_on_helpers(std::size_t count, std::size_t per_thread, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
    }
  };
  static const unsigned cores = usable_cores();
  const std::size_t wanted = std::min<std::size_t>({cores, kMostLoweringThreads, count / per_thread});
  LoweringHelpers helpers(static_cast<unsigned>(wanted > 0 ? wanted - 1 : 0), work);
  work();
}

void BaseDb::lower_project_item_trees(ProjectId project) const {
  const ProjectData* data = vfs_.project(project);
  if (data == nullptr) return;
  // Every file the map may read: those of the project's roots and of its
  // dependency roots; the map's own walk decides which it takes.
  std::vector<FileId> missing;
  for (const auto* roots : {&data->roots, &data->dependency_roots}) {
    for (const ProjectRoot& entry : *roots) {
      const SourceRoot* root = vfs_.source_root(entry.root);
      if (root == nullptr) continue;
      for (FileId file : root->files) {
        if (vfs_.file_kind(file) == kNoFileKind) continue;
        if (project_item_trees_.get(ProjectFileKey{project, file})) continue;
        missing.push_back(file);
      }
    }
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  if (missing.size() < kParallelLoweringFiles) return;

  const core::CfgOptions& cfg = data->cfg;
  // A parse is dropped as soon as its tree is made: keeping thousands in
  // the helpers' caches would only raise the memory the server holds.
  for_each_on_helpers(missing.size(), kFilesPerLoweringThread, [&](std::size_t i) {
    const FileId file = missing[i];
    const FileText text = vfs_.file_text(file);
    if (text == nullptr) return;
    count(&QueryStats::parses);
    const syntax::Parse parsed = syntax::parse_source_file(*text);
    count(&QueryStats::item_trees);
    project_item_trees_.put(ProjectFileKey{project, file},
                            std::make_shared<const ItemTree>(ItemTree::lower_with_cfg(parsed.root, cfg)));
  });
}

std::shared_ptr<const DefMap> BaseDb::def_map(FileId file) const {
  if (auto cached = cached_def_map(kFileMap, file.value)) return cached;
  count(&QueryStats::def_maps);
  auto map = std::make_shared<const DefMap>(DefMap::build_inner(inputs_of(*this), std::nullopt, file));
  cache_def_map(kFileMap, file.value, map);
  return map;
}

std::shared_ptr<const DefMap> BaseDb::project_def_map(ProjectId project) const {
  if (auto cached = cached_def_map(kProjectMap, project.value)) return cached;
  lower_project_item_trees(project);
  count(&QueryStats::def_maps);
  // The copies out of the item trees go to the helpers two tasks a thread
  // at least: a small project copies on this thread alone.
  const ForEachIndex for_each = [](std::size_t tasks, const std::function<void(std::size_t)>& task) {
    for_each_on_helpers(tasks, kTasksPerCopyingThread, task);
  };
  std::optional<DefMap> built = DefMap::build_project(inputs_of(*this), project, for_each);
  // Nothing is cached, so the next request tries (and counts) again.
  if (!built) return nullptr;
  auto map = std::make_shared<const DefMap>(std::move(*built));
  cache_def_map(kProjectMap, project.value, map);
  return map;
}

void BaseDb::cache_def_map(std::uint32_t kind, std::uint32_t id, std::shared_ptr<const DefMap> map) const {
  if (map == nullptr) return;
  std::set<FileId> files;
  std::map<FileId, core::TextRange> chunks;
  for (const ModuleData& module : map->modules()) {
    if (module.file) files.insert(*module.file);
  }
  for (const Definition& definition : map->definitions()) {
    files.insert(definition.range.file);
    if (definition.kind == DefinitionKind::Chunk) chunks.emplace(definition.range.file, definition.range.range);
  }

  auto entry = std::make_shared<DefMapCacheEntry>();
  for (FileId file : files) {
    // The kind first: a file without one has no text either, and asking
    // for its tree would stop the server.
    const std::uint8_t file_kind = vfs_.file_kind(file);
    if (file_kind == kNoFileKind) continue;
    auto tree = kind == kProjectMap ? project_item_tree(ProjectId(id), file) : item_tree(file);
    auto chunk = chunks.find(file);
    entry->dependencies.push_back(DeclarationDependency{
        tree, tree->fingerprint(), file, file_kind,
        chunk == chunks.end() ? std::nullopt : std::optional<core::TextRange>(chunk->second)});
  }
  entry->def_map = std::move(map);
  // Built from the inputs of this very epoch.
  entry->validated_epoch.store(input_epoch_, std::memory_order_relaxed);
  def_maps_.put(DefMapKey{kind, id}, std::move(entry));
}

bool BaseDb::dependencies_hold(DefMapKey key, const DefMapCacheEntry& entry) const {
  for (const DeclarationDependency& dependency : entry.dependencies) {
    const FileText text = vfs_.file_text(dependency.file);
    if (text == nullptr) return false;
    // The chunk spans the whole text, and the queries that look for the
    // body at an offset go by that range.
    if (dependency.chunk_range &&
        (dependency.chunk_range->start != 0 || dependency.chunk_range->end != text->size())) {
      return false;
    }
    // Lowers the file again when an edit removed its tree; the tree then
    // serves the rebuild that follows a stale verdict.
    auto current = key.kind == kProjectMap ? project_item_tree(ProjectId(key.id), dependency.file)
                                           : item_tree(dependency.file);
    const std::uint8_t current_kind = vfs_.file_kind(dependency.file);
    // The recorded tree itself is equal to what was recorded.
    if (!full_def_map_checks_ && current.get() == dependency.item_tree.get()) {
      if (current_kind != dependency.kind) return false;
      continue;
    }
    if (!dependency_holds(dependency, *current, current_kind)) return false;
    // Equal to the recorded tree in every item and import, so the recorded
    // one serves as the file's tree from now on: the map's definitions
    // point into it and keep it anyway, and holding the new one beside it
    // kept two trees of every file edited since the map was built.
    if (key.kind == kProjectMap) {
      project_item_trees_.put(ProjectFileKey{ProjectId(key.id), dependency.file}, dependency.item_tree);
    } else {
      item_trees_.put(dependency.file, dependency.item_tree);
    }
  }
  return true;
}

std::shared_ptr<const DefMap> BaseDb::moved_def_map(DefMapKey key, const DefMapCacheEntry& entry) const {
  if (entry.def_map == nullptr) return nullptr;
  auto next = std::make_shared<DefMapCacheEntry>();
  next->dependencies.reserve(entry.dependencies.size());
  // The trees are held here: `moved` points into them.
  std::vector<std::shared_ptr<const ItemTree>> held;
  std::vector<MovedItems> moved;
  for (const DeclarationDependency& dependency : entry.dependencies) {
    const FileText text = vfs_.file_text(dependency.file);
    if (text == nullptr || text->size() > UINT32_MAX || dependency.item_tree == nullptr) return nullptr;
    const std::uint8_t current_kind = vfs_.file_kind(dependency.file);
    if (current_kind != dependency.kind) return nullptr;
    auto current = key.kind == kProjectMap ? project_item_tree(ProjectId(key.id), dependency.file)
                                           : item_tree(dependency.file);
    const core::TextRange whole(0, static_cast<std::uint32_t>(text->size()));
    const bool same_items =
        current.get() == dependency.item_tree.get() || dependency_holds(dependency, *current, current_kind);
    if (!same_items && !same_declarations(*dependency.item_tree, *current)) return nullptr;
    if (!same_items || (dependency.chunk_range && *dependency.chunk_range != whole)) {
      moved.push_back(MovedItems{dependency.file, dependency.item_tree.get(), current.get(), whole});
    }
    DeclarationDependency& updated = next->dependencies.emplace_back(dependency);
    updated.item_tree = current;
    updated.fingerprint = current->fingerprint();
    if (updated.chunk_range) updated.chunk_range = whole;
    held.push_back(std::move(current));
  }
  if (moved.empty()) return nullptr;
  std::optional<DefMap> map = entry.def_map->with_moved_items(moved);
  if (!map) return nullptr;
  count(&QueryStats::moved_def_maps);
  next->def_map = std::make_shared<const DefMap>(std::move(*map));
  next->validated_epoch.store(input_epoch_, std::memory_order_relaxed);
  std::shared_ptr<const DefMap> out = next->def_map;
  def_maps_.put(key, std::move(next));
  // The member index reads no place and holds for the new map's layout; a
  // reference index records places, so it goes.
  reference_indexes_.erase(key);
  return out;
}

std::shared_ptr<const DefMap> BaseDb::cached_def_map(std::uint32_t kind, std::uint32_t id) const {
  const DefMapKey key{kind, id};
  std::optional<std::shared_ptr<const DefMapCacheEntry>> found = def_maps_.get(key);
  if (!found || *found == nullptr) return nullptr;
  std::shared_ptr<const DefMapCacheEntry> entry = std::move(*found);
  if (!full_def_map_checks_ && entry->validated_epoch.load(std::memory_order_relaxed) == input_epoch_) {
    return entry->def_map;
  }
  if (dependencies_hold(key, *entry)) {
    entry->validated_epoch.store(input_epoch_, std::memory_order_relaxed);
    return entry->def_map;
  }
  if (auto moved = moved_def_map(key, *entry)) return moved;
  // Stale: whatever the key holds now goes, even an entry another thread
  // stored meanwhile; the next request rebuilds it. Our copy goes last, so
  // that a map nobody else holds releases its ids before the rebuild.
  def_maps_.erase(key);
  member_indexes_.erase(key);
  reference_indexes_.erase(key);
  entry.reset();
  return nullptr;
}

std::shared_ptr<const DefMap> BaseDb::current_definition_map(DefId definition) const {
  struct Identity {
    std::uint32_t map_kind;
    std::uint32_t map_id;
    std::uint32_t file;
  };
  // The interner's lock is released before any map query: building a map
  // interns under the same lock.
  std::optional<Identity> identity = interner_->inspect([definition](const IdentityInterner& interner) {
    const DefLoc* loc = interner.definition(definition);
    return loc ? std::optional<Identity>(Identity{loc->map_kind, loc->map_id, loc->file}) : std::nullopt;
  });
  if (!identity) return nullptr;
  std::shared_ptr<const DefMap> map;
  if (identity->map_kind == kFileMap) {
    if (vfs_.file_text(FileId(identity->map_id)) == nullptr) return nullptr;
    map = def_map(FileId(identity->map_id));
  } else if (identity->map_kind == kProjectMap) {
    map = project_def_map(ProjectId(identity->map_id));
  }
  if (map == nullptr) return nullptr;
  const Definition* held = map->definition(definition);
  if (held == nullptr || held->range.file.value != identity->file) return nullptr;
  return map;
}

void BaseDb::seed_map_indexes_for_test(DefMapKey key) {
  member_indexes_.put(key, nullptr);
  reference_indexes_.put(key, nullptr);
}

std::shared_ptr<const DefMapCacheEntry> BaseDb::def_map_entry_for_test(DefMapKey key) const {
  return def_maps_.get(key).value_or(nullptr);
}

}  // namespace kez::analysis

#include "server/analysis/db.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <variant>

#include "common/core/stop.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis {

namespace {

// Databases are numbered from 1; a copy keeps its source's number, so the
// per-thread parse entries of a lineage serve all its copies.
std::atomic<std::uint64_t> next_session_id{1};
// Input epochs are unique across all databases of the process, so a verdict
// remembered under one epoch is never taken for another state of the inputs.
std::atomic<std::uint64_t> next_input_epoch{1};

}  // namespace

std::size_t ParseKeyHash::operator()(const ParseKey& key) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(key.session);
  h ^= std::hash<std::uint64_t>{}(key.revision) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint32_t>{}(key.file.value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::shared_ptr<const syntax::Parse> ThreadParseCache::get(const ParseKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.parse;
}

namespace {

std::size_t parse_bytes(const syntax::Parse& parse) {
  std::size_t bytes = parse.root.tree()->heap_bytes() + parse.errors.capacity() * sizeof(syntax::ParseError);
  for (const syntax::ParseError& error : parse.errors) bytes += error.message.capacity();
  return bytes;
}

}  // namespace

void ThreadParseCache::insert(const ParseKey& key, std::shared_ptr<const syntax::Parse> parse) {
  const std::size_t bytes = parse_bytes(*parse);
  auto [it, fresh] = entries_.try_emplace(key, Entry{parse, bytes});
  if (!fresh) {
    bytes_ -= it->second.bytes;
    it->second = Entry{std::move(parse), bytes};
  } else {
    order_.push_back(key);
  }
  bytes_ += bytes;
  while (!order_.empty()) {
    const bool over_count = entries_.size() > kCapacity;
    // The entry just stored stays, even alone over the budget.
    const bool over_bytes = bytes_ > kByteBudget && !(order_.front() == key);
    if (!over_count && !over_bytes) break;
    auto oldest = entries_.find(order_.front());
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
    order_.pop_front();
  }
}

ThreadParseCache& ThreadParseCache::current() {
  thread_local ThreadParseCache cache;
  return cache;
}

BaseDb::BaseDb(Private, std::uint64_t session_id, std::shared_ptr<SharedInterner> interner,
               std::shared_ptr<const StdLibraryIndex> standard_library)
    : interner_(std::move(interner)), standard_library_(std::move(standard_library)), session_id_(session_id) {}

std::shared_ptr<BaseDb> BaseDb::create() { return create_from(analysis::standard_library()); }

std::shared_ptr<BaseDb> BaseDb::create_from(const StdLibraryResult& library) {
  const std::uint64_t session = next_session_id.fetch_add(1, std::memory_order_relaxed);
  auto index = valid_standard_library(library);
  auto db = std::make_shared<BaseDb>(Private{}, session, std::make_shared<SharedInterner>(), std::move(index));
  db->input_epoch_ = next_input_epoch.fetch_add(1, std::memory_order_relaxed);
  return db;
}

std::shared_ptr<BaseDb> BaseDb::clone() const {
  auto copy = std::make_shared<BaseDb>(Private{}, session_id_, interner_, standard_library_);
  // Nobody writes the inputs of a shared database, so they copy unlocked.
  copy->vfs_ = vfs_;
  copy->input_epoch_ = input_epoch_;
  copy->full_def_map_checks_ = full_def_map_checks_;
  // All eleven locks at once, in field order, so the copy sees one state of
  // every cache; released in reverse as the locks go out of scope.
  auto l1 = item_trees_.lock();
  auto l2 = project_item_trees_.lock();
  auto l2s = lua_shapes_.lock();
  auto l3 = def_maps_.lock();
  auto l4 = member_indexes_.lock();
  auto l5 = reference_indexes_.lock();
  auto l6 = reference_parts_.lock();
  auto l7 = bodies_.lock();
  auto l8 = local_resolutions_.lock();
  auto l9 = inferences_.lock();
  std::unique_lock<std::mutex> l10(stats_mutex_);
  copy->item_trees_.copy_from_locked(item_trees_);
  copy->project_item_trees_.copy_from_locked(project_item_trees_);
  copy->lua_shapes_.copy_from_locked(lua_shapes_);
  copy->def_maps_.copy_from_locked(def_maps_);
  copy->member_indexes_.copy_from_locked(member_indexes_);
  copy->reference_indexes_.copy_from_locked(reference_indexes_);
  copy->reference_parts_.copy_from_locked(reference_parts_);
  copy->bodies_.copy_from_locked(bodies_);
  copy->local_resolutions_.copy_from_locked(local_resolutions_);
  copy->inferences_.copy_from_locked(inferences_);
  copy->stats_ = stats_;
  return copy;
}

std::shared_ptr<BaseDb> BaseDb::clone_without_bodies_of(FileId file) const {
  std::shared_ptr<BaseDb> copy = clone();
  copy->remove_semantic_caches_for_file(file);
  return copy;
}

BaseDb& make_mut(std::shared_ptr<BaseDb>& db) {
  if (db.use_count() != 1) {
    db = db->clone();
    return *db;
  }
  // The count was read relaxed; re-taking a reference through a weak
  // pointer is an acquiring read-modify-write of the same count, which
  // orders the released holders' reads before our writes.
  std::weak_ptr<BaseDb> weak = db;
  std::shared_ptr<BaseDb> again = weak.lock();
  return *again;
}

void BaseDb::set_standard_library(std::shared_ptr<const StdLibraryIndex> index) {
  if (index == standard_library_) return;
  standard_library_ = std::move(index);
  member_indexes_.clear();
  inferences_.clear();
  // Reference indexes are built from inference results and checked only
  // against their project map, so they would keep the old library's answers.
  reference_indexes_.clear();
  reference_parts_.clear();
}

void BaseDb::invalidate_file_text(FileId file) {
  item_trees_.erase(file);
  lua_shapes_.erase(file);
  project_item_trees_.erase_if([file](const ProjectFileKey& key) { return key.file == file; });
  reference_indexes_.clear();
  // The other files' parts stay: each depends on its own text alone.
  reference_parts_.erase_if([file](const ProjectFileKey& key) { return key.file == file; });
}

void BaseDb::remove_semantic_caches_for_file(FileId file) {
  // Keys are copied before the interner is locked, and entries erased after
  // it is released: an erased entry may hold the last pointer to a map,
  // whose lease takes the interner's mutex.
  std::vector<DefId> candidates = bodies_.keys();
  for (DefId id : local_resolutions_.keys()) candidates.push_back(id);
  for (DefId id : inferences_.keys()) candidates.push_back(id);
  std::set<DefId> doomed = interner_->inspect([&](const IdentityInterner& interner) {
    std::set<DefId> out;
    for (DefId id : candidates) {
      const DefLoc* loc = interner.definition(id);
      if (loc != nullptr && loc->file == file.value) out.insert(id);
    }
    return out;
  });
  for (DefId id : doomed) {
    bodies_.erase(id);
    local_resolutions_.erase(id);
    inferences_.erase(id);
  }
}

void BaseDb::clear_map_caches() {
  project_item_trees_.clear();
  clear_maps();
}

void BaseDb::clear_maps() {
  def_maps_.clear();
  member_indexes_.clear();
  reference_indexes_.clear();
  reference_parts_.clear();
}

void BaseDb::treat_as_removed(FileId file) {
  invalidate_file_text(file);
  clear_maps();
  // The file's semantic entries were dropped before any map cache was
  // emptied (see apply_change); once the maps are gone their ids may be
  // free and no longer name the file.
}

namespace {

bool same_path(const VfsPath* stored, const std::optional<VfsPath>& given) {
  if (stored == nullptr || !given.has_value()) return stored == nullptr && !given.has_value();
  return *stored == *given;  // both normalised: equal components, equal text
}

}  // namespace

void BaseDb::apply_change(Change change) {
  input_epoch_ = next_input_epoch.fetch_add(1, std::memory_order_relaxed);
  // Removed projects: drop the semantic entries of the definitions their
  // maps interned, while those maps still hold the ids.
  for (const ProjectChange& project : change.projects) {
    const auto* removed = std::get_if<ProjectChange::Remove>(&project.change);
    if (removed == nullptr) continue;
    std::vector<DefId> candidates = bodies_.keys();
    for (DefId id : local_resolutions_.keys()) candidates.push_back(id);
    for (DefId id : inferences_.keys()) candidates.push_back(id);
    std::set<DefId> doomed = interner_->inspect([&](const IdentityInterner& interner) {
      std::set<DefId> out;
      for (DefId id : candidates) {
        const DefLoc* loc = interner.definition(id);
        if (loc != nullptr && loc->map_kind == kProjectMap && loc->map_id == removed->project.value) {
          out.insert(id);
        }
      }
      return out;
    });
    for (DefId id : doomed) {
      bodies_.erase(id);
      local_resolutions_.erase(id);
      inferences_.erase(id);
    }
  }

  // Files that this change removes, directly or with their root. Their
  // semantic entries go first, before any map cache is emptied: emptying
  // can free the ids, and a freed id no longer tells which file it named.
  std::vector<FileId> removed_files;
  for (const SourceRootChange& root : change.roots) {
    const auto* removed = std::get_if<SourceRootChange::Remove>(&root.change);
    if (removed == nullptr) continue;
    if (const SourceRoot* stored = vfs_.source_root(removed->root)) {
      removed_files.insert(removed_files.end(), stored->files.begin(), stored->files.end());
    }
  }
  for (const FileChange& file : change.files) {
    if (const auto* removed = std::get_if<FileChange::Remove>(&file.change)) removed_files.push_back(removed->file);
  }
  for (FileId file : removed_files) remove_semantic_caches_for_file(file);

  bool map_level = false;
  for (const SourceRootChange& root : change.roots) {
    if (const auto* removed = std::get_if<SourceRootChange::Remove>(&root.change)) {
      map_level = map_level || vfs_.source_root(removed->root) != nullptr;
    } else {
      const auto& set = std::get<SourceRootChange::Set>(root.change);
      const SourceRoot* stored = vfs_.source_root(set.root);
      map_level = map_level || stored == nullptr || stored->kind != set.kind;
    }
  }
  for (const ProjectChange& project : change.projects) {
    if (const auto* removed = std::get_if<ProjectChange::Remove>(&project.change)) {
      map_level = map_level || vfs_.project(removed->project) != nullptr;
    } else {
      const auto& set = std::get<ProjectChange::Set>(project.change);
      const ProjectData* stored = vfs_.project(set.project);
      map_level = map_level || stored == nullptr || !(*stored == set.data);
    }
  }
  if (map_level) clear_map_caches();

  for (const SourceRootChange& root : change.roots) {
    const auto* removed = std::get_if<SourceRootChange::Remove>(&root.change);
    if (removed == nullptr) continue;
    if (const SourceRoot* stored = vfs_.source_root(removed->root)) {
      for (FileId file : stored->files) treat_as_removed(file);
    }
  }

  for (const FileChange& file : change.files) {
    if (const auto* set = std::get_if<FileChange::SetText>(&file.change)) {
      const FileText stored = vfs_.file_text(set->file);
      const bool same = stored != nullptr && set->text != nullptr && *stored == *set->text;
      if (!same) invalidate_file_text(set->file);
    } else if (const auto* set = std::get_if<FileChange::SetFileWithPath>(&file.change)) {
      const std::optional<SourceRootId> root = vfs_.file_root(set->file);
      // The kind is stored as its low bit; compare it the way it is stored,
      // so resending a file with the same effective kind changes nothing.
      const bool structural = !root.has_value() || *root != set->root ||
                              vfs_.file_kind(set->file) != (set->kind & 1) ||
                              !same_path(vfs_.file_path(set->file), set->path);
      if (structural) {
        // The other files' trees stay: a tree depends on its own text and
        // its project's configuration alone. Lowering every file of a large
        // workspace again cost each document opened beside it a second.
        invalidate_file_text(set->file);
        clear_maps();
        continue;
      }
      const FileText stored = vfs_.file_text(set->file);
      const bool same = stored != nullptr && set->text != nullptr && *stored == *set->text;
      if (!same) invalidate_file_text(set->file);
    } else {
      treat_as_removed(std::get<FileChange::Remove>(file.change).file);
    }
  }

  vfs_.apply_change(std::move(change));
}

FileText BaseDb::file_text(FileId file) const { return vfs_.file_text(file); }

std::shared_ptr<const syntax::Parse> BaseDb::parse(FileId file) const {
  const ParseKey key{session_id_, vfs_.file_revision(file).value_or(0), file};
  ThreadParseCache& cache = ThreadParseCache::current();
  if (auto hit = cache.get(key)) return hit;
  const FileText text = vfs_.file_text(file);
  if (text == nullptr) core::internal_stop("cannot parse unknown file " + debug_form(file));
  count(&QueryStats::parses);
  auto parsed = std::make_shared<const syntax::Parse>(syntax::parse_source_file(*text));
  cache.insert(key, parsed);
  return parsed;
}

std::shared_ptr<const ItemTree> BaseDb::item_tree(FileId file) const {
  if (auto hit = item_trees_.get(file)) return *hit;
  const auto parsed = parse(file);
  count(&QueryStats::item_trees);
  auto tree = std::make_shared<const ItemTree>(ItemTree::lower(parsed->root));
  item_trees_.put(file, tree);
  return tree;
}

std::shared_ptr<const ItemTree> BaseDb::project_item_tree(ProjectId project, FileId file) const {
  const ProjectFileKey key{project, file};
  if (auto hit = project_item_trees_.get(key)) return *hit;
  const auto parsed = parse(file);
  const ProjectData* data = vfs_.project(project);
  const core::CfgOptions cfg = data != nullptr ? data->cfg : core::CfgOptions{};
  count(&QueryStats::item_trees);
  auto tree = std::make_shared<const ItemTree>(ItemTree::lower_with_cfg(parsed->root, cfg));
  project_item_trees_.put(key, tree);
  return tree;
}

std::shared_ptr<const LuaShape> BaseDb::lua_shape(FileId file) const {
  if (auto hit = lua_shapes_.get(file)) return *hit;
  const auto parsed = parse(file);
  LuaShape built = analysis::lua_shape(parsed->root, kLuaStatementNestingLimit);
  built.parses = parsed->errors.empty();
  auto shape = std::make_shared<const LuaShape>(std::move(built));
  lua_shapes_.put(file, shape);
  return shape;
}

void BaseDb::count(std::uint64_t QueryStats::*counter) const {
  std::lock_guard<std::mutex> hold(stats_mutex_);
  ++(stats_.*counter);
}

QueryStats BaseDb::stats_for_test() const {
  std::lock_guard<std::mutex> hold(stats_mutex_);
  return stats_;
}

CacheSizes BaseDb::cache_sizes_for_test() const {
  return CacheSizes{item_trees_.size(),     project_item_trees_.size(), def_maps_.size(),
                    member_indexes_.size(), reference_indexes_.size(),  bodies_.size(),
                    local_resolutions_.size(), inferences_.size(), reference_parts_.size()};
}

void BaseDb::seed_caches_for_test(DefMapKey key, DefId def) {
  def_maps_.put(key, nullptr);
  member_indexes_.put(key, nullptr);
  reference_indexes_.put(key, nullptr);
  bodies_.put(def, nullptr);
  local_resolutions_.put(def, nullptr);
  inferences_.put(def, nullptr);
}

}  // namespace kez::analysis

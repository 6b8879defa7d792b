/*
 * Gives each distinct key a small integer id and counts its holders. Interning looks the key up by
 * hash and equality: a hit raises the count, a miss takes the last freed id or opens a new slot.
 * Releasing lowers the count and, at zero, erases the key and frees the id. Slots, counts, free
 * list and lookup table must change together, so the shared interner wraps each operation in a
 * mutex. A lease gives its ids back when destroyed.
 */
#include "server/analysis/identity.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "common/core/stop.hpp"

namespace kez::analysis {
namespace {

// Shifting the seed makes the result depend on field order, so swapping two field values normally
// changes the hash. Unsigned overflow wraps.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Both number spaces share the same bookkeeping; only the key type and the
// stop message differ. A slot points at its key in the lookup table, whose
// nodes stay where they are: each key is held once.
template <class Id, class Loc, class Hash>
Id intern_in(std::vector<const Loc*>& slots, std::vector<std::uint32_t>& counts, std::vector<Id>& free_ids,
             std::unordered_map<Loc, Id, Hash>& ids, Loc&& loc, std::size_t id_space, std::string_view exhausted) {
  if (auto found = ids.find(loc); found != ids.end()) {
    ++counts[found->second.value];
    return found->second;
  }
  Id id;
  if (!free_ids.empty()) {
    // The id is only read here and popped after the table insert, so an insert that throws leaves
    // the free list complete.
    id = free_ids.back();
  } else {
    if (slots.size() >= id_space) core::internal_stop(exhausted);
    id = Id(static_cast<std::uint32_t>(slots.size()));
  }
  const Loc* key = &ids.emplace(std::move(loc), id).first->first;
  // Equality marks a fresh slot, since recycled ids are below slots.size(). With three slots, a
  // new id 3 appends, while a recycled 1 overwrites slot 1.
  if (id.value == slots.size()) {
    slots.push_back(key);
    counts.push_back(1);
  } else {
    free_ids.pop_back();
    slots[id.value] = key;
    counts[id.value] = 1;
  }
  return id;
}

// Undoes one intern per list entry, so an id listed twice loses two holds. Freed ids go to the
// back of the free list, where intern_in takes them first.
template <class Id, class Loc, class Hash>
void release_in(std::vector<const Loc*>& slots, std::vector<std::uint32_t>& counts, std::vector<Id>& free_ids,
                std::unordered_map<Loc, Id, Hash>& ids, const std::vector<Id>& released) {
  for (Id id : released) {
    if (id.value >= counts.size()) continue;
    std::uint32_t& count = counts[id.value];
    // The old count decides: from 2 the id stays live at 1, from 1 it drops to 0 and is freed. At
    // 0 its slot is already null, and the null check below keeps it from entering the free list
    // twice.
    const std::uint32_t before = count;
    if (count > 0) --count;
    if (before > 1) continue;
    const Loc* loc = std::exchange(slots[id.value], nullptr);
    if (loc == nullptr) continue;
    // Found first: the key to erase by lives in the node being erased.
    ids.erase(ids.find(*loc));
    free_ids.push_back(id);
  }
}

}  // namespace

std::size_t DefLocHash::operator()(const DefLoc& loc) const noexcept {
  std::size_t h = std::hash<std::string>{}(loc.key);
  h = mix(h, loc.map_kind);
  h = mix(h, loc.map_id);
  return mix(h, loc.file);
}

// The hash uses only fields that operator== compares, so equal locations hash alike. If a root and
// a child collide, the variant comparison still tells them apart.
std::size_t ModuleLocHash::operator()(const ModuleLoc& loc) const noexcept {
  if (const auto* root = std::get_if<ModuleLoc::Root>(&loc.loc)) {
    return mix(mix(mix(0, root->map_kind), root->map_id), root->file);
  }
  const auto& child = std::get<ModuleLoc::Child>(loc.loc);
  std::size_t h = mix(std::hash<std::string>{}(child.name), 1);
  h = mix(h, child.map_kind);
  h = mix(h, child.map_id);
  h = mix(h, child.parent.value);
  return mix(h, child.ordinal);
}

// The smaller limit wins, which keeps definition ids below FIRST_RESERVED_DEF_ID even when
// id_space_ is larger.
DefId IdentityInterner::intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                                          std::string_view key) {
  return intern_in(definition_slots_, definition_refcounts_, free_definitions_, definition_ids_,
                   DefLoc{map_kind, map_id, file, std::string(key)},
                   std::min<std::size_t>(id_space_, FIRST_RESERVED_DEF_ID), "definition identity space exhausted");
}

DefId IdentityInterner::intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                                          std::string&& key) {
  return intern_in(definition_slots_, definition_refcounts_, free_definitions_, definition_ids_,
                   DefLoc{map_kind, map_id, file, std::move(key)},
                   std::min<std::size_t>(id_space_, FIRST_RESERVED_DEF_ID), "definition identity space exhausted");
}

ModuleId IdentityInterner::intern_module(ModuleLoc loc) {
  return intern_in(module_slots_, module_refcounts_, free_modules_, module_ids_, std::move(loc), id_space_,
                   "module identity space exhausted");
}

void IdentityInterner::release(const std::vector<DefId>& definitions, const std::vector<ModuleId>& modules) {
  release_in(definition_slots_, definition_refcounts_, free_definitions_, definition_ids_, definitions);
  release_in(module_slots_, module_refcounts_, free_modules_, module_ids_, modules);
}

// Null means the id is freed or was never handed out. The pointer leads into the lookup table and
// is valid only until the id's last hold is released.
const DefLoc* IdentityInterner::definition(DefId id) const {
  return id.value < definition_slots_.size() ? definition_slots_[id.value] : nullptr;
}

const ModuleLoc* IdentityInterner::module(ModuleId id) const {
  return id.value < module_slots_.size() ? module_slots_[id.value] : nullptr;
}

std::uint32_t IdentityInterner::definition_count(DefId id) const {
  return id.value < definition_refcounts_.size() ? definition_refcounts_[id.value] : 0;
}

std::uint32_t IdentityInterner::module_count(ModuleId id) const {
  return id.value < module_refcounts_.size() ? module_refcounts_[id.value] : 0;
}

DefId SharedInterner::intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                                        std::string_view key) {
  std::lock_guard<std::mutex> hold(mutex_);
  return interner_.intern_definition(map_kind, map_id, file, key);
}

// Key texts are used up even when a key is already known, because each is moved into a temporary
// location for the lookup.
void SharedInterner::intern_definitions(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                                        std::span<std::string> keys, std::span<DefId> ids) {
  if (ids.size() != keys.size()) core::internal_stop("one id per interned key");
  std::lock_guard<std::mutex> hold(mutex_);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ids[i] = interner_.intern_definition(map_kind, map_id, file, std::move(keys[i]));
  }
}

ModuleId SharedInterner::intern_root_module(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file) {
  ModuleLoc loc{ModuleLoc::Root{map_kind, map_id, file}};
  std::lock_guard<std::mutex> hold(mutex_);
  return interner_.intern_module(std::move(loc));
}

ModuleId SharedInterner::intern_child_module(std::uint32_t map_kind, std::uint32_t map_id, ModuleId parent,
                                             std::string_view name, std::uint32_t ordinal) {
  ModuleLoc loc{ModuleLoc::Child{std::string(name), map_kind, map_id, parent, ordinal}};
  std::lock_guard<std::mutex> hold(mutex_);
  return interner_.intern_module(std::move(loc));
}

void SharedInterner::release(const std::vector<DefId>& definitions, const std::vector<ModuleId>& modules) {
  std::lock_guard<std::mutex> hold(mutex_);
  interner_.release(definitions, modules);
}

IdentityLease::IdentityLease(std::vector<DefId> definitions, std::vector<ModuleId> modules,
                             std::weak_ptr<SharedInterner> interner)
    : definitions_(std::move(definitions)), modules_(std::move(modules)), interner_(std::move(interner)) {}

// The locked pointer keeps the interner alive through the release. That call takes the interner's
// mutex, which is not recursive, so a lease's last reference must not be dropped inside an inspect
// callback.
IdentityLease::~IdentityLease() {
  if (std::shared_ptr<SharedInterner> interner = interner_.lock()) {
    interner->release(definitions_, modules_);
  }
}

// Takes no holds itself: the caller must have interned each id once per listing, since the
// destructor releases what the lists name.
std::shared_ptr<IdentityLease> lease_identities(const std::shared_ptr<SharedInterner>& interner,
                                                std::vector<DefId> definitions, std::vector<ModuleId> modules) {
  return std::make_shared<IdentityLease>(std::move(definitions), std::move(modules), interner);
}

}  // namespace kez::analysis

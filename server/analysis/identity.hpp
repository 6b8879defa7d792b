#pragma once
// Stable small identities for definitions and modules. One interner is
// shared by a database and all its copies, so a definition keeps its id when
// its map is rebuilt; each built map holds a lease on the ids it interned,
// and ids no map holds any more are recycled, last freed first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "server/analysis/ids.hpp"

namespace kez::analysis {

// The identity of a definition: the map that interned it (kind 0 file map,
// 1 project map, and its id), the file it belongs to, and its key text.
struct DefLoc {
  std::uint32_t map_kind = 0;
  std::uint32_t map_id = 0;
  std::uint32_t file = 0;
  std::string key;

  friend bool operator==(const DefLoc&, const DefLoc&) = default;
};

struct ModuleLoc {
  // The root module of a map, named by the map's root file.
  struct Root {
    std::uint32_t map_kind = 0;
    std::uint32_t map_id = 0;
    std::uint32_t file = 0;
    friend bool operator==(const Root&, const Root&) = default;
  };
  // A module implied by a directory; `ordinal` counts earlier children of
  // the same parent with the same name in one build.
  struct Child {
    std::string name;
    std::uint32_t map_kind = 0;
    std::uint32_t map_id = 0;
    ModuleId parent;
    std::uint32_t ordinal = 0;
    friend bool operator==(const Child&, const Child&) = default;
  };
  std::variant<Root, Child> loc;

  friend bool operator==(const ModuleLoc&, const ModuleLoc&) = default;
};

struct DefLocHash {
  std::size_t operator()(const DefLoc& loc) const noexcept;
};
struct ModuleLocHash {
  std::size_t operator()(const ModuleLoc& loc) const noexcept;
};

class IdentityInterner {
 public:
  IdentityInterner() = default;
  // The slots point into the lookup table, which a copy would not share.
  IdentityInterner(const IdentityInterner&) = delete;
  IdentityInterner& operator=(const IdentityInterner&) = delete;

  // Returns the id of the key, allocating one when it is new, and counts one
  // more holder of it.
  DefId intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                          std::string_view key);
  // The same, keeping the key's text instead of copying it.
  DefId intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file, std::string&& key);
  ModuleId intern_module(ModuleLoc loc);

  // Gives back one hold on each id, in list order. Ids the interner never
  // handed out are ignored; counts never go below zero.
  void release(const std::vector<DefId>& definitions, const std::vector<ModuleId>& modules);

  // Reading, for tests and diagnostics of the interner itself.
  const DefLoc* definition(DefId id) const;
  const ModuleLoc* module(ModuleId id) const;
  std::uint32_t definition_count(DefId id) const;
  std::uint32_t module_count(ModuleId id) const;
  std::size_t definition_slot_count() const { return definition_slots_.size(); }
  std::size_t module_slot_count() const { return module_slots_.size(); }
  std::size_t live_definitions() const { return definition_ids_.size(); }
  std::size_t live_modules() const { return module_ids_.size(); }

  // Test hook: pretends the id space ends after `ids` slots, so a test can
  // reach its end without allocating four billion slots.
  void limit_id_space_for_test(std::size_t ids) { id_space_ = ids; }

 private:
  // Each live id's key, held by the lookup table below; null once freed.
  std::vector<const DefLoc*> definition_slots_;
  std::vector<std::uint32_t> definition_refcounts_;
  std::vector<DefId> free_definitions_;
  std::vector<const ModuleLoc*> module_slots_;
  std::vector<std::uint32_t> module_refcounts_;
  std::vector<ModuleId> free_modules_;
  // Looked up by the full key only; never walked.
  std::unordered_map<DefLoc, DefId, DefLocHash> definition_ids_;
  std::unordered_map<ModuleLoc, ModuleId, ModuleLocHash> module_ids_;
  std::size_t id_space_ = std::size_t{1} << 32;
};

// The interner as a database and its copies share it. Locking rule: the
// mutex is held only for one intern, one file's interns or one release, and nothing that can
// own a definition map is destroyed while it is held (the interner holds
// keys and counts only), so dropping a map from under a cache lock, which
// takes this mutex, cannot deadlock.
class SharedInterner {
 public:
  DefId intern_definition(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                          std::string_view key);
  // Interns the keys of one file in order under one hold of the lock,
  // taking their texts; `ids` gets one id per key.
  void intern_definitions(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file,
                          std::span<std::string> keys, std::span<DefId> ids);
  ModuleId intern_root_module(std::uint32_t map_kind, std::uint32_t map_id, std::uint32_t file);
  ModuleId intern_child_module(std::uint32_t map_kind, std::uint32_t map_id, ModuleId parent,
                               std::string_view name, std::uint32_t ordinal);
  void release(const std::vector<DefId>& definitions, const std::vector<ModuleId>& modules);

  // Runs `read` on the interner under the lock.
  template <class Fn>
  auto inspect(Fn&& read) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return read(static_cast<const IdentityInterner&>(interner_));
  }

 private:
  mutable std::mutex mutex_;
  IdentityInterner interner_;
};

// The hold of one built map on the ids it interned. Dropping the last
// reference gives them back, on whichever thread that happens; the interner
// is held weakly, so a lease outliving its database releases nothing.
class IdentityLease {
 public:
  IdentityLease(std::vector<DefId> definitions, std::vector<ModuleId> modules,
                std::weak_ptr<SharedInterner> interner);
  ~IdentityLease();
  IdentityLease(const IdentityLease&) = delete;
  IdentityLease& operator=(const IdentityLease&) = delete;

  const std::vector<DefId>& definitions() const { return definitions_; }
  const std::vector<ModuleId>& modules() const { return modules_; }

 private:
  std::vector<DefId> definitions_;
  std::vector<ModuleId> modules_;
  std::weak_ptr<SharedInterner> interner_;
};

std::shared_ptr<IdentityLease> lease_identities(const std::shared_ptr<SharedInterner>& interner,
                                                std::vector<DefId> definitions, std::vector<ModuleId> modules);

}  // namespace kez::analysis

#pragma once
// Definition maps: every module and definition reachable from one root
// file, built from the item trees of that file, the files below its
// directory that the layout turns into modules, and for a project the
// declaration files of its dependency roots. Each definition and module has
// an interned identity that survives a rebuild while an older map is held;
// scopes, members and locations are ordered so that every answer read from
// a map is deterministic.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/fingerprint.hpp"
#include "server/analysis/identity.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/analysis/signature.hpp"
#include "server/analysis/vfs.hpp"

namespace kez::analysis {

// Item kind k is definition kind k + 1; the chunk and directory modules
// have no item.
enum class DefinitionKind : std::uint8_t {
  Chunk = 0,
  Annotation = 1,
  Function = 2,
  Struct = 3,
  Field = 4,
  Enum = 5,
  Variant = 6,
  Trait = 7,
  Impl = 8,
  Method = 9,
  ExternFunction = 10,
  Module = 11,
  Type = 12,  // reserved: nothing builds one
};

// The kind's text in identity keys ("fn", "struct", "path_module" is not
// one of them: modules key by their path).
std::string_view definition_key_text(DefinitionKind kind);

struct FileRange {
  core::TextRange range;
  FileId file;
  friend bool operator==(const FileRange&, const FileRange&) = default;
};

// Mixed into item fingerprints so that a declaration-file item never
// compares equal to the same item in a source file.
inline constexpr Fingerprint kDeclarationFingerprint{{0xd02b13aa7c91e845ull, 0x6e4fa8d039bc5217ull}};
inline constexpr Fingerprint kSourceFingerprint{{0x8f4d0f656d3a27b1ull, 0x17093c42fab18e6dull}};

struct Definition {
  std::string name;  // "<chunk>" for a chunk, the directory for a module
  // The item the definition was made from, kept alive by every copy: the
  // item tree already holds its signature and documentation, which were
  // most of what a map held when each definition copied them. None for a
  // chunk or a directory module.
  std::shared_ptr<const ItemTreeItem> item;
  std::optional<DefId> owner;            // set for members only
  std::optional<ModuleId> target_module;  // set for module definitions only
  FileRange range;
  FileRange name_range;
  Fingerprint fingerprint;
  DefId id;
  // Where it was lowered; members carry their top-level item's module, a
  // module definition its parent.
  ModuleId module;
  bool declaration = false;
  FunctionKind function_kind = FunctionKind::Plain;
  Visibility visibility = Visibility::Private;
  DefinitionKind kind = DefinitionKind::Function;

  // The item's; none (and no documentation) without an item.
  const ItemSignature& signature() const;
  const std::optional<std::string>& documentation() const;
};

struct ModuleData {
  std::optional<std::string> name;  // none for the root module
  // The module's directory: relative to the root module's directory for
  // directory modules; for the root of a project map relative to the
  // project root holding it.
  std::optional<VfsPath> path;
  std::optional<ModuleId> parent;
  std::optional<FileId> file;
  // Each name's ids in insertion order: own definitions and directory
  // modules first, then imports.
  std::map<std::string, std::vector<DefId>, std::less<>> scope;
  // How many ids at the end of a name's `scope` list its imports added.
  // Another module that falls back to the root sees the root's own names
  // only: an import serves the module that writes it.
  std::map<std::string, std::uint32_t, std::less<>> imported;
  std::map<std::string, ModuleId, std::less<>> children;
  // The name every import of the module binds, resolved or not, with the
  // path the last import of that name writes: a use of the name is the
  // import's to answer for (a standard function renamed by
  // `use print as say;` names nothing of the program, yet resolves).
  std::map<std::string, std::vector<std::string>, std::less<>> import_names;
  ModuleId id;
};

// 0 and 1 look up the first segment in the given module only, 2 and 3
// then in the root module as kezc does (the modules between are not
// searched, and of the root only its own definitions count); odd modes
// accept only names with one id.
enum class ResolveMode : std::uint8_t { Direct = 0, DirectUnique = 1, Outward = 2, OutwardUnique = 3 };

// kezc files a module's declarations under three tables: values
// (functions, extern functions, structs, enums and imported variants),
// types (structs, enums, traits, annotations) and modules. A function and a
// module of one name live side by side: `util()` calls the one, `util::f()`
// reaches into the other.
enum class Namespace : std::uint8_t { Value = 0, Type = 1, Module = 2 };
bool in_namespace(DefinitionKind kind, Namespace ns);

// What a build reads from the database: the file system tables, the shared
// interner, item trees and the range of a file's parse root. A null item
// tree counts as an empty one.
struct DefMapInputs {
  const Vfs& vfs;
  std::shared_ptr<SharedInterner> interner;
  std::function<std::shared_ptr<const ItemTree>(FileId)> item_tree;
  std::function<std::shared_ptr<const ItemTree>(ProjectId, FileId)> project_item_tree;
  std::function<core::TextRange(FileId)> file_range;
};

// Test hook: one way a build can be made to break its own invariants, so
// a death test can show that each stop is in place. Builds from the
// database never set one.
enum class DefMapFault : std::uint8_t {
  None,
  RelowerRootFile,                   // forgets that the root file was lowered
  RepeatDefinitionKeys,              // never raises a key's ordinal
  RelowerDirectoryTree,              // ignores children already present
  RootItemsInUnknownModule,
  DirectoryTreeUnderUnknownModule,
  ModuleDefinitionInUnknownParent,   // after the child module was entered
  ImportsInUnknownModule,            // after the imports were resolved
};

// Ranges, each with a value, by start, and over them a tree of the largest
// end in each run: the ranges holding an offset are found by visiting them
// and the tree nodes above them only, not every range.
class RangeStabber {
 public:
  struct Entry {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t value = 0;
  };
  RangeStabber() = default;
  explicit RangeStabber(std::vector<Entry> entries);
  // The values of the entries with start <= offset <= end, ascending.
  std::vector<std::uint32_t> holding(std::uint32_t offset) const;

 private:
  std::vector<Entry> by_start_;
  std::vector<std::uint32_t> max_end_;
};

// One file whose items moved without changing what they declare: the tree
// a map was built from, the file's tree now (`same_declarations` holds
// between them) and the range of its whole text now.
struct MovedItems {
  FileId file;
  const ItemTree* before = nullptr;
  const ItemTree* after = nullptr;
  core::TextRange whole;
};

// Runs `task(i)` for every i below `count`, on several threads at once or
// one after another, and returns once every call has returned.
using ForEachIndex = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// The definitions of a map in map order, as a list to index and walk. A
// map copied with moved items shares the definitions of every file it did
// not move with the map it came from, so an entry is reached through a
// table of where each one is, kept only once a file has moved.
class DefinitionList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Definition;
    using difference_type = std::ptrdiff_t;
    using pointer = const Definition*;
    using reference = const Definition&;
    iterator() = default;
    iterator(const DefinitionList* list, std::size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    reference operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator was = *this; ++at_; return was; }
    iterator& operator--() { --at_; return *this; }
    iterator operator--(int) { iterator was = *this; --at_; return was; }
    iterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
    iterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const DefinitionList* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = Definition;
  using size_type = std::size_t;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Definition& operator[](std::size_t at) const { return places_.empty() ? built_[at] : *places_[at]; }
  const Definition& front() const { return (*this)[0]; }
  const Definition& back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

 private:
  friend class DefMap;
  friend class DefMapBuilder;
  // The list as the build made it; none of its entries is written once the
  // map is built.
  const Definition* built_ = nullptr;
  std::size_t size_ = 0;
  // Where each entry is once a file has moved: in the built list, or in the
  // copy of a moved file's definitions; empty before.
  std::vector<const Definition*> places_;
};

class DefMap {
 public:
  // A file map when `project` is none, else the map of that project. What
  // the definitions copy from the item trees (names, documentation,
  // signatures) is copied through `for_each` when one is given.
  static DefMap build_inner(const DefMapInputs& inputs, std::optional<ProjectId> project, FileId root_file,
                            const ForEachIndex& for_each = {});
  // None when the project, its root file's root, path or text, or a project
  // root holding the root file is missing.
  static std::optional<DefMap> build_project(const DefMapInputs& inputs, ProjectId project,
                                             const ForEachIndex& for_each = {});
  static DefMap build_with_fault_for_test(const DefMapInputs& inputs, FileId root_file, DefMapFault fault);

  // A copy whose definitions in the given files stand where their `after`
  // trees put them, with the same ids, scopes and layout. None when a
  // definition of one of the files is not found at its place in `before`;
  // the map is then built again. The copy shares everything but the moved
  // files' definitions and offset lookups with this map.
  std::optional<DefMap> with_moved_items(std::span<const MovedItems> files) const;
  // Names the declarations a map was built from: each build takes a new
  // one, a copy with moved items keeps it. What reads no text range of a
  // map (member indexes, inference) holds for every map of one layout.
  std::uint64_t layout() const { return shape_->layout; }

  const Definition* definition(DefId id) const;
  const ModuleData* module(ModuleId id) const;
  // "util::strings"; none for the root module and unknown modules.
  std::optional<std::string> module_path(ModuleId id) const;
  const Definition* resolve_name(ModuleId module, std::string_view name) const;
  // Only a name that denotes exactly one id.
  const Definition* resolve_name_unique(ModuleId module, std::string_view name) const;
  const Definition* resolve_path(ModuleId module, std::span<const std::string> segments, ResolveMode mode) const;
  // A name reached through a path, `m::name`: the module's own definitions
  // and child modules, not what its imports brought in. An import serves
  // the module that writes it; kezc refuses `m::name` for an imported name.
  const Definition* resolve_qualified(ModuleId module, std::string_view name, bool unique = false) const;
  // The unit variant `name` of an enum declared at the top of `module`:
  // kezc gives each such variant a value name of its own in that module,
  // which the module's other names and imports come before.
  const Definition* unit_variant(ModuleId module, std::string_view name) const;
  // Direct members only, first by creation order.
  const Definition* resolve_member(DefId owner, std::string_view name) const;
  std::optional<ModuleId> module_for_file(FileId file) const;
  // Whether a bare name written in `module` reaches a definition of the
  // program: the module's scope, imports included, or the root's own
  // definitions.
  bool name_is_defined_lexically(ModuleId module, std::string_view name) const;
  // The same, counting only definitions of one namespace: a module named
  // `format` does not hide the standard function `format`.
  bool name_is_defined_in(ModuleId module, std::string_view name, Namespace ns) const;
  // A path resolved as kezc resolves it: every segment before the last
  // names a module (a module before a type of the same name), the last is
  // looked up in `ns` only. A bare name is looked up in the module, then
  // among the root's own definitions; later segments see a module's own
  // definitions. With `unique`, a name two definitions of the namespace
  // share resolves to nothing.
  const Definition* resolve_path_in(ModuleId module, std::span<const std::string> segments, Namespace ns,
                                    bool unique) const;
  // A bare name looked up from `module` as kezc looks it up: in the module,
  // then among the root's own definitions; none when neither has it.
  const Definition* resolve_bare(ModuleId module, std::string_view name, bool unique) const;

  const std::vector<ModuleData>& modules() const { return shape_->modules; }
  const DefinitionList& definitions() const { return definitions_; }
  // Positions in `definitions()`, in map order, of the definitions whose
  // range or name range lies in the file, and of those that stand for a
  // module: lookups at an offset, made for every name of a project when its
  // references are indexed, walk these instead of the whole map.
  std::span<const std::uint32_t> definitions_in_file(FileId file) const;
  // Indices into `definitions_in_file(file)`, ascending, of the definitions
  // whose range (or name range) lies in the file and holds `offset`, its end
  // included: a file of many items is not walked whole for each of its names.
  std::vector<std::uint32_t> in_file_ranges_holding(FileId file, std::uint32_t offset) const;
  std::vector<std::uint32_t> in_file_names_holding(FileId file, std::uint32_t offset) const;
  std::span<const std::uint32_t> module_definitions() const { return shape_->module_definitions; }
  std::optional<ProjectId> project() const { return shape_->project; }
  const std::map<DefId, std::vector<DefId>>& members() const { return shape_->members; }
  const std::shared_ptr<IdentityLease>& lease() const { return shape_->lease; }
  FileId root_file() const { return shape_->root_file; }
  ModuleId root_module() const { return shape_->root_module; }

 private:
  friend class DefMapBuilder;
  DefMap() = default;

  struct FileLookups {
    RangeStabber ranges;
    RangeStabber names;
  };
  // Everything a move of items leaves as it is. A map and its copies with
  // moved items share one, which nobody writes once the map is built.
  struct Shape {
    std::vector<ModuleData> modules;
    // As the build made them, each at its position; a moved file's copies
    // live in its `MovedFile`.
    std::vector<Definition> definitions;
    std::optional<ProjectId> project;
    // Lookups by id only; never walked.
    std::unordered_map<ModuleId, std::size_t> module_index;
    std::unordered_map<FileId, ModuleId> file_modules;
    std::unordered_map<DefId, std::size_t> definition_index;
    std::unordered_map<FileId, std::vector<std::uint32_t>> file_definitions;
    std::unordered_map<FileId, FileLookups> file_lookups;
    std::vector<std::uint32_t> module_definitions;
    std::map<DefId, std::vector<DefId>> members;
    // The variants of each name, in map order: a bare name is looked up
    // among unit variants at every use, which must not walk the whole map.
    std::map<std::string, std::vector<DefId>, std::less<>> variants_by_name;
    std::shared_ptr<IdentityLease> lease;
    FileId root_file;
    ModuleId root_module;
    std::uint64_t layout = 0;
  };
  // One file's definitions where its latest move put them, in the order of
  // its `definitions_in_file`, and their offset lookups.
  struct MovedFile {
    std::vector<Definition> definitions;
    FileLookups lookups;
  };

  const Definition* resolve_in(ModuleId module, std::string_view name, bool unique) const;
  // The first of `ids` in the namespace; none when there is none, or with
  // `unique` when there are several.
  const Definition* first_in(std::span<const DefId> ids, Namespace ns, bool unique) const;
  std::span<const DefId> all_ids(ModuleId module, std::string_view name) const;
  const Definition* bare_in(ModuleId module, std::string_view name, Namespace ns, bool unique) const;
  // A segment before a path's last: a module, else a type.
  const Definition* head_in(std::span<const DefId> ids, bool unique) const;
  // A module's ids for `name` without those its imports added.
  std::span<const DefId> own_ids(ModuleId module, std::string_view name) const;
  // The offset lookups of one file, whose positions in `definitions()` are
  // given.
  FileLookups index_places(std::span<const std::uint32_t> positions, FileId file) const;
  const FileLookups* lookups_of(FileId file) const;

  std::shared_ptr<const Shape> shape_;
  DefinitionList definitions_;
  // Ordered by file; a file moved again replaces its entry.
  std::map<FileId, std::shared_ptr<const MovedFile>> moved_;
};

// A node of the directory tree that implies modules.
struct ImplicitModule {
  std::optional<FileId> file;
  std::uint64_t priority = 0;
  std::map<std::string, ImplicitModule, std::less<>> children;

  // The node's own file, else the first found depth first in name order.
  std::optional<FileId> first_file() const;
};

// Places one file by its path relative to the tree's directory; files that
// name no module are left out. A lower priority replaces the node's file;
// on a tie the file placed first stays.
void insert_implicit_module(ImplicitModule& root, std::string_view relative_path, FileId file,
                            std::uint64_t priority);

}  // namespace kez::analysis

#pragma once
// The resolved program: every definition, module and local has a dense
// 32-bit identity, and ordered tables map syntax-tree nodes to what they
// denote. Declaration collection creates it, body resolution completes it,
// and every later phase only reads it. Identities are positions in the
// vectors below, so allocation order is output order.
//
// Folder compiler/hir, namespace kez::hir: declaration collection and body
// resolution. Subfolders: builtins/ (kez::builtins, the standard library's
// items), check/ (kez::check, the structural checks) and diag/ (hir::Diag,
// its own small library because discovery in compiler/resolve/, which runs
// earlier, reports with it). The type checker that reads this lives in
// compiler/typeck/.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/core/core.hpp"
#include "common/core/dense_table.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/hir/builtins/builtins.hpp"

namespace kez::hir {

struct DefId {
  std::uint32_t value = 0;
  friend auto operator<=>(const DefId&, const DefId&) = default;
};
struct ModuleId {
  std::uint32_t value = 0;
  friend auto operator<=>(const ModuleId&, const ModuleId&) = default;
};
struct LocalId {
  std::uint32_t value = 0;
  friend auto operator<=>(const LocalId&, const LocalId&) = default;
};
struct ExternId {
  std::uint32_t value = 0;
  friend auto operator<=>(const ExternId&, const ExternId&) = default;
};
// Debug forms for stop messages and test output: "DefId(3)" and so on.
std::ostream& operator<<(std::ostream& out, DefId id);
std::ostream& operator<<(std::ostream& out, ModuleId id);
std::ostream& operator<<(std::ostream& out, LocalId id);
std::ostream& operator<<(std::ostream& out, ExternId id);

enum class VariantShape : std::uint8_t { Unit = 0, Tuple = 1, Struct = 2 };

// A definition's kind; `payload` is the owner's DefId for Variant,
// TraitMethod and Method, the ExternId for ExternFunction, else 0.
struct DefKind {
  enum class Tag : std::uint8_t {
    Annotation = 0,
    Function = 1,
    Struct = 2,
    Enum = 3,
    Variant = 4,
    Trait = 5,
    TraitMethod = 6,
    Method = 7,
    ExternFunction = 8,
  };
  Tag tag = Tag::Function;
  VariantShape shape = VariantShape::Unit;
  std::uint32_t payload = 0;

  static DefKind plain(Tag tag) { return DefKind{tag, VariantShape::Unit, 0}; }
  static DefKind variant(DefId owner, VariantShape shape) { return DefKind{Tag::Variant, shape, owner.value}; }
  static DefKind trait_method(DefId owner) { return DefKind{Tag::TraitMethod, VariantShape::Unit, owner.value}; }
  static DefKind method(DefId owner) { return DefKind{Tag::Method, VariantShape::Unit, owner.value}; }
  static DefKind extern_function(ExternId id) { return DefKind{Tag::ExternFunction, VariantShape::Unit, id.value}; }

  // The enum, trait or implementing type; only for Variant, TraitMethod, Method.
  DefId owner() const { return DefId{payload}; }
  ExternId extern_id() const { return ExternId{payload}; }
  friend bool operator==(const DefKind&, const DefKind&) = default;
};

struct DefData {
  std::string name;
  DefKind kind;
  DefId id;
  ModuleId module;
  bool is_public = false;
};

}  // namespace kez::hir

// Definitions are numbered from zero in one sequence: one row.
template <>
struct kez::core::DenseKey<kez::hir::DefId> {
  static std::uint32_t row(kez::hir::DefId) { return 0; }
  static std::uint32_t slot(kez::hir::DefId key) { return key.value; }
  static kez::hir::DefId make(std::uint32_t, std::uint32_t slot) { return kez::hir::DefId{slot}; }
};

// An item slot (module, item index) splits into a row per module and a
// slot per item: every item of a module has an entry, so the row is dense.
template <>
struct kez::core::DenseKey<std::pair<kez::hir::ModuleId, std::uint32_t>> {
  using Key = std::pair<kez::hir::ModuleId, std::uint32_t>;
  static std::uint32_t row(const Key& key) { return key.first.value; }
  static std::uint32_t slot(const Key& key) { return key.second; }
  static Key make(std::uint32_t row, std::uint32_t slot) { return {kez::hir::ModuleId{row}, slot}; }
};

namespace kez::hir {

// A path as written: its segments joined by "::".
std::string join_path(std::span<const std::string> segments);

struct ModuleData {
  core::ModulePath path;
  std::optional<ModuleId> parent;  // absent only for the root
  std::map<std::string, DefId, std::less<>> values;
  std::map<std::string, DefId, std::less<>> types;
  std::map<std::string, ModuleId, std::less<>> children;
  ModuleId id;
  std::uint32_t file = 0;
  bool file_backed = false;
  bool declaration = false;
  bool is_public = false;  // visible outside its parent
};

enum class Namespace : std::uint8_t { Value = 0, Type = 1, Module = 2 };

// What a path, expression or pattern denotes. `builtin` is meaningful only
// for Builtin, `id` for Local, Def, Module and Extern.
struct ResolvedTarget {
  enum class Tag : std::uint8_t { Local = 0, Def = 1, Module = 2, Builtin = 3, Extern = 4, Error = 5 };
  Tag tag = Tag::Error;
  std::uint8_t builtin = 0;
  std::uint32_t id = 0;

  static ResolvedTarget local(LocalId id) { return {Tag::Local, 0, id.value}; }
  static ResolvedTarget def(DefId id) { return {Tag::Def, 0, id.value}; }
  static ResolvedTarget module(ModuleId id) { return {Tag::Module, 0, id.value}; }
  static ResolvedTarget builtin_id(core::BuiltinId id) {
    return {Tag::Builtin, static_cast<std::uint8_t>(id), 0};
  }
  static ResolvedTarget extern_fn(ExternId id) { return {Tag::Extern, 0, id.value}; }
  static ResolvedTarget error() { return {Tag::Error, 0, 0}; }

  bool is_def() const { return tag == Tag::Def; }
  DefId as_def() const { return DefId{id}; }
  ModuleId as_module() const { return ModuleId{id}; }
  LocalId as_local() const { return LocalId{id}; }
  core::BuiltinId as_builtin() const { return static_cast<core::BuiltinId>(builtin); }
  friend bool operator==(const ResolvedTarget&, const ResolvedTarget&) = default;
};
std::ostream& operator<<(std::ostream& out, const ResolvedTarget& target);

// What a written named type denotes. `code` holds the primitive code
// (0 integer, 1 float, 2 bool, 3 box) or the BuiltinId; `def` the DefId;
// `generic` the generic parameter.
struct TypeTarget {
  enum class Tag : std::uint8_t {
    Primitive = 0,
    Builtin = 1,
    Def = 2,
    Generic = 3,
    SelfType = 4,
    Infer = 5,
    Unresolved = 6,
  };
  enum class PrimitiveCode : std::uint8_t { Integer = 0, Float = 1, Bool = 2, Box = 3 };
  Tag tag = Tag::Unresolved;
  std::uint8_t code = 0;
  DefId def;
  ast::GenericParamId generic;

  static TypeTarget primitive(PrimitiveCode code) { return {Tag::Primitive, static_cast<std::uint8_t>(code), {}, {}}; }
  static TypeTarget builtin(core::BuiltinId id) { return {Tag::Builtin, static_cast<std::uint8_t>(id), {}, {}}; }
  static TypeTarget of_def(DefId id) { return {Tag::Def, 0, id, {}}; }
  static TypeTarget of_generic(ast::GenericParamId id) { return {Tag::Generic, 0, {}, id}; }
  static TypeTarget self_type() { return {Tag::SelfType, 0, {}, {}}; }
  static TypeTarget infer() { return {Tag::Infer, 0, {}, {}}; }
  static TypeTarget unresolved() { return {Tag::Unresolved, 0, {}, {}}; }
  friend bool operator==(const TypeTarget&, const TypeTarget&) = default;
};
std::ostream& operator<<(std::ostream& out, const TypeTarget& target);

// A trait named in a bound or an impl. Ordered by tag, then payload (the
// unused payload field stays 0, so the defaulted order is that order).
struct TraitTarget {
  enum class Tag : std::uint8_t { Def = 0, Builtin = 1 };
  Tag tag = Tag::Def;
  std::uint8_t number = 0;  // BuiltinTrait number
  DefId def;

  static TraitTarget of_def(DefId id) { return {Tag::Def, 0, id}; }
  static TraitTarget builtin(core::BuiltinTrait trait) { return {Tag::Builtin, static_cast<std::uint8_t>(trait), {}}; }
  friend auto operator<=>(const TraitTarget&, const TraitTarget&) = default;
};
std::ostream& operator<<(std::ostream& out, const TraitTarget& target);

struct ImplTarget {
  std::optional<TraitTarget> trait_target;
  DefId self_type;
  friend bool operator==(const ImplTarget&, const ImplTarget&) = default;
};

struct LocalData {
  std::string name;
  LocalId id;
  ModuleId module;
  bool is_mutable = false;
};

struct ResolvedImport {
  std::string name;
  ResolvedTarget target;
  ModuleId module;
};

// The private thing that blocks an access and "module `a::b`" or
// "crate root" for the module it is private to.
struct Barrier {
  std::string name;
  std::string owner;
  friend bool operator==(const Barrier&, const Barrier&) = default;
};

// Orders (owner, member name) keys and lets them be found by a string view.
struct MemberLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};
using MemberTable = std::map<std::pair<DefId, std::string>, DefId, MemberLess>;

// (file, start, length) of a binding's name token.
using BindingKey = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;

// The local each binding site names, iterated in key order. Resolution
// records sites mostly in text order within a file, so each file keeps
// one vector of its sites, appended at the end: a node map cost an
// allocation and a rebalance for every local. A site that comes a little
// early (a `let` name recorded after the closures in its initializer)
// moves back a few places; one that comes far out of order (a file's
// top-level statements after its items) marks the file for one sort when
// resolution seals the table, so no input makes recording quadratic.
class BindingSites {
  using Pos = std::pair<std::uint64_t, std::uint64_t>;  // start, length
  struct File {
    std::vector<std::pair<Pos, LocalId>> sites;
    bool sorted = true;
  };
  using Files = std::map<std::uint32_t, File>;

 public:
  using value_type = std::pair<BindingKey, LocalId>;

  BindingSites() = default;
  // A copy or a moved-from table must not keep pointing into the other's files.
  BindingSites(const BindingSites& other) : files_(other.files_), size_(other.size_) {}
  BindingSites(BindingSites&& other) noexcept : files_(std::move(other.files_)), size_(other.size_) { other.forget(); }
  BindingSites& operator=(const BindingSites& other) {
    files_ = other.files_;
    size_ = other.size_;
    last_ = nullptr;
    return *this;
  }
  BindingSites& operator=(BindingSites&& other) noexcept {
    files_ = std::move(other.files_);
    size_ = other.size_;
    last_ = nullptr;
    other.forget();
    return *this;
  }

  class const_iterator {
   public:
    using value_type = BindingSites::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(Files::const_iterator file, Files::const_iterator end, std::size_t index)
        : file_(file), end_(end), index_(index) {
      skip_empty();
    }
    value_type operator*() const {
      const auto& [pos, local] = file_->second.sites[index_];
      return {BindingKey{file_->first, pos.first, pos.second}, local};
    }
    const_iterator& operator++() {
      ++index_;
      skip_empty();
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.file_ == b.file_ && a.index_ == b.index_;
    }

   private:
    void skip_empty() {
      while (file_ != end_ && index_ == file_->second.sites.size()) {
        ++file_;
        index_ = 0;
      }
    }
    Files::const_iterator file_;
    Files::const_iterator end_;
    std::size_t index_ = 0;
  };

  // Records a site. Recording one twice is a broken invariant and stops,
  // here or, for a site that came far out of order, in `seal`.
  void insert(const BindingKey& key, LocalId local);
  // Sorts the files whose sites came out of order.
  void seal();
  std::optional<LocalId> find(const BindingKey& key) const;
  // The site's place in iteration order, or end(): a caller that looks up
  // sites recorded one after another can step to the next instead.
  const_iterator position(const BindingKey& key) const;
  LocalId at(const BindingKey& key) const;
  // Adds the site in its place when it is new.
  LocalId& operator[](const BindingKey& key);
  std::size_t erase(const BindingKey& key);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(files_.begin(), files_.end(), 0); }
  const_iterator end() const { return const_iterator(files_.end(), files_.end(), 0); }

 private:
  static Pos pos_of(const BindingKey& key) { return {std::get<1>(key), std::get<2>(key)}; }
  void forget() {
    files_.clear();
    size_ = 0;
    last_ = nullptr;
  }
  File& file(std::uint32_t id);
  static void sort(File& file);

  Files files_;
  File* last_ = nullptr;  // the file of the latest insert, usually the next one's
  std::uint32_t last_id_ = 0;
  std::size_t size_ = 0;
};
// Binding name to target, one per module while its bodies are resolved.
using ImportTable = std::map<std::string, ResolvedTarget, std::less<>>;
// Generic parameter name to its id; the innermost declaration wins.
using GenericScope = std::map<std::string, ast::GenericParamId, std::less<>>;

inline constexpr std::string_view kBuiltinModuleName = "__kez_builtin";

struct ResolvedHir {
  std::vector<ModuleData> modules;
  std::vector<DefData> defs;
  // The file of each definition that has a name token of its own; ids are
  // drawn in order, so entries go in at the end of one row.
  core::DenseTable<DefId, std::uint32_t> def_files;
  // The line of each method and trait method's name, so that a second
  // method of a name can point at the first.
  core::DenseTable<DefId, std::uint32_t> member_lines;
  std::optional<builtins::StandardMetadata> standard;
  std::map<DefId, builtins::LanguageItem> language_items;
  // The same by definition, a byte each: the item's number plus one, 0 for
  // none. Filled together with `language_items`; `language_item` is asked
  // about at nearly every call and path.
  std::vector<std::uint8_t> language_item_numbers;
  std::vector<LocalData> locals;
  BindingSites binding_sites;
  // What each item denotes, by (module, item index); found for every item
  // collection and code generation walk, so a table rather than a tree.
  core::DenseTable<std::pair<ModuleId, std::uint32_t>, ResolvedTarget> item_targets;
  std::map<std::pair<DefId, std::uint32_t>, DefId> variant_slots;
  std::map<std::pair<DefId, std::uint32_t>, DefId> trait_method_slots;
  std::map<std::tuple<ModuleId, std::uint32_t, std::uint32_t>, DefId> impl_method_slots;
  std::map<std::tuple<ModuleId, std::uint32_t, std::uint32_t>, DefId> extern_slots;
  // Node ids are drawn per file by a counter, so these are dense tables.
  core::DenseTable<ast::ExprId, ResolvedTarget> expr_targets;
  core::DenseTable<ast::PatternId, ResolvedTarget> pattern_targets;
  core::DenseTable<ast::TypeId, TypeTarget> type_targets;
  core::DenseTable<ast::TraitRefId, TraitTarget> trait_ref_targets;
  MemberTable variants;
  MemberTable methods;
  MemberTable trait_methods;
  std::map<DefId, std::set<TraitTarget>> type_traits;
  std::map<DefId, DefId> inherited_methods;
  std::map<DefId, DefId> implemented_trait_methods;
  std::set<DefId> default_methods;
  std::map<DefId, TraitTarget> method_traits;
  std::map<std::pair<ModuleId, std::uint32_t>, ImplTarget> impls;
  std::vector<ResolvedImport> imports;
  std::vector<core::StructuredDiagnostic> diagnostics;
  ModuleId root_module;
  // (name, owner) of every code-101 report so far, so that a name entered
  // into two tables is reported once without rescanning `diagnostics`.
  std::set<std::pair<std::string, std::string>, std::less<>> reported_duplicates;

  // Checked accessors: an identity that is not in the record is a broken
  // invariant and stops the program.
  const DefData& def(DefId id) const;
  const ModuleData& module(ModuleId id) const;
  ModuleData& module(ModuleId id);

  std::optional<builtins::LanguageItem> language_item(DefId def) const;
  std::optional<LocalId> binding_target(const token::SourceRange& range) const;

  // The standard declarations' module, when the program has one.
  std::optional<ModuleId> builtin_module() const;
  // Member `name` of `owner` in variants, then methods, then trait methods.
  std::optional<DefId> member(DefId owner, std::string_view name) const;

  std::optional<ResolvedTarget> resolve_in_module(ModuleId module, Namespace ns, std::string_view name) const;
  std::optional<ResolvedTarget> resolve_path(ModuleId module, Namespace ns,
                                             std::span<const std::string> segments) const;
  // What `use` finds for a path: when the path leads into a module, an item
  // that module declares itself, in any namespace, comes before a name the
  // module only sees through the root or the standard declarations (a
  // module's own trait `None` is what `use m::None` means, not the standard
  // `None`); otherwise `resolve_path` in the value, type and module
  // namespaces, in that order.
  std::optional<ResolvedTarget> resolve_import(ModuleId module, std::span<const std::string> segments) const;
  // `resolve_path` in one namespace, with the module's own item first as
  // `resolve_import` has it.
  std::optional<ResolvedTarget> resolve_import(ModuleId module, Namespace ns,
                                               std::span<const std::string> segments) const;
  std::optional<Barrier> private_barrier(ModuleId from, const ResolvedTarget& target) const;

  // True when `module` is `ancestor` or lies below it.
  bool is_within(ModuleId module, ModuleId ancestor) const;
  // "module `a::b`", or "crate root" for the root.
  std::string describe_module(ModuleId module) const;
};

// Splits "a::b::c" into its segments; the empty text gives one empty segment.
std::vector<std::string> split_path(std::string_view text);

}  // namespace kez::hir

#pragma once
// Where every named thing of the resolved program lives in the generated
// Lua: module tables, functions, types, externs and locals. Built once per
// generated file, before any Lua is emitted.
//
// Folder compiler/backend_layout, namespace kez::backend_layout: between the
// resolver's identities (compiler/hir) and the Lua tree (compiler/lua_ir,
// which knows nothing of Kez but source ranges). Its users are the code
// generator (compiler/codegen) and the annotation registry
// (compiler/annotations).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/core/dense_table.hpp"
#include "compiler/backend_layout/names.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace kez::backend_layout {

// What the layout reads of the resolved program. The code generator fills
// it from the resolver's module, definition and local lists; entries are in
// id order, which name allocation depends on.
struct ProgramNames {
  using DefKind = hir::DefKind::Tag;
  struct Module {
    std::uint32_t id = 0;
    std::vector<std::string> path;  // empty only for the root module
    std::optional<std::uint32_t> parent;
    bool file_backed = false;
    bool declaration = false;
  };
  struct Definition {
    std::uint32_t id = 0;
    std::string name;
    DefKind kind = DefKind::Function;
    // The enum of a variant, the type of a method, the trait of a trait method.
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> extern_id;  // extern functions only
    std::uint32_t module = 0;
    bool is_public = false;
  };
  struct Local {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t module = 0;
  };

  std::uint32_t root_module = 0;
  std::vector<Module> modules;
  std::vector<Definition> definitions;
  std::vector<Local> locals;
  // Modules whose one public type keeps a table of its own in the modules
  // layout rather than being the module's table: a member of the type and
  // a member of the module have one name, and one table cannot hold both.
  std::set<std::uint32_t> separate_type_tables;
};

// A resolved target as the resolver records it; builtins have no place.
using TargetRef = hir::ResolvedTarget;

struct Place {
  std::string root;
  std::vector<std::string> fields;

  Place field(std::string_view name) const;
  // Whether this is `base.field(name)`, without building that place.
  bool is_field(const Place& base, std::string_view name) const;
  std::vector<std::string> segments() const;
  // The root name, then one field access per field.
  lua_ir::Expr expression() const;
  // "M.Point.new"
  std::string text() const;
  friend bool operator==(const Place&, const Place&) = default;
};

// The hash of a (module, source name) key of the local renames.
std::size_t rename_hash(std::uint32_t module, std::string_view name);

class BackendLayout {
 public:
  // The whole program in one file.
  static BackendLayout bundle(const ProgramNames& program);
  // The file of `module`, whose table is named `table_name`.
  static BackendLayout for_module_named(const ProgramNames& program, std::uint32_t module,
                                        std::string_view table_name);

  std::optional<Place> target(TargetRef target) const;
  // The same place without a copy; null where `target` has none.
  const Place* find_place(TargetRef target) const;
  lua_ir::FunctionTarget callable_target(std::uint32_t definition, bool method_form) const;
  std::string local_name(std::uint32_t module, std::string_view source_name) const;
  // A top-level name for a runtime package, never one already taken there.
  std::string runtime_module_alias(std::string_view package);

  // Keyed by module, definition, extern and local ids, which count up from
  // zero: dense tables.
  core::DenseTable<std::uint32_t, Place> modules;
  core::DenseTable<std::uint32_t, Place> definitions;
  core::DenseTable<std::uint32_t, Place> externs;
  core::DenseTable<std::uint32_t, Place> locals;
  // (module, source name) -> Lua name. Only looked up, never walked, so a
  // hash table's order cannot reach output; found by a string view.
  // Every local binding and parameter looks its name up here, and names
  // are short: a few word loads and multiplies rather than the library's
  // general byte hash.
  struct RenameHash {
    using is_transparent = void;
    template <class Key>
    std::size_t operator()(const Key& key) const {
      return rename_hash(key.first, std::string_view(key.second));
    }
  };
  struct RenameEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.first == b.first && std::string_view(a.second) == std::string_view(b.second);
    }
  };
  struct LocalRename {
    std::string name;
    // `name` as a Lua name node, shared by every local given that name.
    lua_ir::Expr expression;
  };
  std::unordered_map<std::pair<std::uint32_t, std::string>, LocalRename, RenameHash, RenameEq> local_renames;
  // Each local's place as an expression, indexed by local id. Generated
  // code reads locals more than anything else, and the locals of one name
  // share one node, so a read is a count increment rather than a new
  // checked node. Nil (which no place is) for ids without one: none is
  // made for declarations' parameters, which no generated code reads.
  std::vector<lua_ir::Expr> local_expressions;
  const lua_ir::Expr* local_expression(std::uint32_t local) const {
    if (local >= local_expressions.size() || local_expressions[local].kind() == 0) return nullptr;
    return &local_expressions[local];
  }
  // Names declared at the top level of the generated file.
  NameSet root_names;
  // Incremented before each temporary "__t<n>" is named.
  std::uint32_t temp_counter = 0;
};

}  // namespace kez::backend_layout

#pragma once
// What the code generator reads of the checked program besides its syntax
// tree: the resolver's targets and identities, the standard library's
// runtime bindings, the builtin constructor rules and the type checker's
// per-expression facts. A plain record the driver fills from the resolved
// and typed program; every table iterates in key order so nothing about its
// iteration can leak into output.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/core/dense_table.hpp"
#include "common/core/flat_map.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/backend_layout/backend_layout.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/typeck/iter.hpp"
#include "compiler/typeck/type_info.hpp"

namespace kez::codegen {

using backend_layout::TargetRef;

using builtins::CodegenRule;
using builtins::LanguageItem;
using hir::VariantShape;
using typeck::ContainsKind;

// One Lua package (or one member of it) that a standard binding lives in.
struct RuntimeModule {
  std::string module;  // the Lua package name, e.g. "kez_std"
  std::string alias;
  std::optional<std::string> export_name;
  std::optional<std::uint32_t> abi;
  // Methods of types bound with module dispatch are called as functions of
  // the package with the receiver first; otherwise as Lua method calls.
  bool module_dispatch = true;
};

struct StandardMetadata {
  std::map<std::uint32_t, RuntimeModule> by_declaration_file;
  std::map<std::string, RuntimeModule, std::less<>> modules;
  std::map<std::string, RuntimeModule, std::less<>> runtime_helpers;
};

struct UserMethodDispatch {
  bool dynamic = false;
  std::uint32_t method = 0;  // the DefId of a statically dispatched method
};

// The kinds of an iterator chain the type checker planned: its source, its
// adapters from the source on and its consumer (a `for` body for a loop).
// Only the kinds: the checker's plan also carries types as text, which the
// generator never reads.
struct IterPlanShape {
  typeck::IterSourceKind source = typeck::IterSourceKind::Range;
  std::vector<typeck::IterAdapterKind> adapters;
  typeck::IterConsumerKind consumer = typeck::IterConsumerKind::ForBody;
};

// (file, start, length) of a binding's name token.
using BindingKey = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;

inline BindingKey binding_key(const token::SourceRange& range) {
  return {range.file, range.start, range.len};
}

// Per-expression facts are keyed by node ids, which the parser draws per
// file from a counter: dense tables, looked up without a search.
struct TypeFacts {
  core::DenseSet<ast::ExprId> int_div_exprs;
  core::DenseSet<ast::ExprId> int_rem_exprs;
  core::DenseSet<ast::ExprId> str_concat_exprs;
  core::DenseSet<ast::ExprId> dynamic_arith_exprs;
  core::DenseSet<ast::ExprId> primitive_op_exprs;
  core::DenseSet<ast::ExprId> result_try_exprs;
  core::DenseSet<ast::ExprId> primitive_to_string_exprs;
  // `to_string` or `clone` on a type parameter's value, which may be a
  // number or a string without methods.
  core::DenseSet<ast::ExprId> value_method_exprs;
  core::DenseSet<ast::ExprId> str_method_exprs;
  core::DenseSet<ast::ExprId> option_map_exprs;
  // Integer-typed expressions whose value lands in an f64 place: written
  // as floats, since an f64 is a Lua float.
  core::DenseSet<ast::ExprId> int_to_float_exprs;
  // Among those, extern calls giving an `Option<f64>`: nil stays nil.
  core::DenseSet<ast::ExprId> nilable_float_exprs;
  // Tables that only a few kinds of expressions are in: a dense row would
  // take a slot for every expression of the file.
  core::FlatMap<ast::ExprId, ContainsKind> contains_kinds;
  core::FlatMap<ast::ExprId, std::uint32_t> method_targets;
  core::FlatMap<ast::ExprId, UserMethodDispatch> user_method_dispatches;
  // Asked of nearly every expression, so looked up without a search.
  core::DenseTable<ast::ExprId, IterPlanShape> iter_plans;
  // Field reads that may find nil, by the struct's definition id.
  core::FlatMap<ast::ExprId, std::uint32_t> nilable_field_reads;
  // Methods taking `self`, by definition id: the count of their other parameters.
  std::map<std::uint32_t, std::uint32_t> receiver_method_arity;
};

struct ProgramFacts {
  // Modules, definitions and locals in id order (also what the layout reads).
  backend_layout::ProgramNames names;
  core::DenseTable<ast::ExprId, TargetRef> expr_targets;
  core::DenseTable<ast::PatternId, TargetRef> pattern_targets;
  // Written types that name a definition, by the definition's id.
  core::DenseTable<ast::TypeId, std::uint32_t> type_defs;
  // Filled once in key order from the resolver's table, then only read.
  core::FlatMap<BindingKey, std::uint32_t> binding_sites;
  // Keyed by local and definition ids, which count up from zero.
  core::DenseSet<std::uint32_t> mutable_locals;
  core::DenseTable<std::uint32_t, VariantShape> variant_shapes;
  // The file each definition was declared in.
  core::DenseTable<std::uint32_t, std::uint32_t> def_files;
  core::DenseTable<std::uint32_t, LanguageItem> language_items;
  std::optional<StandardMetadata> standard;
  // How the builtin constructors (Some, None, Ok, Err) lower.
  builtins::CodegenRules rules;
  TypeFacts types;

  std::optional<CodegenRule> rule(core::BuiltinId builtin) const { return rules.get(builtin); }
};

}  // namespace kez::codegen

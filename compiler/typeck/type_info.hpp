#pragma once
// What type checking hands to code generation: per-expression facts that
// decide how an expression is lowered (integer division, string
// concatenation, which standard method a call resolved to, how a user
// method is dispatched, how an iterator chain fuses), plus the lints.
// Code generation never sees Ty values, only these facts.
#include <cstdint>
#include <map>
#include <vector>

#include "common/core/dense_table.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/typeck/iter.hpp"

namespace kez::typeck {

enum class ContainsKind : std::uint8_t { Vec = 0, HashMap = 1, String = 2, Iterator = 3 };
// What `TypeInfo::contains_kind` answers for an expression without an entry.
inline constexpr std::uint8_t kNoContainsKind = 255;

struct UserMethodDispatch {
  // Static: the receiver's type is known, call the method's definition.
  // Dynamic: a trait object or generic receiver; look the method up on the
  // value at run time (`method` is unused).
  enum class Tag : std::uint32_t { Static = 0, Dynamic = 1 };
  Tag tag = Tag::Dynamic;
  hir::DefId method;

  static UserMethodDispatch of_static(hir::DefId method) { return {Tag::Static, method}; }
  static UserMethodDispatch dynamic() { return {Tag::Dynamic, hir::DefId{}}; }
  friend bool operator==(const UserMethodDispatch&, const UserMethodDispatch&) = default;
};

// Expression ids are drawn per file by a counter: a bit per id, no node
// per entry, iterated in id order.
using ExprSet = core::DenseSet<ast::ExprId>;
// Facts that only some expressions have (method calls, field reads): one
// pair per entry in its file's row, written mostly in id order, iterated in
// id order.
template <class Value>
using ExprFacts = core::SparseTable<ast::ExprId, Value>;

struct TypeInfo {
  ExprSet int_div_exprs;
  ExprSet int_rem_exprs;
  ExprSet str_method_exprs;
  ExprSet primitive_to_string_exprs;
  // `to_string` and `clone` on a type parameter's value when no trait of
  // its bounds declares them: a number, string or bool has no such method
  // in Lua, so the value's own is called only when it is a table.
  ExprSet value_method_exprs;
  ExprSet str_concat_exprs;
  // `/`, `%` and `+` (and their compound assignments) with an operand typed
  // by a type parameter: which Lua operation applies is decided at run time
  // from the operands' Lua types.
  ExprSet dynamic_arith_exprs;
  ExprSet option_map_exprs;
  ExprFacts<hir::DefId> method_targets;
  ExprSet primitive_op_exprs;
  ExprFacts<UserMethodDispatch> user_method_dispatches;
  ExprSet result_try_exprs;
  ExprFacts<IterPlan> iter_plans;
  ExprFacts<ContainsKind> contains_kinds;
  // Expressions of type i64 whose value lands in an f64 place (a typed
  // `let`, an f64 parameter, field or return, a list or map whose elements
  // join to f64, a branch of an f64 `if`, ...). An f64 is a Lua float, so
  // these are lowered as floats: an integer stays an integer in Lua and
  // would print and overflow as one.
  ExprSet int_to_float_exprs;
  // Among those, the calls of externs that give an `Option<f64>`: made a
  // float only when they give a value, since None is nil.
  ExprSet nilable_float_exprs;
  // Field reads of a struct value whose field may hold nil (an Option, a
  // type parameter, unit or an unknown type), by the struct's definition:
  // such a read must not fall through the value's metatable to a method
  // or module member of the same name.
  ExprFacts<hir::DefId> nilable_field_reads;
  // Methods that take `self`, with the number of their other parameters: a
  // standard method named as a value becomes a function taking the
  // receiver first.
  std::map<hir::DefId, std::uint32_t> receiver_method_arity;
  // Lints (codes 300 to 305) in the order reported. No later phase of the
  // compiler reads or prints them.
  std::vector<hir::Diag> lints;

  bool is_int_div(ast::ExprId id) const { return contains(int_div_exprs, id); }
  bool is_int_rem(ast::ExprId id) const { return contains(int_rem_exprs, id); }
  bool is_str_concat(ast::ExprId id) const { return contains(str_concat_exprs, id); }
  bool is_str_method(ast::ExprId id) const { return contains(str_method_exprs, id); }
  bool is_int_to_float(ast::ExprId id) const { return contains(int_to_float_exprs, id); }
  // The ContainsKind byte, or kNoContainsKind.
  std::uint8_t contains_kind(ast::ExprId id) const;

 private:
  static bool contains(const ExprSet& set, ast::ExprId id) { return !set.empty() && set.contains(id); }
};

// True for the lint codes 300 to 305.
bool is_lint(const hir::Diag& diag);

}  // namespace kez::typeck

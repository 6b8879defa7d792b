#pragma once
// A compact, deterministic text form of syntax trees for tests and tools:
// expressions and patterns as S-expressions, types and item headers in Kez
// syntax, blocks in braces.
//
//   1 + f(x)?            (Add 1 (Try (Call f x)))
//   a.b?.c(1)            (MethodCall? (Field a b) c 1)
//   x += 1;  y           { (AddAssign x 1); y }
//   if let Some(v) = o {} else if c {}
//                        (IfLet (TupleStruct Some v) o {} (If c {}))
//   match x { A | B if g => 0, _ => 1 }
//                        (Match x (arm (Path A) | (Path B) if g => 0) (arm _ => 1))
//
// Literals and paths print as written; bindings print as their name, path
// patterns as (Path ...). Blocks print `{ s1; s2; tail }`, with `^` before a
// statement or tail that has a blank line before it. With `ids`, nodes that
// carry an id print `#local` after themselves; with `ranges`, expressions
// print `@start+len:line`. Children come from the one walker (walk.hpp),
// which moves deep chains onto a large stack.
#include <string>

#include "compiler/ast/ast.hpp"

namespace kez::ast {

struct DumpOptions {
  bool ids = false;
  bool ranges = false;
};

std::string dump(const Expr& expr, DumpOptions options = {});
std::string dump(const Pattern& pattern, DumpOptions options = {});
std::string dump(const Type& type, DumpOptions options = {});
std::string dump(const Block& block, DumpOptions options = {});
std::string dump(const Stmt& stmt, DumpOptions options = {});
std::string dump(const Item& item, DumpOptions options = {});
// One line per chunk, in file order: items and top-level statements.
std::string dump(const Program& program, DumpOptions options = {});

std::string_view bin_op_name(BinOp op);  // "Add", "Coalesce", ...

}  // namespace kez::ast

#pragma once
// Shared by the checker's benchmarks: a generated program taken through
// parsing, the standard declarations and resolution once per size, so the
// timed loop measures the checker alone.
#include <cstdlib>
#include <map>
#include <string>

#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"

namespace kez::bench {

struct Prepared {
  ast::Program program;
  hir::ResolvedHir hir;
};

// `generate(n)` gives the program text of size n; results are kept per
// generator and size for the life of the process.
template <std::string (*generate)(int)>
const Prepared& prepared(int n) {
  static std::map<int, Prepared> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  auto parsed = parser::parse_with_semantic_file_and_budget(generate(n), 0, parser::kFileTokenBudget,
                                                            parser::kFileNestingBudget);
  if (!parsed) std::abort();
  Prepared p{std::move(*parsed), {}};
  resolve::set_file_items(p.program.items, 0);
  resolve::set_file_block(p.program.body, 0);
  if (!builtins::load_builtins(p.program, std::nullopt)) std::abort();
  p.hir = hir::collect_declarations(p.program);
  hir::resolve_module_bodies(p.hir, p.hir.root_module, p.program.items, p.program.body);
  return cache.emplace(n, std::move(p)).first->second;
}

}  // namespace kez::bench

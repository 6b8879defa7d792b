#pragma once
// Shared by the checker's benchmarks: a generated program taken through
// parsing, the standard declarations and resolution once per size, so the
// timed loop measures the checker alone.
#include <cstdlib>
#include <map>
#include <string>

#include "compiler/hir/front_end_test_support.hpp"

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
  auto front = hir::testing::front_end(generate(n));
  if (!front) std::abort();
  return cache.emplace(n, Prepared{std::move(front->program), std::move(front->hir)}).first->second;
}

}  // namespace kez::bench

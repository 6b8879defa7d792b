// Cost of declaration collection and signature type resolution on a
// generated program: many modules, each with structs, enums, a trait with
// a default method, impls and functions whose signatures name types of the
// root, of siblings and of the standard declarations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/hir/collect.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/hir/types.hpp"

namespace {

using namespace kez;

std::string module_text(int index, int items) {
  std::string text;
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    text += "pub struct S" + n + " { x: i64, y: Vec<String> }\n";
    text += "pub enum E" + n + " { A, B(i64), C { z: bool } }\n";
    text += "pub trait T" + n + " { fn d(&self) -> i64 { 1 } fn r(&self); }\n";
    text += "impl T" + n + " for S" + n + " { fn r(&self) {} }\n";
    text += "impl S" + n + " { pub fn new() -> S" + n + " { S" + n + " { x: 1, y: Vec::new() } } }\n";
    text += "pub fn f" + n + "<U: T" + n + ">(a: S" + n + ", b: Option<E" + n + ">, c: m" +
            std::to_string((index + 1) % 50) + "::S0, d: HashMap<String, U>) -> Result<i64, String> { Ok(1) }\n";
  }
  return text;
}

// The root and its modules through the shared front end, up to the
// standard declarations; modules listed in the order discovery reads them.
ast::Program build(int modules, int items) {
  std::vector<hir::testing::ModuleSource> sources;
  for (int m = 0; m < modules; ++m) sources.push_back({"m" + std::to_string(m), module_text(m, items)});
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  auto front = hir::testing::front_end("pub struct Root {}\n", sources, hir::testing::Until::Loaded);
  if (!front) {
    std::fprintf(stderr, "resolve_bench: the generated program fails: %s\n", front.error().c_str());
    std::abort();
  }
  return std::move(front->program);
}

void resolve_signatures(hir::ResolvedHir& hir, hir::ModuleId module, const std::vector<ast::Item>& items) {
  const hir::ImportTable imports;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* fn = std::get_if<ast::FnDecl>(&items[i])) {
      hir::GenericScope generics = hir::generic_names({}, fn->generics);
      hir::resolve_trait_refs(hir, module, imports, fn->generics);
      for (const ast::Param& param : fn->params) hir::resolve_type(hir, module, imports, generics, param.ty);
      if (fn->return_type) hir::resolve_type(hir, module, imports, generics, *fn->return_type);
    } else if (const auto* child = std::get_if<ast::Item::Module>(&items[i])) {
      resolve_signatures(hir, hir.item_targets.at({module, static_cast<std::uint32_t>(i)}).as_module(), child->items);
    }
  }
}

void BM_CollectDeclarations(benchmark::State& state) {
  ast::Program program = build(50, static_cast<int>(state.range(0)));
  std::size_t defs = 0;
  for (auto _ : state) {
    hir::ResolvedHir hir = hir::collect_declarations(program);
    defs = hir.defs.size();
    benchmark::DoNotOptimize(hir);
  }
  state.counters["defs"] = static_cast<double>(defs);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * defs));
}
BENCHMARK(BM_CollectDeclarations)->Arg(4)->Arg(40);

void BM_CollectAndResolveSignatures(benchmark::State& state) {
  ast::Program program = build(50, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    hir::ResolvedHir hir = hir::collect_declarations(program);
    resolve_signatures(hir, hir.root_module, program.items);
    benchmark::DoNotOptimize(hir);
  }
}
BENCHMARK(BM_CollectAndResolveSignatures)->Arg(4)->Arg(40);

// Every name declared twice, and one extern block per function: each report
// and each extern id must cost the same however many came before.
void BM_CollectDuplicatesAndExternBlocks(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) {
    std::string n = std::to_string(i);
    text += "fn f" + n + "() {}\nfn f" + n + "() {}\nextern \"lua\" { fn x" + n + "(); }\n";
  }
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  ast::Program program = std::move(*parsed);
  for (auto _ : state) {
    hir::ResolvedHir hir = hir::collect_declarations(program);
    benchmark::DoNotOptimize(hir);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CollectDuplicatesAndExternBlocks)->Arg(2000)->Arg(20000)->Complexity();

void BM_LoadEmbeddedBuiltins(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = builtins::load_embedded_builtins();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadEmbeddedBuiltins);

}  // namespace

#pragma once
// The front half of the compiler as the pipeline runs it, over sources held
// in memory: a root text and module texts hung below it as discovery hangs
// module files, each parsed under the file budgets and stamped with its file
// id, then the embedded standard declarations as `__kez_builtin`,
// declaration collection and body resolution. Tests, benchmarks and fuzz
// targets of every later phase start here instead of repeating the steps.
// Free of gtest, so benchmarks and fuzz targets include it too.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/resolve/decl_rules.hpp"

namespace kez::hir::testing {

struct ModuleSource {
  std::string path;  // "a" or "a::b"; parents listed before children
  std::string text;
  bool on_disk = true;  // discovered modules are visible outside their parent
};

struct FrontEnd {
  ast::Program program;
  ResolvedHir hir;  // resolution's findings are in `hir.diagnostics`
};

// How far to go: parsed and stamped; with the standard declarations;
// declarations collected; bodies resolved.
enum class Until { Parsed, Loaded, Collected, Resolved };

struct Budgets {
  std::size_t tokens = parser::kFileTokenBudget;
  std::size_t nesting = parser::kFileNestingBudget;
};

inline std::expected<ast::Program, std::string> parse_source(std::string_view text, std::uint32_t file,
                                                             const Budgets& budgets) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, file, budgets.tokens, budgets.nesting);
  if (!parsed) return std::unexpected(parser::to_string(parsed.error()));
  resolve::set_file_items(parsed->items, file);
  resolve::set_file_block(parsed->body, file);
  return std::move(*parsed);
}

inline std::vector<ast::Item>* module_items_at(std::vector<ast::Item>& items, const std::vector<std::string>& path,
                                               std::size_t depth = 0) {
  if (depth == path.size()) return &items;
  for (ast::Item& item : items) {
    auto* module = std::get_if<ast::Item::Module>(&item);
    if (module && module->name == path[depth]) return module_items_at(module->items, path, depth + 1);
  }
  return nullptr;
}

// Module files get file ids 1, 2, ... in the order given. The first
// failure (a parse error, a module without its parent, the standard
// library) as text.
inline std::expected<FrontEnd, std::string> front_end(std::string_view root,
                                                      const std::vector<ModuleSource>& modules = {},
                                                      Until until = Until::Resolved, const Budgets& budgets = {}) {
  auto parsed = parse_source(root, 0, budgets);
  if (!parsed) return std::unexpected(parsed.error());
  FrontEnd out{std::move(*parsed), {}};
  std::uint32_t file = 1;
  for (const ModuleSource& source : modules) {
    std::vector<std::string> path = split_path(source.path);
    std::string name = path.back();
    path.pop_back();
    std::vector<ast::Item>* parent = module_items_at(out.program.items, path);
    if (!parent) return std::unexpected("no parent module for " + source.path);
    auto module_file = parse_source(source.text, file++, budgets);
    if (!module_file) return std::unexpected(source.path + ": " + module_file.error());
    ast::Item::Module module;
    module.name = name;
    module.items = std::move(module_file->items);
    module.body = std::move(module_file->body);
    module.chunks = std::move(module_file->chunks);
    module.is_pub = source.on_disk;
    module.file_backed = true;
    parent->push_back(ast::Item(std::move(module)));
  }
  if (until == Until::Parsed) return out;
  if (auto loaded = builtins::load_builtins(out.program, std::nullopt); !loaded) {
    return std::unexpected("embedded standard library fails: " + loaded.error().message);
  }
  if (until == Until::Loaded) return out;
  out.hir = collect_declarations(out.program);
  if (until == Until::Collected) return out;
  resolve_module_bodies(out.hir, out.hir.root_module, out.program.items, out.program.body);
  return out;
}

}  // namespace kez::hir::testing

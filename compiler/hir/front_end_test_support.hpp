#pragma once
// The front half of the compiler as the driver runs it, over sources held
// in memory: the root text parsed as file 0 and filtered by `cfg`, then
// module discovery itself over an in-memory project (module "a::b" is the
// file a/b.kez beside the root), which reads, parses, stamps, filters and
// hangs in every module file, then the embedded standard declarations as
// `__kez_builtin`, declaration collection and body resolution. Tests,
// benchmarks and fuzz targets of every later phase start here instead of
// repeating the steps. Free of gtest, so benchmarks and fuzz targets
// include it too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/cfg.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/diag/text.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/resolve/attributes/attributes.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/resolve/resolve.hpp"
#include "compiler/resolve/source_reader.hpp"

namespace kez::hir::testing {

struct ModuleSource {
  std::string path;  // "a" or "a::b", listed in the order discovery reads them
  std::string text;
};

struct FrontEnd {
  ast::Program program;
  ResolvedHir hir;  // resolution's findings are in `hir.diagnostics`
  std::vector<std::string> source_paths;  // by file id, as discovery lists them
};

// How far to go: parsed, stamped and discovered; with the standard
// declarations; declarations collected; bodies resolved.
enum class Until { Parsed, Loaded, Collected, Resolved };

// For the root text; module files are parsed under the file budgets, as
// discovery parses them.
struct Budgets {
  std::size_t tokens = parser::kFileTokenBudget;
  std::size_t nesting = parser::kFileNestingBudget;
};

// Where the in-memory project lives.
inline const std::filesystem::path kProjectDirectory = "/project";
inline const std::filesystem::path kRootFile = kProjectDirectory / "main.kez";

inline std::expected<ast::Program, std::string> parse_source(std::string_view text, std::uint32_t file,
                                                             const Budgets& budgets) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, file, budgets.tokens, budgets.nesting);
  if (!parsed) return std::unexpected(parser::to_string(parsed.error()));
  resolve::set_file_items(parsed->items, file);
  resolve::set_file_block(parsed->body, file);
  return std::move(*parsed);
}

// The file of module `path` below the project directory.
inline std::filesystem::path module_file(std::string_view path) {
  std::filesystem::path file = kProjectDirectory;
  for (const std::string& segment : split_path(path)) file /= segment;
  return file.replace_extension("kez");
}

// Module files get file ids 1, 2, ... in the order discovery reads them
// (depth first by name), which must be the order given, so that a test's
// texts line up with the ids. The first failure (a parse error, a
// discovery error, the standard library) as text.
inline std::expected<FrontEnd, std::string> front_end(std::string_view root,
                                                      const std::vector<ModuleSource>& modules = {},
                                                      Until until = Until::Resolved, const Budgets& budgets = {}) {
  auto parsed = parse_source(root, 0, budgets);
  if (!parsed) return std::unexpected(parsed.error());
  FrontEnd out{std::move(*parsed), {}, {display_path(kRootFile)}};
  const core::CfgOptions cfg;
  if (auto error = attributes::filter_scope(out.program.items, out.program.chunks, cfg)) {
    return std::unexpected("cfg: " + *error);
  }

  resolve::MemoryReader reader;
  reader.add_file(kRootFile, std::string(root));
  for (const ModuleSource& source : modules) reader.add_file(module_file(source.path), source.text);
  if (auto found = resolve::discover_modules_from_filesystem(reader, out.program, kRootFile, {}, {}, cfg,
                                                             out.source_paths);
      !found) {
    return std::unexpected(found.error().message);
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (i + 1 >= out.source_paths.size() || out.source_paths[i + 1] != display_path(module_file(modules[i].path))) {
      return std::unexpected("list module " + modules[i].path + " where discovery reads it (depth first by name)");
    }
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

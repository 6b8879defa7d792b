#include "server/ide/lua_limits.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "server/analysis/body.hpp"
#include "server/analysis/scope.hpp"

namespace kez::ide {
namespace {

using analysis::DefinitionKind;

constexpr std::size_t kLuaLocalLimit = 200;

// kezc checks Lua's limits on the Lua it writes, after every other check
// has passed: a program any of whose files fails to parse never gets that
// far.
bool program_parses(const analysis::BaseDb& db, const analysis::DefMap& def_map) {
  for (const analysis::ModuleData& module : def_map.modules()) {
    if (module.file && !db.lua_shape(*module.file)->parses) return false;
  }
  return true;
}

// The function as kezc's message names it: a root function by its name, a
// module's by its path from below the root's child module ("util.kez"'s
// `f` is `f`, "a/b/p.kez"'s is `b::p::f`).
std::string function_name(const analysis::DefMap& def_map, analysis::ModuleId module, std::string_view name) {
  const std::optional<std::string> path = def_map.module_path(module);
  if (!path) return std::string(name);
  const std::size_t below = path->find("::");
  std::string out = below == std::string::npos ? std::string() : path->substr(below + 2) + "::";
  return out + std::string(name);
}

// The first line of `file`'s text, where a finding about the whole chunk
// stands.
core::TextRange first_line(const analysis::BaseDb& db, analysis::FileId file) {
  const analysis::FileText text = db.file_text(file);
  if (!text) return core::TextRange(0, 0);
  const std::size_t end = std::min(text->find('\n'), text->size());
  return core::TextRange(0, static_cast<std::uint32_t>(end));
}

// The root file's top-level `let`s that the program reads: kezc leaves
// out a `let` nothing reads, and makes each one read a local of the chunk,
// unless its value is a `?`, which may stand in for it, or a method call,
// which may become a loop that fills it.
std::size_t read_top_level_lets(const analysis::BaseDb& db, const analysis::DefMap& def_map) {
  const analysis::Definition* chunk = nullptr;
  for (const analysis::Definition& definition : def_map.definitions()) {
    if (definition.kind == DefinitionKind::Chunk && definition.range.file == def_map.root_file()) {
      chunk = &definition;
      break;
    }
  }
  if (chunk == nullptr) return 0;
  const auto body = db.body(chunk->id);
  const auto resolution = db.local_resolution(chunk->id);
  if (!body || !resolution || !resolution->resolution) return 0;
  const auto* block = body->expr(body->root).get<analysis::Expr::Block>();
  if (block == nullptr) return 0;
  std::set<analysis::BindingId> read;
  for (const analysis::LocalUse& use : resolution->resolution->local_uses) {
    if (!use.assigned) read.insert(use.binding);
  }
  std::size_t lets = 0;
  for (const analysis::Stmt& stmt : block->stmts) {
    const auto* let = std::get_if<analysis::Stmt::Let>(&stmt.kind);
    if (let == nullptr || !read.contains(let->binding)) continue;
    const analysis::Expr& init = body->expr(let->init);
    if (init.get<analysis::Expr::Missing>() || init.get<analysis::Expr::Try>() ||
        init.get<analysis::Expr::MethodCall>()) {
      continue;
    }
    ++lets;
  }
  return lets;
}

}  // namespace

std::size_t root_chunk_locals_at_least(const analysis::BaseDb& db, const analysis::DefMap& def_map) {
  const analysis::ModuleId root = def_map.root_module();
  std::size_t locals = 0;
  // A module's table is made at its size, through the runtime's
  // `table.create` held in a local, once the module has a function.
  bool sized_module_table = false;
  for (const analysis::Definition& definition : def_map.definitions()) {
    if (definition.owner || definition.declaration) continue;
    if (definition.module != root) {
      sized_module_table = sized_module_table || definition.kind == DefinitionKind::Function ||
                           definition.kind == DefinitionKind::ExternFunction;
      continue;
    }
    switch (definition.kind) {
      case DefinitionKind::Function:
      case DefinitionKind::ExternFunction:
        ++locals;
        break;
      case DefinitionKind::Struct:
      case DefinitionKind::Enum:
        // A type gets a table of its own when public (or with methods,
        // which the items do not tell for certain).
        if (definition.visibility == analysis::Visibility::Public) ++locals;
        break;
      default:
        break;
    }
  }
  // A module is a local of the chunk when it is the root's child and holds
  // source: its own file, or a file of a module below it. Marked upwards
  // from each file; a module already marked stops the climb.
  std::set<analysis::ModuleId> holding;
  for (const analysis::ModuleData& module : def_map.modules()) {
    if (!module.file || is_declaration_file(db, *module.file)) continue;
    for (const analysis::ModuleData* at = &module; at != nullptr && at->parent;
         at = def_map.module(*at->parent)) {
      if (!holding.insert(at->id).second) break;
    }
  }
  for (const analysis::ModuleId id : holding) {
    const analysis::ModuleData* module = def_map.module(id);
    if (module != nullptr && module->parent == root) ++locals;
  }
  return locals + (sized_module_table ? 1 : 0) + read_top_level_lets(db, def_map);
}

std::vector<Diagnostic> lua_limit_diagnostics(const analysis::BaseDb& db, const analysis::DefMap& def_map,
                                              analysis::FileId file) {
  const bool root_file = file == def_map.root_file();
  const auto own = db.lua_shape(file);
  const auto deep = [](const analysis::FunctionNesting& f) { return f.depth > analysis::kLuaStatementNestingLimit; };
  // Most files hold no candidate at all, and are answered without looking
  // at the rest of the program.
  if (!root_file && std::none_of(own->functions.begin(), own->functions.end(), deep)) return {};
  if (!program_parses(db, def_map)) return {};

  std::vector<Diagnostic> out;
  const std::size_t locals = root_chunk_locals_at_least(db, def_map);
  if (locals > kLuaLocalLimit) {
    // kezc reports this one alone. Its count adds what only its lowering
    // knows, so the editor says how many it knows of.
    if (root_file) {
      out.push_back(Diagnostic{"the generated Lua main chunk would need at least " + std::to_string(locals) +
                                   " locals, more than Lua's limit of " + std::to_string(kLuaLocalLimit) +
                                   "; move some top-level functions, types or lets into modules, or module files "
                                   "beside the root file into a subdirectory",
                               first_line(db, file), file, std::nullopt, DiagnosticClass::Semantic});
    }
    return out;
  }

  // kezc names the deepest function of the program; with two as deep, the
  // first in an order the tree does not tell, so a tie is left out.
  std::shared_ptr<const analysis::LuaShape> deepest_shape;  // holds `deepest`
  const analysis::FunctionNesting* deepest = nullptr;
  analysis::FileId deepest_file = file;
  bool tied = false;
  for (const analysis::ModuleData& module : def_map.modules()) {
    if (!module.file) continue;
    auto shape = *module.file == file ? own : db.lua_shape(*module.file);
    for (const analysis::FunctionNesting& function : shape->functions) {
      if (!deep(function)) continue;
      if (deepest != nullptr && function.depth == deepest->depth) tied = true;
      if (deepest == nullptr || function.depth > deepest->depth) {
        deepest_shape = shape;
        deepest = &function;
        deepest_file = *module.file;
        tied = false;
      }
    }
  }
  if (deepest == nullptr || tied || deepest_file != file) return out;
  const auto module = def_map.module_for_file(file);
  if (!module) return out;
  out.push_back(Diagnostic{"function `" + function_name(def_map, *module, deepest->name) + "` (line " +
                               std::to_string(deepest->line) + ") nests its Lua statements " +
                               std::to_string(deepest->depth) + " deep, more than Lua's parser accepts (at most " +
                               std::to_string(analysis::kLuaStatementNestingLimit) +
                               " here); move some of the inner blocks into functions",
                           deepest->name_range, file, std::nullopt, DiagnosticClass::Semantic});
  return out;
}

}  // namespace kez::ide

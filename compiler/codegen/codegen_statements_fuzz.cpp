// Any text that parses, resolves and type-checks must lower without a stop:
// the top-level statements go through the expression and statement
// lowering, and the printed Lua must be produced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/typeck/tc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kez;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, 20000, 64);
  if (!parsed) return 0;
  ast::Program program = std::move(*parsed);
  resolve::set_file_items(program.items, 0);
  resolve::set_file_block(program.body, 0);
  if (!builtins::load_builtins(program, std::nullopt)) return 0;
  hir::ResolvedHir h = hir::collect_declarations(program);
  hir::resolve_module_bodies(h, h.root_module, program.items, program.body);
  if (!h.diagnostics.empty()) return 0;
  auto info = typeck::check_resolved_diagnostics(program, h);
  if (!info) return 0;
  if (!codegen::check_literals(program.body).empty()) return 0;
  const codegen::ProgramFacts facts =
      codegen::facts_from_checked(h, *info, builtins::CodegenRules::default_rules());
  codegen::Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), facts.names.root_module, false);
  cg.note_raw_lua(program.body);
  cg.substitutions.emplace_back();
  for (const auto& stmt : program.body.stmts) cg.lower_stmt(stmt);
  cg.substitutions.pop_back();
  const auto printed = lua_ir::print_with_source_map(std::move(cg.builder).finish());
  return printed.text.size() > (std::size_t{1} << 40) ? 1 : 0;
}

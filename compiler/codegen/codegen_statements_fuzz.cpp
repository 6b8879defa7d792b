// Any text that parses, resolves and type-checks must lower without a stop:
// the top-level statements go through the expression and statement
// lowering, and the printed Lua must be produced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/typeck/tc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kez;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto front = hir::testing::front_end(text, {}, hir::testing::Until::Resolved, {20000, 64});
  if (!front) return 0;
  ast::Program& program = front->program;
  hir::ResolvedHir& h = front->hir;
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

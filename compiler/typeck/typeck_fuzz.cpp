// Any parsable file, run through the front half with the standard
// declarations, type-checks without a crash, gives the same answer twice,
// and, when resolution and the structural checks found nothing, checks
// with only type diagnostics and validates as a typed program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/hir/fuzz_support.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace {

using namespace kez;

using fuzz::require;
using fuzz::standard;

std::vector<std::string> messages(const std::expected<typeck::TypeInfo, std::vector<hir::Diag>>& result) {
  std::vector<std::string> out;
  for (const auto& d : result ? result->lints : result.error()) {
    out.push_back(std::to_string(static_cast<int>(d.structured.code)) + ":" + std::to_string(d.line) + ":" +
                  d.message);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small budgets keep each run quick; deep inputs still reach the limits.
  // The standard declarations are parsed once and copied in per input.
  auto parsed = hir::testing::front_end(text, {}, hir::testing::Until::Parsed, {20000, 64});
  if (!parsed) return 0;
  ast::Program program = std::move(parsed->program);
  builtins::StandardItems copy = standard();
  builtins::install_standard_items(program, std::move(copy));

  hir::ResolvedHir h = hir::collect_declarations(program);
  hir::resolve_module_bodies(h, h.root_module, program.items, program.body);
  const bool resolved_clean = check::collect_diags_resolved(program.items, program.body, h).empty();

  auto first = typeck::check_resolved_diagnostics(program, h);
  auto second = typeck::check_resolved_diagnostics(program, h);
  require(first.has_value() == second.has_value());
  require(messages(first) == messages(second));

  if (!first) {
    for (const auto& d : first.error()) require(!typeck::is_lint(d));
    return 0;
  }
  if (!resolved_clean) return 0;
  typeck::TypedProgram typed{std::move(program), std::move(h), std::move(*first), nullptr};
  typed.validate_items(typed.hir.root_module, typed.program.items);
  return 0;
}

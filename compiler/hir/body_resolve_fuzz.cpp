// Any parsable root file, with an optional module file `a` (after a NUL
// byte), goes through declaration collection, body resolution and the
// structural checks without a stop, and the results keep their invariants:
// LocalIds equal positions, every stored identity is valid, only the
// resolver's codes are reported, a positioned diagnostic lies inside its
// file, and a second run gives the same locals and diagnostics.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/fuzz_support.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/check/structural_checks.hpp"

namespace {

using namespace kez;

using fuzz::require;
using fuzz::standard;

// A target's id is an index into the table its tag selects, so it must be below that table's size.
// Targets with other tags pass without a look at their id.
void check_target(const hir::ResolvedHir& hir, const hir::ResolvedTarget& target) {
  using Tag = hir::ResolvedTarget::Tag;
  switch (target.tag) {
    case Tag::Local: require(target.id < hir.locals.size()); break;
    case Tag::Def: require(target.id < hir.defs.size()); break;
    case Tag::Module: require(target.id < hir.modules.size()); break;
    default: break;
  }
}

// A diagnostic without a file or a range has no place to check. The end is exclusive, so in a file
// of 10 bytes an end of 10 is still inside.
void check_placed(const core::StructuredDiagnostic& diagnostic, const std::vector<std::string_view>& files) {
  if (!diagnostic.file || !diagnostic.range) return;
  if (*diagnostic.file >= files.size()) return;  // a standard declaration file
  require(diagnostic.range->end <= files[*diagnostic.file].size());
}

// Bodies look names up in what collection recorded, so the order is fixed. The program is taken as
// const, which lets the caller run the same tree twice.
hir::ResolvedHir resolve_program(const ast::Program& program) {
  hir::ResolvedHir hir = hir::collect_declarations(program);
  hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
  return hir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> files;
  // Without a NUL the split is npos and substr takes the whole input as the root. Just the first
  // NUL splits: later ones stay in the module's text, and a NUL at the very end gives an empty
  // module file.
  std::size_t split = input.find('\0');
  files.push_back(input.substr(0, split));
  if (split != std::string_view::npos) files.push_back(input.substr(split + 1));

  std::vector<ast::Program> parsed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The index passed as file id is the text's position in `files`, which check_placed later uses
    // to pick the file. Input that does not parse ends the run early and counts as no finding.
    auto program = parser::parse_with_semantic_file_and_budget(files[i], static_cast<std::uint32_t>(i), 4096, 64);
    if (!program) return 0;
    resolve::set_file_items(program->items, static_cast<std::uint32_t>(i));
    resolve::set_file_block(program->body, static_cast<std::uint32_t>(i));
    parsed.push_back(std::move(*program));
  }
  ast::Program root = std::move(parsed[0]);
  if (parsed.size() > 1) {
    ast::Item::Module module;
    module.name = "a";
    // The second file's items and top-level block become the body of a public module, so root code
    // can reach them through `a`.
    module.items = std::move(parsed[1].items);
    module.body = std::move(parsed[1].body);
    module.is_pub = true;
    module.file_backed = true;
    root.items.push_back(ast::Item(std::move(module)));
  }
  // The install step takes its items by move, so it is given a copy made for this input alone.
  builtins::StandardItems copy = standard();
  builtins::install_standard_items(root, std::move(copy));

  hir::ResolvedHir hir = resolve_program(root);
  for (std::size_t i = 0; i < hir.locals.size(); ++i) {
    // Binding sites and local targets index straight into `locals`; an id that differs from its
    // position would make them name another binding.
    require(hir.locals[i].id.value == i);
    require(hir.locals[i].module.value < hir.modules.size());
  }
  for (const auto& [key, local] : hir.binding_sites) require(local.value < hir.locals.size());
  for (const auto& [id, target] : hir.expr_targets) check_target(hir, target);
  for (const auto& [id, target] : hir.pattern_targets) check_target(hir, target);
  for (const auto& import : hir.imports) check_target(hir, import.target);
  for (const auto& diagnostic : hir.diagnostics) {
    using Code = core::DiagnosticCode;
    const Code code = diagnostic.code;
    // This list applies to what collection and resolution report. The structural checks return
    // their findings separately below and may use other codes.
    require(code == Code::NameUnresolved || code == Code::NameDuplicateDefinition ||
            code == Code::NamePrivateAccess || code == Code::NameUnknownMember ||
            code == Code::TypeImmutableAssignment);
    check_placed(diagnostic, files);
  }

  std::vector<hir::Diag> checked = check::collect_diags_resolved(root.items, root.body, hir);
  for (const hir::Diag& diag : checked) {
    require(!diag.message.empty());
    check_placed(diag.structured, files);
  }

  // Nothing has changed the tree since the first run, so a difference here comes from the resolver
  // itself. Locals are compared by count, diagnostics and expression targets by value.
  hir::ResolvedHir again = resolve_program(root);
  require(again.locals.size() == hir.locals.size());
  require(again.diagnostics == hir.diagnostics);
  require(again.expr_targets == hir.expr_targets);
  return 0;
}

#pragma once
// Test and benchmark support: a whole Kez program compiled in-process into
// one bundle with the embedded standard library, ready for lua5.4.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "compiler/annotations/index.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen::testing {

// The directory of the standard library's Lua runtime in this checkout.
inline std::filesystem::path runtime_directory() {
#ifdef KEZ_SOURCE_DIR
  return std::filesystem::path(KEZ_SOURCE_DIR) / "common/resources/std";
#else
  // Benchmarks get no source-directory definition; this header sits two
  // levels below the checkout.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "common/resources/std";
#endif
}

// The bundle text, or which phase refused the program and why. With
// `with_annotations` the annotation index is built too, as kezc does, so
// annotations kept at run time reach the bundle.
inline std::expected<std::string, std::string> compile_program(const std::string& text,
                                                                bool with_annotations = false) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                            parser::kFileNestingBudget);
  if (!parsed) return std::unexpected("parse: " + parser::to_string(parsed.error()));
  typeck::TypedProgram typed;
  typed.program = std::move(*parsed);
  resolve::set_file_items(typed.program.items, 0);
  resolve::set_file_block(typed.program.body, 0);
  if (auto loaded = builtins::load_builtins(typed.program, std::nullopt); !loaded) {
    return std::unexpected("builtins: " + loaded.error().message);
  }
  typed.hir = hir::collect_declarations(typed.program);
  hir::resolve_module_bodies(typed.hir, typed.hir.root_module, typed.program.items, typed.program.body);
  if (!typed.hir.diagnostics.empty()) {
    const auto& d = typed.hir.diagnostics[0];
    std::string message = "resolve: code " + std::to_string(static_cast<int>(d.code));
    for (const auto& argument : d.arguments) message += " " + argument.name + "=" + argument.value;
    return std::unexpected(message);
  }
  auto info = typeck::check_resolved_diagnostics(typed.program, typed.hir);
  if (!info) return std::unexpected("type check: " + info.error().at(0).message);
  typed.type_info = std::move(*info);
  if (with_annotations) {
    auto index = annotations::build(typed.program, typed.hir);
    if (!index) return std::unexpected("annotations: " + index.error().at(0).message);
    typed.annotations = std::make_shared<const annotations::AnnotationIndex>(std::move(*index));
  }
  auto bundle =
      generate_with_source_map_and_lua_path(typed, builtins::CodegenRules::default_rules(), {runtime_directory()});
  if (!bundle) return std::unexpected("generate: " + bundle.error());
  return bundle->text;
}

}  // namespace kez::codegen::testing

#pragma once
// Test and benchmark support: a whole Kez program compiled in-process into
// one bundle with the embedded standard library, ready for lua5.4.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "compiler/annotations/index.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen::testing {

// The directory of the standard library's Lua runtime in this checkout.
inline std::filesystem::path runtime_directory() {
  return test_support::source_dir() / "common/resources/std";
}

// The bundle text, or which phase refused the program and why. With
// `with_annotations` the annotation index is built too, as kezc does, so
// annotations kept at run time reach the bundle.
inline std::expected<std::string, std::string> compile_program(const std::string& text,
                                                                bool with_annotations = false) {
  auto front = hir::testing::front_end(text);
  if (!front) return std::unexpected("front end: " + front.error());
  typeck::TypedProgram typed;
  typed.program = std::move(front->program);
  typed.hir = std::move(front->hir);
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
  if (!bundle) return std::unexpected("generate: " + bundle.error().message);
  return bundle->text.str();
}

}  // namespace kez::codegen::testing

/*
 * Takes a root source file through loading, standard declarations, name resolution, structural
 * checks, type checking and annotation indexing, then renders the checked program as a Lua bundle,
 * separate Lua modules or TOML metadata. The output functions share one front end, and the first
 * failing phase ends the run with its diagnostics. File ids in diagnostics index the source path
 * list, so that list travels beside the program and is returned with every failure. Each phase
 * reads or consumes what the one before produced, and large values are moved along, so the order
 * of the moves matters as much as the order of the phases.
 */
#include "compiler/driver/pipeline.hpp"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/project/project.hpp"
#include "compiler/driver/diag/diag.hpp"
#include "compiler/driver/file_io.hpp"
#include "compiler/driver/heap.hpp"
#include "compiler/resolve/attributes/attributes.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/resolve/resolve.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/diag/text.hpp"
#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/annotations/index.hpp"
#include "compiler/annotations/metadata.hpp"
#include "compiler/annotations/model.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/modules.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::driver {
namespace fs = std::filesystem;
using core::DiagnosticCode;
using hir::Diag;

namespace {

// Takes the list by value: a caller that is finished with it moves it in, the others pass a copy.
CompileFailure fail_with(Diag diagnostic, std::vector<std::string> source_paths) {
  CompileFailure failure;
  failure.diagnostics.push_back(std::move(diagnostic));
  failure.source_paths = std::move(source_paths);
  return failure;
}

// A refusal of the generator, at the statement that caused it when it has
// one, like the diagnostics of the phases before it.
Diag generation_diagnostic(codegen::GenerationError error) {
  if (!error.at) return Diag::bare(error.code, std::move(error.message));
  // Refers into `error`, which stays valid below because only the message is moved out.
  const token::SourceRange& at = *error.at;
  return Diag::make(error.code, at.file, at.start, at.len, at.line, std::move(error.message));
}

// Appends the findings in item order, descending into nested modules. Literals are looked for in
// bodies, so an item kind with no body of its own adds nothing.
void literal_diagnostics_in(const std::vector<ast::Item>& items, std::vector<core::StructuredDiagnostic>& out) {
  auto add = [&out](std::vector<core::StructuredDiagnostic> found) {
    for (auto& d : found) out.push_back(std::move(d));
  };
  for (const ast::Item& item : items) {
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) add(codegen::check_literals(fn->body));
    if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      for (const auto& method : impl->methods) add(codegen::check_literals(method.body));
    }
    if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      for (const auto& method : trait->methods) {
        // A trait method may be a signature only; just those with a default body have literals to
        // check.
        if (method.body) add(codegen::check_literals(*method.body));
      }
    }
    if (const auto* module = std::get_if<ast::Item::Module>(&item)) {
      // A module's items come before its own body, the same order codegen_literal_diagnostics uses
      // for the whole program.
      literal_diagnostics_in(module->items, out);
      add(codegen::check_literals(module->body));
    }
  }
}

std::vector<core::StructuredDiagnostic> codegen_literal_diagnostics(const ast::Program& program) {
  std::vector<core::StructuredDiagnostic> out;
  literal_diagnostics_in(program.items, out);
  for (auto& d : codegen::check_literals(program.body)) out.push_back(std::move(d));
  return out;
}

// Copies the message and line out of the record's named arguments into the plain fields; an
// argument that is absent leaves the field at its default. The line must be decimal text, since
// std::stoull throws when it finds no number.
hir::Diag diag_from_structured(core::StructuredDiagnostic structured) {
  hir::Diag diag;
  if (const auto* message = structured.argument("message")) diag.message = *message;
  if (const auto* line = structured.argument("line")) diag.line = std::stoull(*line);
  // Moved last, because `message` and `line` above point into the record.
  diag.structured = std::move(structured);
  return diag;
}

// The end of a checked program whose output exists.
void retire_checked(CheckedProgram&& checked) {
  retire(std::make_unique<CheckedProgram>(std::move(checked)));
}

// A diagnostic placed in a standard declaration file names that file as
// any other names its own: the file joins the list of paths, and the
// diagnostic points at its entry. The embedded library's files are shown
// under "<std>".
std::vector<Diag> name_standard_files(std::vector<Diag> diagnostics, std::vector<std::string>& source_paths,
                                      const ast::Program& program, const std::optional<fs::path>& std_dir) {
  // Without standard declarations no id can belong to them, so the diagnostics pass through
  // unchanged.
  if (!program.standard) return diagnostics;
  const auto& paths = program.standard->declaration_paths;
  // Maps a standard file's id to its new index in source_paths, so several diagnostics in one file
  // share an entry. With three paths listed, the first standard file met gets index 3 and the next
  // one 4.
  std::map<std::uint32_t, std::uint32_t> entries;
  for (Diag& diag : diagnostics) {
    if (!diag.structured.file) continue;
    const auto declared = paths.find(*diag.structured.file);
    // An id that is not among the declaration paths belongs to an ordinary source and already
    // indexes the list.
    if (declared == paths.end()) continue;
    // The size is read before the push below, so it is exactly the index the new path will get.
    // For a file already seen, try_emplace keeps the earlier index.
    auto [entry, fresh] = entries.try_emplace(declared->first, static_cast<std::uint32_t>(source_paths.size()));
    if (fresh) {
      source_paths.push_back(std_dir ? project::lossy_utf8((*std_dir / declared->second).lexically_normal().native())
                                     : "<std>/" + declared->second);
    }
    diag.structured.file = entry->second;
  }
  return diagnostics;
}

// Each phase below is one call on the loaded program; the first one that
// reports an error ends the run.
std::expected<CheckedProgram, CompileError> front_end(const fs::path& root, const CompileOptions& options) {
  auto loaded = parse_and_load_modules_with_libraries(root, options.libraries, options.library_mounts, options.cfg);
  if (!loaded) return std::unexpected(CompileError{std::move(loaded.error())});
  if (auto installed = builtins::load_builtins(loaded->program, options.std_path); !installed) {
    return std::unexpected(CompileError{fail_with(std::move(installed.error()), std::move(loaded->source_paths))});
  }
  // Both names refer into `loaded` and are emptied by the moves at the end, so nothing may read
  // them after `checked` is built.
  ast::Program& program = loaded->program;
  std::vector<std::string>& source_paths = loaded->source_paths;

  // Name-resolution problems stay in the record; the structural checks
  // render them together with their own.
  hir::ResolvedHir resolved = hir::collect_declarations(program);
  hir::resolve_module_bodies(resolved, resolved.root_module, program.items, program.body);
  // Set by the structural checks through the reference and read only at the literal check further
  // down.
  bool unusual_literals = false;
  if (std::vector<Diag> diagnostics =
          check::collect_diags_resolved(program.items, program.body, resolved, unusual_literals);
      !diagnostics.empty()) {
    // The order inside the braces matters: name_standard_files may append to source_paths, and
    // braced initialisers run left to right, so the list is complete before the second one moves
    // it.
    return std::unexpected(CompileError{CompileFailure{
        name_standard_files(std::move(diagnostics), source_paths, program, options.std_path), std::move(source_paths)}});
  }

  // Lints stay inside the facts; the compiler never prints them.
  auto facts = typeck::check_resolved_diagnostics(program, resolved);
  if (!facts) {
    return std::unexpected(CompileError{CompileFailure{
        name_standard_files(std::move(facts.error()), source_paths, program, options.std_path), std::move(source_paths)}});
  }

  // Built for every command, so an annotation error also stops `check` and `build`, not just
  // `metadata`.
  auto index = annotations::build(program, resolved);
  if (!index) {
    return std::unexpected(CompileError{CompileFailure{
        name_standard_files(std::move(index.error()), source_paths, program, options.std_path), std::move(source_paths)}});
  }

  // A literal that does not fit an i64 must never reach the generator. The
  // structural checks already passed every literal: only one that was not
  // plain there needs the generator's exact check.
  if (std::vector<core::StructuredDiagnostic> literals =
          unusual_literals ? codegen_literal_diagnostics(program) : std::vector<core::StructuredDiagnostic>{};
      !literals.empty()) {
    std::vector<Diag> diagnostics;
    for (auto& structured : literals) diagnostics.push_back(diag_from_structured(std::move(structured)));
    return std::unexpected(CompileError{CompileFailure{std::move(diagnostics), std::move(source_paths)}});
  }

  // The index is shared as const, so holders of the pointer cannot change it.
  auto shared_index = std::make_shared<const annotations::AnnotationIndex>(std::move(*index));
  CheckedProgram checked{
      typeck::TypedProgram{std::move(program), std::move(resolved), std::move(*facts), std::move(shared_index)},
      std::move(source_paths)};
  // Works on the members of the finished object, because the locals they came from have been moved
  // from.
  checked.typed.validate_items(checked.typed.hir.root_module, checked.typed.program.items);
  return checked;
}

}  // namespace

std::string CompileFailure::text() const { return diag::render_all(diagnostics, source_paths); }

std::expected<LoadedProgram, CompileFailure> parse_and_load_modules_with_libraries(
    const fs::path& root, const std::vector<fs::path>& libraries,
    const std::map<std::string, fs::path>& library_mounts, const core::CfgOptions& cfg) {
  const std::string shown = project::lossy_utf8(root.native());
  // Entry 0 is the root, matching the file id 0 given to the parser and to the declaration checks
  // below.
  std::vector<std::string> source_paths{shown};

  auto text = read_file(root);
  // Bad encoding is turned into a read error, so both cases leave through the same "reading
  // <path>: ..." diagnostic.
  if (text && !project::is_valid_utf8(*text)) text = std::unexpected(std::string("file is not valid UTF-8"));
  if (!text) {
    return std::unexpected(
        fail_with(Diag::bare(DiagnosticCode::HostSourceRead, "reading " + shown + ": " + text.error()), source_paths));
  }

  // Has to happen before parsing, which works on this same text.
  hir::blank_byte_order_mark(*text);
  auto parsed = parser::parse_with_semantic_file_and_budget(*text, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  if (!parsed) return std::unexpected(fail_with(resolve::parser_diagnostic(parsed.error()), source_paths));
  ast::Program program = std::move(*parsed);

  // Runs before discovery, so discovery starts from the items the cfg kept. The error is plain
  // text without a position, hence the bare diagnostic.
  if (auto error = attributes::filter_scope(program.items, program.chunks, cfg)) {
    return std::unexpected(fail_with(Diag::bare(DiagnosticCode::ParseUnexpectedToken, std::move(*error)), source_paths));
  }

  // The list goes in holding only the root path and is the one returned with the program, so ids
  // given to discovered files must index it.
  if (auto discovered = resolve::discover_modules_from_filesystem(resolve::DiskReader{}, program, root, libraries,
                                                                  library_mounts, cfg, source_paths);
      !discovered) {
    return std::unexpected(fail_with(std::move(discovered.error()), source_paths));
  }

  // The match is exact and case-sensitive: `a.kezi` is a declaration file, `a.KEZI` an ordinary
  // source.
  if (root.extension() == ".kezi") {
    // A trailing expression is held apart from the statements, so both must be absent.
    if (!program.body.stmts.empty() || program.body.tail) {
      return std::unexpected(fail_with(Diag::make(DiagnosticCode::NameInvalidDeclaration, 0, 0, 0, 1,
                                                  "declaration files cannot contain top-level executable statements"),
                                       source_paths));
    }
    if (auto invalid = resolve::validate_declaration_items(program.items, 0)) {
      return std::unexpected(fail_with(std::move(*invalid), source_paths));
    }
    // Marked only once every check has passed, so a refused file never gets this far.
    resolve::mark_decl(program.items);
    program.declaration = true;
  }
  return LoadedProgram{std::move(program), std::move(source_paths)};
}

std::expected<CheckedProgram, CompileError> check_path_with_options(const fs::path& root, const CompileOptions& options) {
  return front_end(root, options);
}

std::expected<artifact::GeneratedLua, CompileError> compile_path_artifact_with_options(const fs::path& root,
                                                                                       const CompileOptions& options) {
  auto checked = check_path_with_options(root, options);
  if (!checked) return std::unexpected(std::move(checked.error()));
  codegen::GenerationRemains remains;
  auto lua = codegen::generate_releasing_checked_tables(checked->typed, builtins::CodegenRules::default_rules(),
                                                        options.lua_paths, remains);
  // Retired before the result is looked at, so the generator's leftovers are handed over on
  // failure as well as on success.
  retire(std::move(remains.generator));
  retire(std::move(remains.facts));
  if (!lua) {
    return std::unexpected(CompileError{
        fail_with(generation_diagnostic(std::move(lua.error())), checked->source_paths)});
  }
  // Takes the source paths out first, since the next line gives the rest of `checked` away.
  artifact::GeneratedLua out{std::move(lua->text), std::move(lua->mappings), std::move(checked->source_paths)};
  retire_checked(std::move(*checked));
  return out;
}

// Generates the whole bundle even though only its text is returned, so refusals of the generator
// surface here too.
std::expected<std::string, CompileError> compile_path_with_options(const fs::path& root, const CompileOptions& options) {
  auto bundle = compile_path_artifact_with_options(root, options);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  return bundle->lua.str();
}

std::expected<artifact::GeneratedLuaModules, CompileError> compile_path_modules_artifact_with_options(
    const fs::path& root, const CompileOptions& options) {
  auto checked = check_path_with_options(root, options);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The stem names the root output: `app/main.kez` gives `main.lua`. A path ending in a slash has
  // an empty stem and is refused. The test follows the front end, so errors in the source are
  // reported first.
  const fs::path stem = root.stem();
  if (stem.empty() || !project::is_valid_utf8(stem.native())) {
    return std::unexpected(CompileError{fail_with(
        Diag::bare(DiagnosticCode::HostProjectInvalid,
                   "root source path `" + project::lossy_utf8(root.native()) + "` has no UTF-8 file stem"),
        std::move(checked->source_paths))});
  }
  auto modules = codegen::generate_modules_with_source_maps(checked->typed, builtins::CodegenRules::default_rules(),
                                                            project::lossy_utf8(stem.native()) + ".lua",
                                                            options.lua_paths);
  if (!modules) {
    return std::unexpected(CompileError{
        fail_with(generation_diagnostic(std::move(modules.error())), checked->source_paths)});
  }
  artifact::GeneratedLuaModules out;
  out.root_output = std::move(modules->root_output);
  // Carries each module over field by field in the generator's order; texts and mappings are
  // moved, so `modules` is spent afterwards.
  for (auto& file : modules->generated) {
    out.generated.push_back(artifact::GeneratedLuaModule{std::move(file.module_name), std::move(file.output_path),
                                                         file.is_root, std::move(file.lua), std::move(file.mappings)});
  }
  out.source_files = std::move(checked->source_paths);
  retire_checked(std::move(*checked));
  return out;
}

std::expected<std::string, CompileError> compile_path_metadata_with_options(
    const fs::path& root, const CompileOptions& options, const std::optional<std::string>& annotation) {
  // No Lua is generated for metadata, so a program that only the generator would refuse still
  // yields its annotations.
  auto checked = check_path_with_options(root, options);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto toml = annotations::render_toml(*checked->typed.annotations, annotations::names_from(checked->typed.hir),
                                       annotation);
  if (!toml) {
    // The renderer's error is plain text with no source position, so it becomes a bare diagnostic.
    return std::unexpected(CompileError{
        fail_with(Diag::bare(DiagnosticCode::HostProjectInvalid, std::move(toml.error())), checked->source_paths)});
  }
  return std::move(*toml);
}

}  // namespace kez::driver

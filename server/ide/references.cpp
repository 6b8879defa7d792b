/*
 * Turns a cursor position into a normalised list of uses by one of three routes. A local variable
 * is tried first and answered through its owner and binding; an annotation is answered by scanning
 * attributes file by file; other definitions are looked up by id in the project's reference index.
 * An absent result means the work was cancelled, while an empty list means there was nothing to
 * report. Both public functions share one search and differ in whether a cancel flag is handed
 * down to it.
 */
#include "server/ide/references.hpp"

#include <algorithm>
#include <utility>

#include "server/analysis/reference_index.hpp"
#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/definitions.hpp"
#include "server/ide/reference_index.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {

namespace {

using analysis::Definition;
using analysis::DefinitionKind;

// A null flag counts as not cancelled, which lets the entry point without a flag share the same
// search.
bool is_cancelled(const analysis::CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

void add_declaration(std::vector<ReferenceResult>& out, const Definition& definition) {
  out.push_back(ReferenceResult{definition.name_range.range, definition.name_range.file, ReferenceKind::Declaration});
}

// Uses of an annotation are attributes, which no body holds: every file of
// the map is scanned for the attributes that name it and are switched on.
std::optional<std::vector<ReferenceResult>> annotation_references(const Analysis& analysis,
                                                                  const ProjectPosition& position,
                                                                  const analysis::DefMap& map,
                                                                  const Definition& annotation,
                                                                  bool include_declaration,
                                                                  const analysis::CancelFlag& cancel) {
  std::vector<ReferenceResult> out;
  // The project supplies the cfg that decides which attributes are active; without one the answer
  // is empty, not absent, since nothing was cancelled.
  const analysis::ProjectData* project = analysis.db().vfs().project(position.project);
  if (project == nullptr) return out;
  std::vector<FileId> files;
  for (const analysis::ModuleData& module : map.modules()) {
    if (module.file) files.push_back(*module.file);
  }
  // Sorting brings equal ids together, because unique removes only adjacent repeats: 3, 1, 3
  // becomes 1, 3, and no file is walked twice.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  for (FileId file : files) {
    // The flag is read between files, not within one, so a cancellation that arrives during a file
    // takes effect before the next. Uses gathered so far are dropped.
    if (is_cancelled(cancel)) return std::nullopt;
    const std::optional<analysis::ModuleId> module = map.module_for_file(file);
    if (!module || analysis.db().file_text(file) == nullptr) continue;
    const auto parse = analysis.db().parse(file);
    for (const auto& event : parse->root.preorder()) {
      if (event.kind != syntax::WalkEventKind::Enter || event.element.kind() != syntax::SyntaxKind::Attribute) continue;
      const syntax::SyntaxNode& node = event.element;
      if (!attribute_target_is_active(node, project->cfg)) continue;
      const auto lowered = syntax::ast::Attribute::cast(node)->to_core();
      // Built-in names are dropped before resolution, so they cannot be taken for a project
      // annotation that shares the name.
      if (!lowered || completion::is_builtin_attribute(lowered->name)) continue;
      // The name is resolved from the module of the file being scanned and the result compared by
      // id, because another module may hold a different annotation of the same name.
      const Definition* named = map.resolve_path(*module, completion::attribute_path_segments(lowered->name),
                                                   analysis::ResolveMode::Outward);
      if (named == nullptr || named->id != annotation.id) continue;
      const std::vector<syntax::SyntaxToken> name_tokens = attribute_name_tokens(node);
      if (name_tokens.empty()) continue;
      // An attribute name written as a path is marked at its last token, not over the whole path.
      out.push_back(ReferenceResult{name_tokens.back().text_range(), file, ReferenceKind::Read});
    }
  }
  if (include_declaration) add_declaration(out, annotation);
  // Normalising has to follow the declaration, which is appended last but may belong before or
  // among the uses.
  ReferenceResult::normalize(out);
  return out;
}

// Returns nullopt only when the flag was seen set; the other dead ends return the empty list.
std::optional<std::vector<ReferenceResult>> find_references(const Analysis& analysis, const ProjectPosition& position,
                                                            bool include_declaration,
                                                            const analysis::CancelFlag& cancel) {
  std::vector<ReferenceResult> out;
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map) return out;
  const Semantics semantics(analysis.db(), data->def_map);

  const LocalLookup lookup = semantics.local_at(position.file, position.offset);
  if (const auto* local = lookup.get<LocalLookup::Local>()) {
    // The alternatives of a match arm each declare the name.
    const std::vector<LocalReference> declarations = semantics.local_declarations(local->owner, local->binding);
    // The flag passed down already decides whether declarations are in this list; the separate
    // list of declarations serves to label them.
    for (const LocalReference& reference : semantics.local_references(local->owner, local->binding,
                                                                       include_declaration)) {
      const bool is_declaration =
          std::find(declarations.begin(), declarations.end(), reference) != declarations.end();
      // An assignment to a local comes out as Read, since the label depends only on whether the
      // entry is a declaration: `let mut x = 1; x = 2;` gives a declaration and a read.
      out.push_back(ReferenceResult{reference.range, reference.file,
                                    is_declaration ? ReferenceKind::Declaration : ReferenceKind::Read});
    }
    // A local that lists nothing falls through; no definition is found
    // for it either.
    if (!out.empty()) {
      ReferenceResult::normalize(out);
      return out;
    }
  }

  std::optional<Definition> definition = definition_at(analysis, position.file, position.offset, *data);
  if (!definition) return out;
  // An impl's name is its header's type or trait, which is what is meant.
  if (definition->kind == DefinitionKind::Impl) {
    // When the header yields no type, the impl itself stays the definition and its own id is
    // looked up. The swap must come before the index lookup, which goes by the final definition's
    // id.
    if (auto named = impl_header_type(analysis.db(), *data->def_map, position.file, position.offset)) {
      definition = std::move(named);
    }
  }
  if (definition->kind == DefinitionKind::Annotation) {
    return annotation_references(analysis, position, *data->def_map, *definition, include_declaration, cancel);
  }

  const auto index =
      analysis.db().project_reference_index_cancellable(position.project, cancel ? cancel : analysis::never_cancelled());
  // A null index has two meanings, told apart by the flag: if set, the build was stopped; if not,
  // there is no index to search and the answer is an empty list.
  if (index == nullptr) {
    if (is_cancelled(cancel)) return std::nullopt;
    return out;
  }
  for (const analysis::ReferenceOccurrence& occurrence : index->occurrences(definition->id)) {
    // Calls fold into Read, so `util::f()` is listed as a read of `f`.
    out.push_back(ReferenceResult{occurrence.range, occurrence.file,
                                  occurrence.kind == analysis::OccurrenceKind::Write ? ReferenceKind::Write
                                                                                      : ReferenceKind::Read});
  }
  if (include_declaration) add_declaration(out, *definition);
  ReferenceResult::normalize(out);
  return out;
}

}  // namespace

std::vector<ReferenceResult> references(const Analysis& analysis, const ProjectPosition& position,
                                        bool include_declaration) {
  // The result always holds a value here: each nullopt in the search sits behind is_cancelled,
  // which is false for a null flag. A nullopt returned for another reason would break this
  // dereference.
  return *find_references(analysis, position, include_declaration, nullptr);
}

std::optional<std::vector<ReferenceResult>> references_cancellable(const Analysis& analysis,
                                                                   const ProjectPosition& position,
                                                                   bool include_declaration,
                                                                   const analysis::CancelFlag& cancel) {
  // This check also covers queries that end at a local, a route that does not read the flag again.
  if (is_cancelled(cancel)) return std::nullopt;
  return find_references(analysis, position, include_declaration, cancel);
}

}  // namespace kez::ide

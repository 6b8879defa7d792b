/*
 * Builds the counter titles for one file from three project-wide tables: definitions, references
 * and implementations. Each definition named in the file is matched by kind to a count, and kinds
 * without a counter are passed over. The counts cover the whole project even though the lenses
 * belong to one file.
 */
#include "server/ide/code_lens.hpp"

#include <cstddef>

#include "server/analysis/member_index.hpp"
#include "server/analysis/reference_index.hpp"
#include "server/analysis/ty.hpp"

namespace kez::ide {

namespace {

using analysis::DefinitionKind;

// A zero count shows the fallback word instead of a number: 2 gives "2 impl(s)", 0 with "trait"
// gives "trait".
std::string impl_title(std::size_t count, const char* none) {
  return count > 0 ? std::to_string(count) + " impl(s)" : std::string(none);
}

}  // namespace

std::vector<CodeLensEntry> code_lenses(const Analysis& analysis, ProjectId project, FileId file) {
  std::vector<CodeLensEntry> out;
  const auto map = analysis.db().project_def_map(project);
  if (!map) return out;
  const auto index = analysis.db().project_reference_index(project);
  if (!index) return out;
  const auto members = analysis.member_index_for_project(project);
  if (!members) return out;

  for (const analysis::Definition& definition : map->definitions()) {
    if (definition.name_range.file != file) continue;
    std::string title;
    switch (definition.kind) {
      case DefinitionKind::Function:
      case DefinitionKind::Method:
        title = std::to_string(index->occurrences(definition.id).size()) + " reference(s)";
        break;
      case DefinitionKind::Struct: {
        std::size_t count = 0;
        for (const analysis::ImplementationData& impl : members->implementations) {
          // The kind is tested before named() is read. Inherent and trait impls both count, since
          // trait_id is not looked at.
          if (impl.self_ty.is(analysis::TyKind::Named) && impl.self_ty.named().def == definition.id) ++count;
        }
        title = impl_title(count, "struct");
        break;
      }
      case DefinitionKind::Trait: {
        std::size_t count = 0;
        for (const analysis::ImplementationData& impl : members->implementations) {
          if (impl.trait_id == definition.id) ++count;
        }
        title = impl_title(count, "trait");
        break;
      }
      // This continues the outer loop, so no entry with an empty title is pushed.
      default: continue;
    }
    out.push_back(CodeLensEntry{definition.name_range.range.start, std::move(title)});
  }
  return out;
}

}  // namespace kez::ide

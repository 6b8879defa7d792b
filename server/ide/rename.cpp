#include "server/ide/rename.hpp"

#include <utility>
#include <vector>

#include "server/ide/definitions.hpp"
#include "server/ide/references.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

std::optional<RenameTarget> prepare_rename(const Analysis& analysis, const ProjectPosition& position) {
  const analysis::Vfs& vfs = analysis.db().vfs();
  if (vfs.is_file_read_only(position.file)) return std::nullopt;
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map) return std::nullopt;
  const Semantics semantics(analysis.db(), data->def_map);

  const LocalLookup lookup = semantics.local_at(position.file, position.offset);
  if (const auto* local = lookup.get<LocalLookup::Local>()) {
    const auto local_data = semantics.current_local_data(local->owner, local->binding);
    if (local_data && local->binding.value < local_data->source_map->binding_ranges.size()) {
      const analysis::SourceRange range = local_data->source_map->binding_range(local->binding);
      const std::optional<std::string>& name = local_data->body->binding(local->binding).name;
      return RenameTarget{name.value_or("?"), core::TextRange(range.start, range.end), range.file};
    }
  }

  const auto definition = definition_at(analysis, position.file, position.offset, *data);
  if (!definition || vfs.is_file_read_only(definition->name_range.file)) return std::nullopt;
  return RenameTarget{definition->name, definition->name_range.range, definition->name_range.file};
}

std::expected<SourceChange, RenameError> rename(const Analysis& analysis, const ProjectPosition& position,
                                                std::string_view new_name) {
  if (!core::valid_identifier(new_name)) {
    return std::unexpected(RenameError{RenameError::NotAnIdentifier{std::string(new_name)}});
  }
  const std::vector<ReferenceResult> found = references(analysis, position, true);
  if (found.empty()) return std::unexpected(RenameError{RenameError::NothingToRename{}});
  std::vector<std::pair<FileId, TextEdit>> edits;
  edits.reserve(found.size());
  for (const ReferenceResult& reference : found) {
    edits.emplace_back(reference.file, TextEdit{reference.range, std::string(new_name)});
  }
  return SourceChange::from_edits(std::move(edits), analysis);
}

}  // namespace kez::ide

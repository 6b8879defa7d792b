#include "server/ide/host.hpp"

#include <utility>

#include "server/analysis/std_library.hpp"

namespace kez::ide {

AnalysisHost::AnalysisHost() : db_(analysis::BaseDb::create()) {}

void AnalysisHost::apply_change(analysis::Change change) { analysis::make_mut(db_).apply_change(std::move(change)); }

std::expected<void, std::string> AnalysisHost::set_standard_library(const resources::StdLibrary& library) {
  auto index = analysis::StdLibraryIndex::build(library);
  if (!index) return std::unexpected(std::move(index.error()));
  analysis::make_mut(db_).set_standard_library(std::make_shared<const analysis::StdLibraryIndex>(std::move(*index)));
  return {};
}

std::optional<ProjectQueryData> semantic_query_data(const Analysis& analysis, const ProjectPosition& position) {
  const analysis::BaseDb& db = analysis.db();
  if (auto map = db.project_def_map(position.project); map && map->module_for_file(position.file)) {
    return ProjectQueryData{std::move(map), analysis::DefMapKey{analysis::kProjectMap, position.project.value}};
  }
  // A file in no project is analysed on its own map, which the database
  // caches under the file's key like any other; it needs the file's text.
  if (db.file_text(position.file) == nullptr) return std::nullopt;
  auto map = db.def_map(position.file);
  if (!map || !map->module_for_file(position.file)) return std::nullopt;
  return ProjectQueryData{std::move(map), analysis::DefMapKey{analysis::kFileMap, position.file.value}};
}

}  // namespace kez::ide

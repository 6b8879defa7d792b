#include "server/ide/host.hpp"

#include <utility>
#include <variant>

#include "server/analysis/std_library.hpp"
#include "server/ide/reference_index.hpp"

namespace kez::ide {

namespace {

// The process-wide embedded library, without a copy or an owner: it lives
// as long as the process. Null when it failed to load.
std::shared_ptr<const resources::StdLibrary> embedded_library() {
  const auto& embedded = resources::embedded_std();
  if (!embedded) return nullptr;
  return std::shared_ptr<const resources::StdLibrary>(std::shared_ptr<const void>(), &*embedded);
}

}  // namespace

// A fresh database holds the index of the embedded library.
AnalysisHost::AnalysisHost() : db_(analysis::BaseDb::create()), library_(embedded_library()) {
  // The database sits below this layer and reaches the index's builder
  // only through its slot.
  install_reference_index_builder();
}

void AnalysisHost::apply_change(analysis::Change change) { analysis::make_mut(db_).apply_change(std::move(change)); }

std::expected<void, std::string> AnalysisHost::set_standard_library(const resources::StdLibrary& library) {
  // Every configuration installs a library, mostly the one in force; a new
  // index would drop every member index and inference for nothing.
  if (library_ && (library_.get() == &library || *library_ == library)) return {};
  auto index = analysis::StdLibraryIndex::build(library);
  if (!index) return std::unexpected(std::move(index.error()));
  analysis::make_mut(db_).set_standard_library(std::make_shared<const analysis::StdLibraryIndex>(std::move(*index)));
  const auto embedded = embedded_library();
  library_ = embedded && *embedded == library ? embedded : std::make_shared<const resources::StdLibrary>(library);
  return {};
}

bool AnalysisHost::changes_input(const analysis::Change& change) const {
  if (!change.files.empty() || !change.roots.empty()) return true;
  const analysis::Vfs& vfs = db_->vfs();
  for (const analysis::ProjectChange& project : change.projects) {
    if (const auto* set = std::get_if<analysis::ProjectChange::Set>(&project.change)) {
      const analysis::ProjectData* held = vfs.project(set->project);
      if (held == nullptr || !(*held == set->data)) return true;
    } else if (vfs.project(std::get<analysis::ProjectChange::Remove>(project.change).project) != nullptr) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<const analysis::MemberIndex> Analysis::member_index_for_project(ProjectId project) const {
  auto map = db_->project_def_map(project);
  if (!map) return nullptr;
  return db_->member_index_for_map(analysis::DefMapKey{analysis::kProjectMap, project.value}, std::move(map));
}

std::optional<ProjectQueryData> semantic_query_data(const Analysis& analysis, const ProjectPosition& position) {
  const analysis::BaseDb& db = analysis.db();
  if (auto map = db.project_def_map(position.project); map && map->module_for_file(position.file)) {
    const analysis::DefMapKey key{analysis::kProjectMap, position.project.value};
    auto members = db.member_index_for_map(key, map);
    return ProjectQueryData{std::move(map), std::move(members), key};
  }
  // A file in no project is analysed on its own map, which the database
  // caches under the file's key like any other; it needs the file's text.
  if (db.file_text(position.file) == nullptr) return std::nullopt;
  auto map = db.def_map(position.file);
  if (!map || !map->module_for_file(position.file)) return std::nullopt;
  const analysis::DefMapKey key{analysis::kFileMap, position.file.value};
  auto members = db.member_index_for_map(key, map);
  return ProjectQueryData{std::move(map), std::move(members), key};
}

}  // namespace kez::ide

// The server's side of settings and scans: starting the workspace and
// library scans on workers, and applying their results to the projects,
// the library files and the analysis input.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "common/core/stop.hpp"
#include "common/project/project.hpp"
#include "common/resources/library.hpp"
#include "server/lsp/disk.hpp"
#include "server/lsp/log.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/std_dir.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

using project::path_text;

// Takes the running scan's flag out of its slot and raises it; the scan's
// result, should it still come, no longer matches the slot.
void cancel_scan(std::optional<ScanSlot>& slot) {
  if (slot && slot->cancel) slot->cancel->store(true, std::memory_order_release);
  slot.reset();
}

}  // namespace

// The folder's configuration may come with a library scan applied before
// the project exists; it holds for the project from its start, whichever
// scan ends first.
void Server::configure_project(ProjectId id, WorkspaceProject& project) const {
  auto cfg = project_cfg_.find(id.value);
  project.cfg_flags = cfg != project_cfg_.end() ? cfg->second.flags : std::set<std::string>{};
  project.cfg_values = cfg != project_cfg_.end() ? cfg->second.values : std::map<std::string, std::set<std::string>>{};
}

void Server::index_workspace_folders(const std::vector<std::string>& uris) {
  workspace_roots_.clear();
  announced_folders_.clear();
  for (const std::string& uri : uris) {
    auto path = uri_to_path(uri);
    if (!path) continue;
    // Compared by components, so that a trailing separator or a "."
    // does not count as a different spelling.
    fs::path resolved = normalize_physical_path(*path);
    fs::path announced = path->lexically_normal();
    if (!announced.has_filename() && announced.has_parent_path()) announced = announced.parent_path();
    if (resolved != announced) announced_folders_.emplace_back(resolved, announced);
    workspace_roots_.push_back(std::move(*path));
  }
  std::stable_sort(announced_folders_.begin(), announced_folders_.end(), [](const auto& a, const auto& b) {
    return std::distance(a.first.begin(), a.first.end()) > std::distance(b.first.begin(), b.first.end());
  });
  cancel_scan(workspace_scan_);
  if (workspace_roots_.empty()) return;

  std::uint64_t id = scan_id_++;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  workspace_scan_ = ScanSlot{id, cancel};
  auto sender = result_sender_;
  auto run = [folders = workspace_roots_, cancel, sender, id] {
    std::optional<std::vector<WorkspaceScan>> scans = scan_workspace_roots(folders, *cancel);
    if (cancel->load(std::memory_order_acquire)) scans.reset();
    (void)sender.send(BackgroundResult(WorkspaceScanned{id, std::move(scans)}));
  };
  auto failed = [sender, id]() noexcept { (void)sender.send(BackgroundResult(WorkspaceScanned{id, std::nullopt})); };
  if (pool_->try_execute(make_job(std::move(run), std::move(failed)))) workspace_scan_.reset();
}

void Server::reload_configuration(const Json& settings) {
  client_settings_ = settings;
  auto merged = merge_project_configs(settings, workspace_roots_);
  if (!merged) {
    show_message(MessageType::Error, "project configuration failed: " + merged.error());
    return;
  }
  // Settings that do not validate are dropped as they came; the running
  // scan and the configuration in force stay. The user is told which
  // setting it was, or a typo in it would pass for the settings in force.
  auto request = LibraryScanRequest::from_settings(*merged);
  if (!request) {
    show_message(MessageType::Error, "settings ignored: " + request.error());
    return;
  }

  cancel_scan(library_scan_);
  std::uint64_t id = scan_id_++;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  library_scan_ = ScanSlot{id, cancel};
  auto sender = result_sender_;
  auto run = [request = std::move(*request), cancel, sender, id] {
    auto outcome = request.scan(*cancel);
    if (cancel->load(std::memory_order_acquire)) outcome = std::unexpected(std::string(kLibraryScanCancelled));
    (void)sender.send(BackgroundResult(LibraryScanned{id, std::move(outcome)}));
  };
  auto failed = [sender, id]() noexcept {
    (void)sender.send(
        BackgroundResult(LibraryScanned{id, std::unexpected(std::string(kLibraryScanCancelled))}));
  };
  if (pool_->try_execute(make_job(std::move(run), std::move(failed)))) {
    // No scan to wait for: what waited for the one this replaced goes now.
    library_scan_.reset();
    publish_deferred();
  }
}

// Only the newest scan of a kind counts: a result whose id is not in the
// slot, or whose scan was cancelled, changes nothing.
bool Server::take_scan_slot(std::optional<ScanSlot>& slot, std::uint64_t scan_id) {
  if (!slot || slot->id != scan_id) return false;
  CancelFlag cancel = std::move(slot->cancel);
  slot.reset();
  return !(cancel && cancel->load(std::memory_order_acquire));
}

void Server::apply_workspace_scan(WorkspaceScanned result) {
  if (!take_scan_slot(workspace_scan_, result.scan_id) || !result.scans) return;

  analysis::Change change;
  projects_.clear();
  file_projects_.clear();
  std::vector<WorkspaceScan>& scans = *result.scans;
  std::vector<fs::path> roots;
  std::vector<SourceRootId> root_ids;
  for (const WorkspaceScan& scan : scans) {
    roots.push_back(normalize_physical_path(scan.root));
    root_ids.push_back(SourceRootId{next_source_root_id_++});
  }
  // A file that the scans of nested folders both find belongs to the
  // deepest of them, as a document opened there would (on equal depth, the
  // later folder). Each file enters the analysis once, and every folder
  // whose scan found it shares one source root with the folder owning it:
  // the outer folder's module tree holds the nested folder's files, and the
  // nested folder's project is rooted at its own directory inside it.
  std::map<std::string, std::size_t, std::less<>> owners;
  auto depth = [&](std::size_t i) { return std::distance(roots[i].begin(), roots[i].end()); };
  for (std::size_t i = 0; i < scans.size(); ++i) {
    for (const auto& [path, text] : scans[i].files) {
      auto [it, fresh] = owners.try_emplace(path.native(), i);
      if (!fresh && depth(i) >= depth(it->second)) it->second = i;
    }
  }
  std::vector<std::size_t> group(scans.size());
  for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
  auto find = [&](std::size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (std::size_t i = 0; i < scans.size(); ++i) {
    for (const auto& [path, text] : scans[i].files) {
      const std::size_t a = find(i);
      const std::size_t b = find(owners.at(path.native()));
      // The earlier folder's root serves the group.
      if (a != b) group[std::max(a, b)] = std::min(a, b);
    }
  }
  std::set<SourceRootId> declared;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    WorkspaceScan& scan = scans[i];
    const fs::path& root = roots[i];
    SourceRootId root_id = root_ids[find(i)];
    auto entry = entry_file_index(scan);
    if (!entry) continue;

    ProjectId project_id{scan.index};
    WorkspaceProject project;
    project.roots.push_back(analysis::ProjectRoot{analysis::VfsPath::make(root).text(), root_id});
    project.entry_file = ensure_file_id_for_path(scan.files[*entry].first);
    configure_project(project_id, project);
    projects_.insert_or_assign(project_id, std::move(project));
    if (declared.insert(root_id).second) {
      change.roots.emplace_back(analysis::SourceRootChange::Set{root_id, analysis::kWorkspaceRoot});
    }

    const std::size_t found = scan.files.size();
    for (auto& [path, text] : scan.files) {
      const std::size_t owner = owners.at(path.native());
      if (owner != i) continue;
      FileId file = ensure_file_id_for_path(path);
      ProjectId owner_id{scans[owner].index};
      file_projects_.insert_or_assign(file, owner_id);
      // A library directory inside the folder keeps its files in the
      // library's root whichever scan ends first: taken back here, its
      // modules stopped resolving under their library names.
      if (library_files_.contains(file)) continue;
      std::string path_string = path_text(path);
      // An open document keeps the editor's text: positions the client
      // sends refer to it, and edits computed on the disk text would land
      // in the wrong places of its buffer.
      auto open = open_documents_.find(file);
      const std::uint8_t kind = module_file_kind(path);
      // One copy of the text serves the analysis and the disk record.
      analysis::FileText shared = shared_text(std::move(text));
      if (open != open_documents_.end()) {
        change.set_file_with_path(file, root_id, kind, std::string_view(path_string), analysed_text(open->second.text));
      } else {
        change.set_file_with_path(file, root_id, kind, std::string_view(path_string), shared);
      }
      disk_files_.insert_or_assign(file, DiskFile{path_string, path_string, std::move(shared), root_id, kind});
    }
    log_line("indexed " + std::to_string(found) + " source(s) under " + path_text(scan.root));
  }
  for (const WorkspaceScan& scan : scans) {
    for (const auto& [path, reason] : scan.unreadable) {
      show_message(MessageType::Error, path_text(path) + ": " + reason + "; the file is left out of the workspace");
    }
  }
  // Documents opened before the scan outside every folder lost their
  // project with the old map; they are placed again as an open places them.
  // Their text still sits in the root of the provisional project they were
  // opened into, which the new project does not hold: it moves into the new
  // project's root, or an unsaved file in a folder stays outside its module
  // tree until it is closed and opened again.
  for (const auto& [file, document] : open_documents_) {
    if (file_projects_.contains(file)) continue;
    std::string key = doc_key(document.uri);
    ProjectId project = place_document(file, key);
    if (library_files_.contains(file)) continue;
    SourceRootId root = projects_.at(project).roots.front().root;
    change.roots.emplace_back(analysis::SourceRootChange::Set{root, analysis::kWorkspaceRoot});
    change.set_file_with_path(file, root, module_file_kind(fs::path(key)),
                              std::string_view(document_vfs_path(key).native()), analysed_text(document.text));
  }
  rebuild_project_dependency_roots();
  set_project_changes(change);
  apply_change(std::move(change));
  republish_open_documents();
}

void Server::apply_library_scan(LibraryScanned result) {
  if (!take_scan_slot(library_scan_, result.scan_id)) return;
  if (!result.outcome) {
    if (result.outcome.error() != kLibraryScanCancelled) {
      show_message(MessageType::Error, "library scan failed: " + result.outcome.error());
    }
    return;
  }
  LibraryConfig& config = *result.outcome;

  // A failed installation keeps the standard library in force, and so does
  // one equal to it.
  const std::shared_ptr<const analysis::StdLibraryIndex> library_before = host_.standard_library();
  if (config.std_library) {
    (void)host_.set_standard_library(*config.std_library);
  } else if (const auto& embedded = resources::embedded_std(); embedded) {
    (void)host_.set_standard_library(*embedded);
  }
  std_path_ = config.std_path;
  if (std_path_) {
    std_root_ = std_path_;
  } else if (const auto& copy = materialized_embedded_std()) {
    std_root_ = *copy;
  } else {
    std_root_.reset();
  }

  analysis::Change change;
  if (library_root_) {
    change.roots.emplace_back(analysis::SourceRootChange::Remove{*library_root_});
    library_root_.reset();
  }
  std::vector<FileId> open_library_files;
  for (FileId file : library_files_) {
    disk_files_.erase(file);
    if (open_documents_.contains(file)) open_library_files.push_back(file);
  }
  library_files_.clear();
  library_roots_ = config.library_roots;
  project_library_roots_.clear();
  for (auto& [index, roots] : config.project_library_roots) project_library_roots_.emplace(ProjectId{index}, roots);

  // Kept for projects the workspace scan has not made yet, so the folder's
  // configuration does not depend on which scan ends first. A folder the
  // settings no longer configure goes back to no flags.
  project_cfg_ = std::move(config.project_cfg);
  for (auto& [id, project] : projects_) configure_project(id, project);

  if (!config.library_dirs.empty() || !config.mounts.empty()) {
    SourceRootId root{next_source_root_id_++};
    library_root_ = root;
    change.roots.emplace_back(analysis::SourceRootChange::Set{root, analysis::kLibraryRoot});
    for (LibraryFile& library_file : config.files) {
      FileId file = ensure_file_id_for_path(library_file.path);
      library_files_.insert(file);
      std::string vfs_path = path_text(library_file.vfs_path);
      // An open library file stays read-only in the library's root, with
      // the editor's text.
      auto open = open_documents_.find(file);
      analysis::FileText shared = shared_text(std::move(library_file.text));
      if (open != open_documents_.end()) {
        change.set_file_with_path(file, root, analysis::kDeclarationFile, std::string_view(vfs_path),
                                  analysed_text(open->second.text));
      } else {
        change.set_file_with_path(file, root, analysis::kDeclarationFile, std::string_view(vfs_path), shared);
      }
      disk_files_.insert_or_assign(file, DiskFile{path_text(library_file.path), std::move(vfs_path),
                                                  std::move(shared), root, analysis::kDeclarationFile});
    }
  }
  // An open document the new libraries no longer hold leaves with the old
  // root unless it is entered again: it stays, with its editor text, among
  // the loose documents of root 0.
  for (FileId file : open_library_files) {
    if (library_files_.contains(file)) continue;
    auto uri = file_uris_.find(file);
    if (uri == file_uris_.end()) core::internal_stop("open overlay retains URI");
    change.roots.emplace_back(analysis::SourceRootChange::Set{SourceRootId{0}, analysis::kWorkspaceRoot});
    change.set_file_with_path(file, SourceRootId{0}, analysis::kDeclarationFile, std::string_view(doc_key(uri->second)),
                              analysed_text(open_documents_.at(file).text));
  }

  rebuild_project_dependency_roots();
  library_dirs_ = std::move(config.library_dirs);
  library_mounts_ = std::move(config.mounts);
  set_project_changes(change);
  // A configuration that leaves every input as it was (the usual start-up,
  // where the folders configure nothing) moves no generation: requests
  // running meanwhile computed on the same input and keep their answers.
  const bool changed = host_.standard_library() != library_before || host_.changes_input(change);
  if (changed) apply_change(std::move(change));
  register_library_watchers();
  if (changed) republish_open_documents();
}

void Server::rebuild_project_dependency_roots() {
  dependency_roots_.clear();
  if (!library_root_) return;
  for (const auto& [id, project] : projects_) {
    std::vector<fs::path> roots = library_roots_;
    if (auto own = project_library_roots_.find(id); own != project_library_roots_.end()) {
      roots.insert(roots.end(), own->second.begin(), own->second.end());
    }
    sort_unique_paths(roots);
    std::vector<analysis::ProjectRoot> out;
    for (const fs::path& root : roots) out.push_back(analysis::ProjectRoot{analysis::VfsPath::make(root).text(), *library_root_});
    dependency_roots_.insert_or_assign(id, std::move(out));
  }
}

}  // namespace kez::lsp

// Notifications: the editor's documents opened, changed, saved and closed,
// cancellation of worker-answered requests, and the file-system and
// configuration events routed on. One notification at a time, in the order
// the client sent them, on the main thread.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/project/project.hpp"
#include "common/text/utf8.hpp"
#include "server/lsp/log.hpp"
#include "server/lsp/scan.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

// Decodes the params of a notification; on failure writes the method's line
// and gives none.
template <class Params>
std::optional<Params> decode_or_log(const Notification& notification, const char* name) {
  auto decoded = decode<Params>(notification.method, notification.params);
  if (decoded) return std::move(*decoded);
  log_line(std::string("bad ") + name + " params: " + decoded.error().describe());
  return std::nullopt;
}

// A "text" member moved out of `holder`, an empty string left in its place:
// a document's text is moved into the decoded params rather than copied,
// since a fresh copy of megabytes costs more in page faults than the rest
// of the turn.
std::optional<std::string> take_text(Json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto member = holder.find("text");
  if (member == holder.end() || !member->is_string()) return std::nullopt;
  std::string text = std::move(member->get_ref<std::string&>());
  *member = std::string();
  return text;
}

std::optional<DidOpenTextDocumentParams> decode_did_open(Notification& notification) {
  std::optional<std::string> text;
  if (notification.params.is_object()) {
    if (auto document = notification.params.find("textDocument"); document != notification.params.end()) {
      text = take_text(*document);
    }
  }
  auto params = decode_or_log<DidOpenTextDocumentParams>(notification, "didOpen");
  if (params && text) params->text = std::move(*text);
  return params;
}

std::optional<DidChangeTextDocumentParams> decode_did_change(Notification& notification) {
  std::vector<std::optional<std::string>> texts;
  if (notification.params.is_object()) {
    if (auto changes = notification.params.find("contentChanges");
        changes != notification.params.end() && changes->is_array()) {
      for (Json& change : *changes) texts.push_back(take_text(change));
    }
  }
  auto params = decode_or_log<DidChangeTextDocumentParams>(notification, "didChange");
  if (!params) return params;
  for (std::size_t i = 0; i < texts.size() && i < params->content_changes.size(); ++i) {
    if (texts[i]) params->content_changes[i].text = std::move(*texts[i]);
  }
  return params;
}

// The file's text, or none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text_file(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string out = std::move(text).str();
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Server::changed_text(DidChangeTextDocumentParams& params) const {
  // The server announces whole-text synchronisation, so a change normally
  // carries no range and the last one is the new text. A client that sends
  // ranges anyway gets them applied: taking an edit as the whole document
  // would silently replace the text with a fragment.
  bool ranged =
      std::ranges::any_of(params.content_changes, [](const auto& change) { return change.range.has_value(); });
  if (!ranged) return std::move(params.content_changes.back().text);
  auto file = file_id_for_uri(params.uri);
  if (!file) return std::nullopt;
  auto open = open_documents_.find(*file);
  if (open == open_documents_.end()) return std::nullopt;
  return apply_content_changes(*open->second.text, std::move(params.content_changes));
}

void Server::handle_notification(Notification notification) {
  const std::string& method = notification.method;
  if (method == "$/cancelRequest") {
    if (auto params = decode_or_log<CancelParams>(notification, "cancelRequest")) cancel_request(params->id);
  } else if (method == "textDocument/didOpen") {
    if (auto params = decode_did_open(notification)) {
      std::string uri = params->uri;
      open_document(std::move(*params));
      note_repaired_text(uri, notification.repaired);
    }
  } else if (method == "textDocument/didSave") {
    if (auto params = decode_or_log<DidSaveTextDocumentParams>(notification, "didSave")) handle_did_save(*params);
  } else if (method == "textDocument/didClose") {
    if (auto params = decode_or_log<DidCloseTextDocumentParams>(notification, "didClose")) close_document(params->uri);
  } else if (method == "textDocument/didChange") {
    auto params = decode_did_change(notification);
    if (params && !params->content_changes.empty()) {
      if (auto text = changed_text(*params)) {
        change_document(params->uri, params->version, std::move(*text));
        note_repaired_text(params->uri, notification.repaired);
      }
    }
  } else if (method == "workspace/didChangeWatchedFiles") {
    if (auto params = decode_or_log<DidChangeWatchedFilesParams>(notification, "didChangeWatchedFiles")) {
      handle_watched_files(*params);
    }
  } else if (method == "workspace/didChangeConfiguration") {
    if (auto params = decode_or_log<DidChangeConfigurationParams>(notification, "didChangeConfiguration")) {
      reload_configuration(params->settings);
    }
  }
}

void Server::note_document_size(FileId file, std::size_t size) {
  if (size <= kMaxAnalysedDocumentBytes) {
    oversized_documents_.erase(file);
    return;
  }
  // Once while it stays so: every keystroke would repeat it.
  if (!oversized_documents_.insert(file).second) return;
  auto uri = file_uris_.find(file);
  auto path = uri != file_uris_.end() ? uri_to_path(uri->second) : std::nullopt;
  const std::string name = path ? project::lossy_utf8(path->native())
                                : (uri != file_uris_.end() ? uri->second : std::string("a document"));
  show_message(MessageType::Warning,
               name + " is larger than " + std::to_string(kMaxAnalysedDocumentBytes >> 20) + " MiB (" +
                   std::to_string(size) +
                   " bytes): it is not analysed, so it gets folding ranges and formatting only, and no "
                   "diagnostics, until it is smaller");
}

void Server::note_repaired_text(std::string_view uri, bool repaired) {
  auto file = file_id_for_uri(uri);
  if (!file || !open_documents_.contains(*file)) return;
  if (!repaired) {
    repaired_documents_.erase(*file);
    return;
  }
  // Once while the text stays so: every keystroke would repeat it.
  if (!repaired_documents_.insert(*file).second) return;
  auto path = uri_to_path(uri);
  const std::string name = path ? project::lossy_utf8(path->native()) : std::string(uri);
  show_message(MessageType::Error, name + ": file is not valid UTF-8; the editor's text is read with U+FFFD "
                                          "in place of the invalid bytes, and the build refuses it");
}

void Server::cancel_request(const RequestId& id) {
  // Requests answered on the main thread are never pending: only worker
  // jobs can be cancelled, and their answer comes from the loop.
  for (auto& [query_id, pending] : pending_queries_) {
    if (pending.request_id == id) pending.cancel->store(true, std::memory_order_release);
  }
}

ProjectId Server::place_document(FileId file, const std::string& key) {
  // A library's declaration file belongs to the projects that depend on the
  // library, wherever its directory lies: placed by its path alone, one
  // outside every folder went to a loose project that holds it in no
  // module, where neither its own errors nor its outline were shown.
  if (auto library = library_project_id(file)) {
    file_projects_.insert_or_assign(file, *library);
    return *library;
  }
  if (auto placed = file_projects_.find(file); placed != file_projects_.end()) {
    // A "main.kez" that left and comes back takes the entry back from the
    // file that stood in for it; one deeper than the folder's own does not
    // take it at all, as in a scan.
    if (fs::path(key).filename() == "main.kez" && projects_.contains(placed->second)) {
      if (auto entry = preferred_entry(placed->second, {}, {file})) projects_.at(placed->second).entry_file = *entry;
    }
    replace_absent_entry(placed->second, file);
    return placed->second;
  }
  // A document that is no file (an editor's "untitled:" buffer) lies in no
  // directory and is a program of its own. A project rooted at the empty
  // path its key has for a parent would hold every path there is, and
  // swallow each file opened after it.
  if (!fs::path(key).is_absolute()) {
    const ProjectId id = unused_project_id();
    WorkspaceProject own;
    own.roots.push_back(
        analysis::ProjectRoot{analysis::VfsPath::make(document_vfs_path(key).parent_path()).text(), SourceRootId(0)});
    own.entry_file = file;
    configure_project(id, own);
    projects_.emplace(id, std::move(own));
    file_projects_.insert_or_assign(file, id);
    return id;
  }
  if (auto own = passed_by_project_id(file, fs::path(key))) return *own;
  // Outside every project a document joins project 0, the first folder's
  // project once that folder is scanned, unless it is the first source of
  // a folder that had none.
  std::optional<ProjectId> found = project_id_for_path(fs::path(key));
  if (!found) found = make_folder_project(fs::path(key));
  if (!found) found = loose_project_id(fs::path(key));
  ProjectId project = found.value_or(ProjectId(0));
  if (!projects_.contains(project)) {
    WorkspaceProject loose;
    loose.roots.push_back(
        analysis::ProjectRoot{analysis::VfsPath::make(fs::path(key).parent_path()).text(), SourceRootId(0)});
    loose.entry_file = file;
    configure_project(project, loose);
    projects_.emplace(project, std::move(loose));
  }
  file_projects_.insert_or_assign(file, project);
  if (fs::path(key).filename() == "main.kez") projects_.at(project).entry_file = file;
  replace_absent_entry(project, file);
  return project;
}

// The last file of a project to leave stays its entry, as no other could
// take its place; a document that joins the project then would sit in a
// program whose entry is not there, with no definition map and so no
// diagnostics at all. It takes the entry as a scan would.
void Server::replace_absent_entry(ProjectId id, FileId joining) {
  auto project = projects_.find(id);
  if (project == projects_.end() || project->second.entry_file == joining) return;
  if (host_.snapshot().db().vfs().file_kind(project->second.entry_file) != analysis::kNoFileKind) return;
  if (auto entry = preferred_entry(id, {}, {joining})) project->second.entry_file = *entry;
}

std::optional<ProjectId> Server::library_project_id(FileId file) const {
  if (!library_files_.contains(file)) return std::nullopt;
  const ide::Analysis snapshot = host_.snapshot();
  for (const auto& [id, project] : projects_) {
    const auto map = snapshot.db().project_def_map(id);
    if (map && map->module_for_file(file)) return id;
  }
  return std::nullopt;
}

// A document outside every workspace folder that project 0 cannot take
// gets a project of its own, rooted at its directory: in project 0 it would
// lie outside that project's module tree, where nothing in it, not even a
// parse error, is reported. Inside a folder that is still to be scanned it
// waits in project 0 for the scan, which places it again.
std::optional<ProjectId> Server::loose_project_id(const fs::path& path) const {
  if (workspace_roots_.empty() && !projects_.contains(ProjectId(0))) return std::nullopt;
  const fs::path physical = normalize_physical_path(path);
  for (const fs::path& folder : workspace_roots_) {
    if (is_path_prefix(normalize_physical_path(folder), physical)) return std::nullopt;
  }
  return unused_project_id();
}

// A scratch file, an editor's history copy or build output lies in no
// program's module tree: placed among its folder's sources it was in no
// module, and nothing in it, not even a parse error, was shown. It is
// checked as `kezc check` checks it, as the root of a program, and in a
// source root of its own, so that no program reaches it through a path, as
// none does in the build.
std::optional<ProjectId> Server::passed_by_project_id(FileId file, const fs::path& path) {
  // Judged against the deepest folder or project holding it: a folder
  // nested inside a hidden directory holds programs of its own.
  std::optional<fs::path> root;
  const auto consider = [&](fs::path candidate) {
    if (!is_path_prefix(candidate, path)) return;
    if (!root || std::distance(candidate.begin(), candidate.end()) > std::distance(root->begin(), root->end())) {
      root = std::move(candidate);
    }
  };
  for (const fs::path& folder : workspace_roots_) consider(normalize_physical_path(folder));
  if (auto found = project_id_for_path(path)) consider(fs::path(projects_.at(*found).roots.front().path));
  if (!root || !program_passes_by(*root, path)) return std::nullopt;
  const ProjectId id = unused_project_id();
  WorkspaceProject own;
  own.roots.push_back(analysis::ProjectRoot{analysis::VfsPath::make(path.parent_path()).text(),
                                            SourceRootId(next_source_root_id_++)});
  own.entry_file = file;
  own.passed_by = true;
  configure_project(id, own);
  projects_.emplace(id, std::move(own));
  file_projects_.insert_or_assign(file, id);
  return id;
}

ProjectId Server::unused_project_id() const {
  // Past the folders' own ids, which their scans and first sources take.
  auto id = static_cast<std::uint32_t>(std::max<std::size_t>(workspace_roots_.size(), 1));
  while (projects_.contains(ProjectId(id))) ++id;
  return ProjectId(id);
}

void Server::open_document(DidOpenTextDocumentParams params) {
  FileId file = ensure_file_id(params.uri);
  std::string key = doc_key(params.uri);
  ProjectId project = place_document(file, key);

  analysis::Change change;
  const std::size_t size = params.text.size();
  analysis::FileText text = shared_text(std::move(params.text));
  if (host_.snapshot().db().vfs().file_kind(file) != analysis::kNoFileKind) {
    change.set_file_text(file, analysed_text(text));
  } else {
    SourceRootId root = projects_.at(project).roots.front().root;
    change.roots.emplace_back(analysis::SourceRootChange::Set{root, analysis::kWorkspaceRoot});
    change.set_file_with_path(file, root, module_file_kind(fs::path(key)),
                              std::string_view(document_vfs_path(key).native()), analysed_text(text));
  }
  set_project_changes(change);
  // A second open replaces text and version without comparing versions.
  if (size >= kBackgroundPublicationBytes) {
    open_documents_.insert_or_assign(file, OpenDocument{params.uri, std::move(text)});
    document_versions_.insert_or_assign(file, params.version);
    note_document_size(file, size);
    apply_large_document_change(file, open_documents_.at(file).uri, std::move(change));
    return;
  }
  apply_change(std::move(change));
  open_documents_.insert_or_assign(file, OpenDocument{params.uri, std::move(text)});
  document_versions_.insert_or_assign(file, params.version);
  note_document_size(file, size);
  publish_diagnostics(params.uri);
  publish_other_documents(file);
}

void Server::change_document(std::string_view uri, std::int32_t version, std::string text) {
  auto file = file_id_for_uri(uri);
  if (!file) return;
  auto stored = document_versions_.find(*file);
  if (stored == document_versions_.end() || stored->second >= version) return;
  analysis::Change change;
  const std::size_t size = text.size();
  analysis::FileText shared = shared_text(std::move(text));
  change.set_file_text(*file, analysed_text(shared));
  if (size >= kBackgroundPublicationBytes) {
    open_documents_.insert_or_assign(*file, OpenDocument{std::string(uri), std::move(shared)});
    stored->second = version;
    note_document_size(*file, size);
    apply_large_document_change(*file, std::string(uri), std::move(change));
    return;
  }
  apply_change(std::move(change));
  open_documents_.insert_or_assign(*file, OpenDocument{std::string(uri), std::move(shared)});
  stored->second = version;
  note_document_size(*file, size);
  publish_diagnostics(uri);
  publish_other_documents(*file);
}

void Server::handle_did_save(const DidSaveTextDocumentParams& params) {
  // The editor's text stays in force while the document is open; the disk
  // copy is what the file falls back to when it closes.
  if (auto file = file_id_for_uri(params.uri)) {
    if (auto disk = disk_files_.find(*file); disk != disk_files_.end()) {
      if (auto text = read_text_file(disk->second.path)) disk->second.text = shared_text(std::move(*text));
    }
  }
  publish_diagnostics(params.uri);
}

void Server::close_document(std::string_view uri) {
  auto file = file_id_for_uri(uri);
  if (!file || !open_documents_.contains(*file)) {
    send_diagnostics(uri, {}, std::nullopt);
    return;
  }
  const bool large = open_documents_.at(*file).text->size() >= kBackgroundPublicationBytes;
  // A large document's text, tree and analysis are freed inside the give
  // back, which is what lets their pages go back to the system.
  if (large) {
    return_memory_of_large_document([&] { take_out_closed_document(*file, uri); });
  } else {
    take_out_closed_document(*file, uri);
  }
  send_diagnostics(uri, {}, std::nullopt);
  publish_other_documents(*file);
}

void Server::take_out_closed_document(FileId file, std::string_view uri) {
  open_documents_.erase(file);
  // The index holds the editor's last text until the cache evicts it,
  // however large; the next request on the file indexes what it is then.
  line_index_cache_.forget(file);
  document_versions_.erase(file);
  repaired_documents_.erase(file);
  oversized_documents_.erase(file);
  set_aside_publication(file);

  analysis::Change change;
  std::set<FileId> gone;
  std::set<FileId> arrived;
  auto path = uri_to_path(uri);
  auto disk = disk_files_.find(file);
  // Clients that were not asked for saves send none, and files change on
  // disk behind the editor, so the disk is read again, keeping the copy
  // when the file cannot be read. A workspace source follows the disk
  // further: one that is no longer there leaves the analysis rather than
  // coming back as it was when last read, and one the editor created in a
  // folder stays as it was saved.
  std::optional<ProjectId> source = path ? workspace_source_project(file, normalize_physical_path(*path))
                                         : std::nullopt;
  if (source && follow_workspace_source(file, normalize_physical_path(*path), *source, change, gone, arrived)) {
    if (gone.contains(file)) replace_departed_entry(file, change);
  } else if (disk != disk_files_.end()) {
    if (auto text = read_text_file(disk->second.path)) disk->second.text = shared_text(std::move(*text));
    const DiskFile& entry = disk->second;
    change.set_file_with_path(file, entry.root, entry.kind, std::string_view(entry.vfs_path), entry.text);
  } else {
    change.remove_file(file);
    replace_departed_entry(file, change);
  }
  apply_change(std::move(change));
}

// A project whose entry file has left the analysis has no definition map,
// and every other file of it would lose its diagnostics: another file of
// the project that is still there becomes the entry.
void Server::replace_departed_entry(FileId departed, analysis::Change& change) {
  auto placed = file_projects_.find(departed);
  if (placed == file_projects_.end()) return;
  auto project = projects_.find(placed->second);
  if (project == projects_.end() || project->second.entry_file != departed) return;
  std::optional<FileId> next = preferred_entry(placed->second, {departed}, {});
  if (!next) return;
  project->second.entry_file = *next;
  set_project_changes(change);
}

// As a workspace scan picks it: the "main.kez" with the shortest path,
// among equally short ones the current entry or else the first.
std::optional<FileId> Server::preferred_entry(ProjectId id, const std::set<FileId>& gone,
                                              const std::set<FileId>& arrived) const {
  auto project = projects_.find(id);
  if (project == projects_.end()) return std::nullopt;
  const FileId current = project->second.entry_file;
  ide::Analysis snapshot = host_.snapshot();
  std::optional<FileId> first;
  std::optional<FileId> main;
  std::ptrdiff_t main_depth = 0;
  bool current_stays = false;
  for (const auto& [file, placed] : file_projects_) {
    if (placed != id || gone.contains(file)) continue;
    if (!arrived.contains(file) && snapshot.db().vfs().file_kind(file) == analysis::kNoFileKind) continue;
    if (!first) first = file;
    if (file == current) current_stays = true;
    auto uri = file_uris_.find(file);
    if (uri == file_uris_.end()) continue;
    fs::path key(doc_key(uri->second));
    if (key.filename() != "main.kez") continue;
    std::ptrdiff_t depth = std::distance(key.begin(), key.end());
    if (!main || depth < main_depth || (depth == main_depth && file == current)) {
      main = file;
      main_depth = depth;
    }
  }
  if (main) return main;
  if (current_stays) return current;
  return first;
}

std::optional<ProjectId> Server::workspace_source_project(std::optional<FileId> file, const fs::path& path) const {
  if (file) {
    auto disk = disk_files_.find(*file);
    if (disk != disk_files_.end()) {
      // Library files are no sources of a folder, whatever their kind; a
      // declaration file is a folder's own only in the folder's root.
      if (library_files_.contains(*file)) return std::nullopt;
      auto placed = file_projects_.find(*file);
      const bool placed_in_project = placed != file_projects_.end() && projects_.contains(placed->second);
      if (disk->second.kind != analysis::kSourceFile &&
          (!placed_in_project || projects_.at(placed->second).roots.front().root != disk->second.root)) {
        return std::nullopt;
      }
      if (placed_in_project) return placed->second;
    }
  }
  auto project = project_id_for_path(path);
  if (!project) return std::nullopt;
  const analysis::ProjectRoot& root = projects_.at(*project).roots.front();
  // Root 0 holds loose documents; only a scanned folder has sources on disk.
  if (root.root == SourceRootId(0)) return std::nullopt;
  if (!workspace_scan_takes(fs::path(root.path), path)) return std::nullopt;
  return project;
}

std::optional<std::size_t> Server::folder_taking(const fs::path& path) const {
  std::optional<std::size_t> folder;
  std::ptrdiff_t depth = 0;
  for (std::size_t i = 0; i < workspace_roots_.size(); ++i) {
    fs::path root = normalize_physical_path(workspace_roots_[i]);
    if (!is_path_prefix(root, path) || !workspace_scan_takes(root, path)) continue;
    const std::ptrdiff_t components = std::distance(root.begin(), root.end());
    if (!folder || components >= depth) {
      folder = i;
      depth = components;
    }
  }
  return folder;
}

std::optional<ProjectId> Server::make_folder_project(const fs::path& path) {
  if (workspace_scan_) return std::nullopt;
  auto folder = folder_taking(path);
  if (!folder) return std::nullopt;
  const ProjectId id(static_cast<std::uint32_t>(*folder));
  if (projects_.contains(id)) return std::nullopt;
  WorkspaceProject project;
  const SourceRootId root(next_source_root_id_++);
  project.roots.push_back(
      analysis::ProjectRoot{analysis::VfsPath::make(normalize_physical_path(workspace_roots_[*folder])).text(), root});
  project.entry_file = ensure_file_id_for_path(path);
  configure_project(id, project);
  projects_.emplace(id, std::move(project));
  return id;
}

bool Server::follow_workspace_source(FileId file, const fs::path& path, ProjectId project, analysis::Change& change,
                                     std::set<FileId>& gone, std::set<FileId>& arrived) {
  const bool open = open_documents_.contains(file);
  auto disk = disk_files_.find(file);
  const fs::path physical = disk != disk_files_.end() ? fs::path(disk->second.path) : path;
  auto text = read_text_file(physical.string());
  if (!text) {
    std::error_code error;
    const bool exists = fs::exists(physical, error);
    if (exists || error) return false;
    // Gone from disk: a closed file leaves the analysis, an open one keeps
    // the editor's text and only forgets its disk copy.
    if (disk != disk_files_.end()) disk_files_.erase(disk);
    if (!open) {
      change.remove_file(file);
      gone.insert(file);
      arrived.erase(file);
    }
    return true;
  }
  SourceRootId root = projects_.at(project).roots.front().root;
  std::string vfs_path = disk != disk_files_.end() ? disk->second.vfs_path : project::lossy_utf8(path.native());
  const std::uint8_t kind = module_file_kind(path);
  analysis::FileText shared = shared_text(std::move(*text));
  if (!open) {
    change.set_file_with_path(file, root, kind, std::string_view(vfs_path), shared);
    arrived.insert(file);
    gone.erase(file);
  }
  file_projects_.insert_or_assign(file, project);
  disk_files_.insert_or_assign(file, DiskFile{project::lossy_utf8(physical.native()), std::move(vfs_path),
                                              std::move(shared), root, kind});
  return true;
}

}  // namespace kez::lsp

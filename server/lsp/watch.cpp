// The client's file watchers over the library files and the standard
// library, and the bookkeeping of the server's own requests that set them.
#include <algorithm>

#include "common/project/project.hpp"
#include "common/resources/library.hpp"
#include "server/lsp/disk.hpp"
#include "server/lsp/scan.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/std_dir.hpp"
#include "server/lsp/watchers.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

using project::path_text;

constexpr std::string_view kWatchedFilesMethod = "workspace/didChangeWatchedFiles";
// Create, change and delete together.
constexpr std::uint32_t kWatchAllKinds = 7;

}  // namespace

std::int32_t Server::take_request_number() { return next_request_number_++; }

void Server::send_own_request(std::int32_t number, std::string method, Json params, OutgoingRequest record) {
  outgoing_requests_.insert_or_assign(number, std::move(record));
  // A client that has gone cannot answer; the record stays and harms none.
  (void)connection_.sender.send(Request{std::int64_t{number}, std::move(method), std::move(params)});
}

void Server::register_library_watchers() {
  if (watch_registration_id_) {
    std::string id = std::move(*watch_registration_id_);
    watch_registration_id_.reset();
    registrations_[id].active = false;
    UnregistrationParams params{{Unregistration{id, std::string(kWatchedFilesMethod)}}};
    send_own_request(take_request_number(), "client/unregisterCapability", to_json(params),
                     OutgoingRequest{RegistrationKind::Unregister, id});
  }

  watched_globs_ = library_watch_globs(library_dirs_, library_mounts_,
                                       std_path_ ? std::optional<std::filesystem::path>(*std_path_) : std::nullopt);
  if (watched_globs_.empty()) return;
  Json watchers = Json::array();
  for (const std::string& glob : watched_globs_) watchers.push_back({{"globPattern", glob}, {"kind", kWatchAllKinds}});

  std::int32_t number = take_request_number();
  std::string id = "kez-library-watcher-" + std::to_string(number);
  registrations_.insert_or_assign(id, WatchRegistration{true});
  watch_registration_id_ = id;
  RegistrationParams params{{Registration{id, std::string(kWatchedFilesMethod), Json{{"watchers", watchers}}}}};
  send_own_request(number, "client/registerCapability", to_json(params),
                   OutgoingRequest{RegistrationKind::Register, id});
}

void Server::handle_response(const Response& response) {
  const auto* number = response.id ? std::get_if<std::int64_t>(&*response.id) : nullptr;
  if (!number) return;
  auto it = outgoing_requests_.find(*number);
  if (it == outgoing_requests_.end()) return;
  OutgoingRequest request = std::move(it->second);
  outgoing_requests_.erase(it);

  WatchRegistration& state = registrations_[request.registration_id];
  RegistrationOutcome outcome = response.error ? RegistrationOutcome::Failed : RegistrationOutcome::Succeeded;
  if (request.kind == RegistrationKind::Register) {
    state.registered = outcome;
  } else {
    state.unregistered = outcome;
  }
  if (response.error) {
    // Kept for inspection; a client that cannot watch costs only the
    // automatic reload of changed library files.
    watch_registration_failure_ =
        WatchRegistrationFailure{request.registration_id, response.error->message, response.error->code, request.kind};
    if (request.kind == RegistrationKind::Register && watch_registration_id_ == request.registration_id) {
      watch_registration_id_.reset();
    }
  }
  if (!state.active && state.registered != RegistrationOutcome::NotAnswered &&
      state.unregistered == RegistrationOutcome::Succeeded) {
    registrations_.erase(request.registration_id);
  }
}

// The directories and files the applied library configuration reads, in
// canonical form.
std::vector<fs::path> Server::library_places() const {
  std::vector<fs::path> out;
  for (const fs::path& dir : library_dirs_) out.push_back(normalize_physical_path(dir));
  for (const auto& [name, target] : library_mounts_) out.push_back(normalize_physical_path(target));
  return out;
}

bool Server::is_project_file(const fs::path& path) const {
  if (path.filename() != kProjectFileName) return false;
  const fs::path parent = path.parent_path();
  return std::ranges::any_of(workspace_roots_,
                             [&](const fs::path& folder) { return normalize_physical_path(folder) == parent; });
}

// A client may report a directory that was deleted, moved or created as a
// single event. It stands for the files below it that the server read
// from disk, as changed while they are there and deleted once they are
// not, and for the sources and declaration files a walk of it finds now.
std::vector<std::pair<fs::path, std::uint32_t>> Server::file_events(const DidChangeWatchedFilesParams& params) const {
  std::vector<std::pair<fs::path, std::uint32_t>> out;
  for (const FileEvent& event : params.changes) {
    auto physical = uri_to_path(event.uri);
    if (!physical) continue;
    fs::path path = normalize_physical_path(*physical);
    out.emplace_back(path, event.type);
    if (event.type < 1 || event.type > 3) continue;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const bool is_dir = fs::is_directory(status);
    if (!is_dir && status.type() != fs::file_type::not_found) continue;
    if (!is_dir) {
      // A file that was read from disk is no directory.
      auto interned = file_ids_.find(path.native());
      if (interned != file_ids_.end() && disk_files_.contains(interned->second.file)) continue;
    }
    // Paths compared as text: both sides are normalised, and a checkout
    // that deletes thousands of files sends as many events.
    const std::string below = path.native() + "/";
    for (const auto& [file, disk] : disk_files_) {
      if (!disk.path.starts_with(below)) continue;
      fs::path known(disk.path);
      const bool there = fs::exists(known, error) && !error;
      out.emplace_back(std::move(known), there ? 2u : 3u);
    }
    if (!is_dir) continue;
    // Only where a scan would look: a directory moved into a folder's
    // "node_modules" or anywhere outside the libraries is not walked at all.
    std::vector<std::string_view> extensions;
    if (folder_taking(path / "x.kez")) extensions.push_back(kModuleExtensions);
    if (library_root_ && std::ranges::any_of(library_places(), [&](const fs::path& place) {
          return is_path_prefix(place, path);
        })) {
      extensions.push_back("kezi");
    }
    for (std::string_view extension : extensions) {
      for (fs::path& file : files_below(path, extension)) {
        fs::path normal = normalize_physical_path(file);
        auto interned = file_ids_.find(normal.native());
        if (interned != file_ids_.end() && disk_files_.contains(interned->second.file)) continue;
        // Sources count only inside a folder; elsewhere they are nothing
        // of the server's.
        if (extension == kModuleExtensions && !folder_taking(normal)) continue;
        // A declaration file both a folder and a library hold comes once.
        if (std::ranges::find(out, std::pair<fs::path, std::uint32_t>(normal, 1u)) != out.end()) continue;
        out.emplace_back(std::move(normal), 1u);
      }
    }
  }
  return out;
}

void Server::handle_watched_files(const DidChangeWatchedFilesParams& params) {
  // Events come with canonical paths; a standard-library directory reached
  // through a symbolic link is compared in the same form.
  std::optional<fs::path> std_dir;
  if (std_path_) std_dir = normalize_physical_path(*std_path_);
  bool std_changed = false;
  bool project_file_changed = false;
  const std::vector<fs::path> places = library_places();
  analysis::Change change;
  std::set<FileId> gone;
  std::set<FileId> arrived;
  std::set<ProjectId> touched;
  for (const auto& [path, type] : file_events(params)) {
    if (std_dir && is_path_prefix(*std_dir, path)) {
      std_changed = true;
      continue;
    }
    // A folder's project file configures the libraries and cfg as much as
    // the client's settings do: created, edited or deleted, it is merged
    // again. It is never a library file itself.
    if (is_project_file(path)) {
      project_file_changed = project_file_changed || (type >= 1 && type <= 3);
      continue;
    }
    // A source of a scanned folder stays one: it follows the disk in its
    // project's root whatever the event says, since events may come
    // coalesced or out of order, and never becomes a library file.
    if (type >= 1 && type <= 3) {
      std::optional<FileId> known;
      if (auto it = file_ids_.find(path.native()); it != file_ids_.end()) known = it->second.file;
      auto project = workspace_source_project(known, path);
      if (!project && read_text_file(path)) {
        project = make_folder_project(path);
        if (project) {
          change.roots.emplace_back(
              analysis::SourceRootChange::Set{projects_.at(*project).roots.front().root, analysis::kWorkspaceRoot});
        }
      }
      if (project) {
        FileId file = known ? *known : ensure_file_id_for_path(path);
        if (follow_workspace_source(file, path, *project, change, gone, arrived)) touched.insert(*project);
        continue;
      }
    }
    if (!library_root_) continue;
    // Clients report what they watch, not only what was asked for: a file
    // outside the libraries, or one a library directory's walk would not
    // collect, is no library file.
    const bool in_library = std::ranges::any_of(places, [&](const fs::path& place) {
      return place == path || (is_path_prefix(place, path) && path.extension() == ".kezi");
    });
    if (!in_library) continue;
    FileId file = ensure_file_id_for_path(path);
    bool open = open_documents_.contains(file);
    if (type == 1 || type == 2) {
      auto text = read_text_file(path);
      if (!text) continue;
      std::string vfs_path = path_text(map_mount_path(library_mounts_, path));
      library_files_.insert(file);
      // An open file keeps the editor's text; only the disk copy moves.
      analysis::FileText shared = shared_text(std::move(*text));
      if (!open) change.set_file_with_path(file, *library_root_, analysis::kDeclarationFile, std::string_view(vfs_path), shared);
      disk_files_.insert_or_assign(
          file, DiskFile{path_text(path), std::move(vfs_path), std::move(shared), *library_root_, analysis::kDeclarationFile});
    } else if (type == 3) {
      library_files_.erase(file);
      disk_files_.erase(file);
      if (!open) change.remove_file(file);
    }
  }
  if (std_changed && std_path_) {
    // A library that no longer loads or indexes leaves the old one in force.
    if (auto library = resources::load_std_dir(*std_path_)) (void)host_.set_standard_library(*library);
  }
  for (ProjectId project : touched) {
    if (auto entry = preferred_entry(project, gone, arrived)) projects_.at(project).entry_file = *entry;
  }
  rebuild_project_dependency_roots();
  set_project_changes(change);
  apply_change(std::move(change));
  republish_open_documents();
  if (project_file_changed) reload_configuration(Json(client_settings_));
}

std::optional<Location> Server::std_target_location(std::string_view relative, std::uint32_t start,
                                                    std::uint32_t end) const {
  if (!std_root_) return std::nullopt;
  fs::path file = *std_root_ / relative;
  std::expected<std::string, std::string> text = std::unexpected(std::string());
  if (std_path_) {
    text = read_text_file(file);
  } else if (auto embedded = resources::embedded_text(relative); embedded && write_if_changed(file, **embedded)) {
    // The copy of the built-in library may have changed since start-up:
    // edited in the editor that navigation opened it in, or rewritten by a
    // server of another build sharing the directory. The targets' offsets
    // are those of the built-in text, which goes back first.
    text = **embedded;
  }
  if (!text) return std::nullopt;
  syntax::LineIndex index(*text);
  syntax::LineCol from = index.line_col(start, *text);
  syntax::LineCol to = index.line_col(end, *text);
  auto uri = path_to_uri(file);
  if (!uri) return std::nullopt;
  return Location{std::move(*uri), Range{Position{from.line, from.col}, Position{to.line, to.col}}};
}

}  // namespace kez::lsp

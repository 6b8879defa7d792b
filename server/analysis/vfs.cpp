/*
 * Holds file texts, kinds, paths, source roots and projects in maps keyed by id. A Change merely
 * queues edits; Vfs::apply_change carries them out, and the query methods read the result. Setting
 * a different text or removing a file draws a number from one shared counter, and that number
 * stays in revisions_ after the file is gone. Two pairs of records mirror each other and must be
 * edited together: file_paths_ with path_files_, and file_roots_ with the file set inside each
 * source root.
 */
#include "server/analysis/vfs.hpp"

#include <utility>

#include "common/core/stop.hpp"

namespace kez::analysis {

// Normalises by text alone, without consulting a disk. "/a/./b//../c" collects a and b, drops b at
// "..", adds c and gives "/a/c"; "../../x" keeps both leading dots, and "a/.." becomes empty.
VfsPath VfsPath::make(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // `pos` may equal the size, after a trailing slash or for an empty path. That yields one empty
  // part, which is skipped, and the next `pos` lies past the end and stops the loop.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." only cancels an ordinary component; cancelling an earlier ".."
    // would climb less far than the path says.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  VfsPath out;
  if (absolute) out.text_ = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // No separator goes before the first part, since an absolute path already starts with its
    // slash.
    if (i > 0) out.text_ += '/';
    out.text_ += parts[i];
  }
  return out;
}

ProjectData ProjectData::make(FileId entry, std::vector<ProjectRoot> roots,
                              std::vector<ProjectRoot> dependency_roots) {
  ProjectData data;
  data.roots = std::move(roots);
  data.dependency_roots = std::move(dependency_roots);
  data.entry = entry;
  return data;
}

ProjectData ProjectData::with_cfg(ProjectData data, core::CfgOptions cfg) {
  data.cfg = std::move(cfg);
  return data;
}

// Copies the characters, so the caller's buffer may go away before the change is applied. The
// FileText overload hands over the shared text instead.
void Change::set_file_text(FileId file, std::string_view text) {
  files.emplace_back(FileChange::SetText{file, std::make_shared<const std::string>(text)});
}

void Change::set_file_text(FileId file, FileText text) {
  files.emplace_back(FileChange::SetText{file, std::move(text)});
}

void Change::set_file_with_path(FileId file, SourceRootId root, std::uint8_t kind,
                                std::string_view path, std::string_view text) {
  // The path is normalised when queued, so different spellings of one path end up under the same
  // key in path_files_.
  files.emplace_back(FileChange::SetFileWithPath{VfsPath::make(path),
                                               std::make_shared<const std::string>(text), file,
                                               root, kind});
}

void Change::set_file_with_path(FileId file, SourceRootId root, std::uint8_t kind, std::string_view path,
                                FileText text) {
  files.emplace_back(FileChange::SetFileWithPath{VfsPath::make(path), std::move(text), file, root, kind});
}

void Change::remove_file(FileId file) { files.emplace_back(FileChange::Remove{file}); }

std::uint64_t Vfs::next_revision() {
  // Stops before the counter could wrap to 0 and hand out numbers a second time. All files share
  // it, so a file removed and added again never returns to an earlier revision.
  if (revision_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    core::internal_stop("VFS revision space exhausted");
  }
  return ++revision_counter_;
}

void Vfs::set_file_text(FileId file, FileText text) {
  auto it = texts_.find(file);
  // Compares contents, not pointers. Setting an equal text keeps both the old text object and its
  // revision. `text` must not be null here, as it is dereferenced.
  if (it != texts_.end() && *it->second == *text) return;
  const std::uint64_t revision = next_revision();
  if (it != texts_.end()) {
    it->second = std::move(text);
  } else {
    texts_.emplace(file, std::move(text));
  }
  // Only a file without a kind gets the default; a plain text edit leaves an existing kind alone.
  kinds_.try_emplace(file, kSourceFile);
  revisions_[file] = revision;
}

FileText Vfs::remove_file(FileId file) {
  // Removal takes a new number too. A file set at 5 and removed at 6 reports 6 from last_revision,
  // nothing from file_revision, and a higher number once it is added again. An id that was never
  // added is also given a number, and the returned text is null.
  revisions_[file] = next_revision();
  kinds_.erase(file);
  remove_file_path(file);
  if (auto root = file_roots_.find(file); root != file_roots_.end()) {
    if (auto source = source_roots_.find(root->second); source != source_roots_.end()) {
      source->second.files.erase(file);
    }
    file_roots_.erase(root);
  }
  FileText text;
  if (auto it = texts_.find(file); it != texts_.end()) {
    text = std::move(it->second);
    texts_.erase(it);
  }
  return text;
}

void Vfs::remove_file_path(FileId file) {
  auto it = file_paths_.find(file);
  if (it == file_paths_.end()) return;
  if (auto set = path_files_.find(it->second); set != path_files_.end()) {
    set->second.erase(file);
    // Emptied sets are dropped, so files_with_path answers null instead of an empty set. The
    // file_paths_ entry goes last because its path is the key for this lookup.
    if (set->second.empty()) path_files_.erase(set);
  }
  file_paths_.erase(it);
}

// Creates the root if it is new; an existing root keeps its files and only changes kind.
void Vfs::set_source_root(SourceRootId root, std::uint8_t kind) { source_roots_[root].kind = kind; }

std::optional<SourceRoot> Vfs::remove_source_root(SourceRootId root) {
  auto it = source_roots_.find(root);
  if (it == source_roots_.end()) return std::nullopt;
  // Moved out before the erase, so the loop can still walk the file set and the caller receives it
  // intact.
  SourceRoot removed = std::move(it->second);
  source_roots_.erase(it);
  // std::set keeps the files in ascending id order, which is the order their
  // new revisions are handed out in.
  for (FileId file : removed.files) {
    revisions_[file] = next_revision();
    texts_.erase(file);
    kinds_.erase(file);
    file_roots_.erase(file);
    remove_file_path(file);
  }
  return removed;
}

void Vfs::set_file_with_path(FileChange::SetFileWithPath change) {
  auto new_root = source_roots_.find(change.root);
  if (new_root == source_roots_.end()) {
    // Checked before anything is edited, so an unknown root leaves no half-added file behind. The
    // iterator stays good below because nothing in this method adds or erases a source root.
    core::internal_stop("cannot add " + debug_form(change.file) + " to unknown source root " +
                        debug_form(change.root));
  }
  const FileId file = change.file;
  set_file_text(file, std::move(change.text));
  // Overrides the default that set_file_text may have just given, and keeps only the lowest bit,
  // so 3 is stored as 1.
  kinds_[file] = change.kind & 1;
  // The old path goes first, so a change without a path leaves the file with none.
  remove_file_path(file);
  if (change.path) {
    // The path is copied as a key here before the next line moves it away; swapping the two would
    // index an emptied path.
    path_files_[*change.path].insert(file);
    file_paths_[file] = std::move(*change.path);
  }
  auto [old_root, fresh] = file_roots_.try_emplace(file, change.root);
  // A file belongs to one root at a time, so moving it takes it out of the old root's set before
  // the new set gains it.
  if (!fresh && old_root->second != change.root) {
    if (auto old = source_roots_.find(old_root->second); old != source_roots_.end()) {
      old->second.files.erase(file);
    }
    old_root->second = change.root;
  }
  new_root->second.files.insert(file);
}

// Roots come before files because set_file_with_path stops on an unknown root; one batch can thus
// create a root and fill it. Inside each list edits run in queue order, so the last edit to a file
// wins.
void Vfs::apply_change(Change change) {
  for (SourceRootChange& root : change.roots) {
    if (auto* set = std::get_if<SourceRootChange::Set>(&root.change)) {
      set_source_root(set->root, set->kind);
    } else {
      remove_source_root(std::get<SourceRootChange::Remove>(root.change).root);
    }
  }
  for (FileChange& file : change.files) {
    if (auto* text = std::get_if<FileChange::SetText>(&file.change)) {
      set_file_text(text->file, std::move(text->text));
    } else if (auto* set = std::get_if<FileChange::SetFileWithPath>(&file.change)) {
      set_file_with_path(std::move(*set));
    } else {
      remove_file(std::get<FileChange::Remove>(file.change).file);
    }
  }
  for (ProjectChange& project : change.projects) {
    if (auto* set = std::get_if<ProjectChange::Set>(&project.change)) {
      projects_[set->project] = std::move(set->data);
    } else {
      projects_.erase(std::get<ProjectChange::Remove>(project.change).project);
    }
  }
}

// A caller's pointer keeps its text alive and unchanged, since edits swap the stored pointer and
// never write into the string.
FileText Vfs::file_text(FileId file) const {
  auto it = texts_.find(file);
  return it == texts_.end() ? nullptr : it->second;
}

std::optional<std::uint64_t> Vfs::file_revision(FileId file) const {
  // Revisions outlive their files, so the text decides whether the file exists now. last_revision
  // skips this test and still answers for removed files.
  if (!texts_.contains(file)) return std::nullopt;
  auto it = revisions_.find(file);
  if (it == revisions_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> Vfs::last_revision(FileId file) const {
  auto it = revisions_.find(file);
  if (it == revisions_.end()) return std::nullopt;
  return it->second;
}

std::uint8_t Vfs::file_kind(FileId file) const {
  auto it = kinds_.find(file);
  return it == kinds_.end() ? kNoFileKind : it->second;
}

bool Vfs::is_file_read_only(FileId file) const {
  auto root = file_roots_.find(file);
  // A file that belongs to no root counts as writable.
  if (root == file_roots_.end()) return false;
  const SourceRoot* source = source_root(root->second);
  return source != nullptr && source->is_read_only();
}

std::optional<SourceRootId> Vfs::file_root(FileId file) const {
  auto it = file_roots_.find(file);
  if (it == file_roots_.end()) return std::nullopt;
  return it->second;
}

const VfsPath* Vfs::file_path(FileId file) const {
  auto it = file_paths_.find(file);
  return it == file_paths_.end() ? nullptr : &it->second;
}

// The pointer refers into the map, and the set is erased when its last file leaves the path, so it
// must not be held across an edit.
const std::set<FileId>* Vfs::files_with_path(const VfsPath& path) const {
  auto it = path_files_.find(path);
  return it == path_files_.end() ? nullptr : &it->second;
}

const SourceRoot* Vfs::source_root(SourceRootId root) const {
  auto it = source_roots_.find(root);
  return it == source_roots_.end() ? nullptr : &it->second;
}

const ProjectData* Vfs::project(ProjectId project) const {
  auto it = projects_.find(project);
  return it == projects_.end() ? nullptr : &it->second;
}

}  // namespace kez::analysis

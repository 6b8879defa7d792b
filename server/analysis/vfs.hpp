#pragma once
// The virtual file system: everything analysis may see of the workspace.
// File texts with revisions, source roots with their files, and projects
// reach it only as a `Change`; analysis never reads the disk.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/cfg.hpp"
#include "server/analysis/ids.hpp"

namespace kez::analysis {

using FileText = std::shared_ptr<const std::string>;

// A normalised path. Normalisation is purely textual: "." components go,
// ".." removes the component before it, and a ".." with nothing before it
// (at the start of a relative path, after the root, or after another "..")
// is kept. Paths with the same components compare equal however they were
// written, because the stored text is the components joined by "/".
class VfsPath {
 public:
  VfsPath() = default;

  static VfsPath make(std::string_view path);
  // Exactly a path object, so that text of any form picks the overload above.
  template <std::same_as<std::filesystem::path> Path>
  static VfsPath make(const Path& path) {
    return make(std::string_view(path.native()));
  }

  const std::string& text() const { return text_; }
  bool is_absolute() const { return !text_.empty() && text_.front() == '/'; }

  friend bool operator==(const VfsPath&, const VfsPath&) = default;
  friend auto operator<=>(const VfsPath&, const VfsPath&) = default;

 private:
  std::string text_;
};

}  // namespace kez::analysis

template <>
struct std::hash<kez::analysis::VfsPath> {
  std::size_t operator()(const kez::analysis::VfsPath& path) const noexcept {
    return std::hash<std::string>{}(path.text());
  }
};

namespace kez::analysis {

inline constexpr std::uint8_t kSourceFile = 0;
inline constexpr std::uint8_t kDeclarationFile = 1;
// What `Vfs::file_kind` answers for a file it holds no kind for.
inline constexpr std::uint8_t kNoFileKind = 2;

// Source root kinds: 0 workspace (editable), 1 library (read-only),
// 2 read-only, 3 editable.
inline constexpr std::uint8_t kWorkspaceRoot = 0;
inline constexpr std::uint8_t kLibraryRoot = 1;

struct SourceRoot {
  std::set<FileId> files;
  std::uint8_t kind = kWorkspaceRoot;

  bool is_read_only() const { return kind == 1 || kind == 2; }
  friend bool operator==(const SourceRoot&, const SourceRoot&) = default;
};

struct ProjectRoot {
  std::string path;
  SourceRootId root;
  friend bool operator==(const ProjectRoot&, const ProjectRoot&) = default;
};

struct ProjectData {
  std::vector<ProjectRoot> roots;
  std::vector<ProjectRoot> dependency_roots;
  core::CfgOptions cfg;
  FileId entry;

  static ProjectData make(FileId entry, std::vector<ProjectRoot> roots,
                          std::vector<ProjectRoot> dependency_roots);
  static ProjectData with_cfg(ProjectData data, core::CfgOptions cfg);

  friend bool operator==(const ProjectData&, const ProjectData&) = default;
};

struct FileChange {
  struct SetText {
    FileId file;
    FileText text;
  };
  struct SetFileWithPath {
    std::optional<VfsPath> path;
    FileText text;
    FileId file;
    SourceRootId root;
    std::uint8_t kind = kSourceFile;
  };
  struct Remove {
    FileId file;
  };
  FileChange(SetText c) : change(std::move(c)) {}
  FileChange(SetFileWithPath c) : change(std::move(c)) {}
  FileChange(Remove c) : change(std::move(c)) {}
  std::variant<SetText, SetFileWithPath, Remove> change;
};

struct SourceRootChange {
  struct Set {
    SourceRootId root;
    std::uint8_t kind = kWorkspaceRoot;
  };
  struct Remove {
    SourceRootId root;
  };
  SourceRootChange(Set c) : change(std::move(c)) {}
  SourceRootChange(Remove c) : change(std::move(c)) {}
  std::variant<Set, Remove> change;
};

struct ProjectChange {
  struct Set {
    ProjectData data;
    ProjectId project;
  };
  struct Remove {
    ProjectId project;
  };
  ProjectChange(Set c) : change(std::move(c)) {}
  ProjectChange(Remove c) : change(std::move(c)) {}
  std::variant<Set, Remove> change;
};

// One batch of input edits. Roots are applied before files, so a change may
// create a root and fill it; projects come last.
struct Change {
  std::vector<FileChange> files;
  std::vector<SourceRootChange> roots;
  std::vector<ProjectChange> projects;

  void set_file_text(FileId file, std::string_view text);
  void set_file_with_path(FileId file, SourceRootId root, std::uint8_t kind, std::string_view path,
                          std::string_view text);
  // The same with a text already shared: a text the caller keeps as well
  // is held once.
  void set_file_text(FileId file, FileText text);
  void set_file_with_path(FileId file, SourceRootId root, std::uint8_t kind, std::string_view path, FileText text);
  template <std::same_as<std::filesystem::path> Path>
  void set_file_with_path(FileId file, SourceRootId root, std::uint8_t kind, const Path& path,
                          std::string_view text) {
    set_file_with_path(file, root, kind, std::string_view(path.native()), text);
  }
  void remove_file(FileId file);
};

class Vfs {
 public:
  void apply_change(Change change);

  // The steps of `apply_change`.
  void set_file_text(FileId file, FileText text);
  FileText remove_file(FileId file);
  void remove_file_path(FileId file);
  void set_source_root(SourceRootId root, std::uint8_t kind);
  std::optional<SourceRoot> remove_source_root(SourceRootId root);

  FileText file_text(FileId file) const;
  // None for files without text, unknown and removed ones alike.
  std::optional<std::uint64_t> file_revision(FileId file) const;
  // The revision of the file's last write, its removal included; none for a
  // file never written.
  std::optional<std::uint64_t> last_revision(FileId file) const;
  std::uint8_t file_kind(FileId file) const;
  bool is_file_read_only(FileId file) const;

  std::optional<SourceRootId> file_root(FileId file) const;
  const VfsPath* file_path(FileId file) const;
  // The files sharing `path`, or null when none has it.
  const std::set<FileId>* files_with_path(const VfsPath& path) const;
  const SourceRoot* source_root(SourceRootId root) const;
  const ProjectData* project(ProjectId project) const;
  std::uint64_t revision_counter() const { return revision_counter_; }

  // Test hook: lets a test reach the end of the revision space.
  void start_revisions_after(std::uint64_t last_handed_out) { revision_counter_ = last_handed_out; }

 private:
  std::uint64_t next_revision();
  void set_file_with_path(FileChange::SetFileWithPath change);

  // Hash tables: lookups by id or path only; nothing walks them into output.
  std::unordered_map<FileId, FileText> texts_;
  std::unordered_map<FileId, std::uint64_t> revisions_;
  std::unordered_map<FileId, std::uint8_t> kinds_;
  std::unordered_map<FileId, SourceRootId> file_roots_;
  std::unordered_map<FileId, VfsPath> file_paths_;
  std::unordered_map<VfsPath, std::set<FileId>> path_files_;
  std::unordered_map<SourceRootId, SourceRoot> source_roots_;
  std::unordered_map<ProjectId, ProjectData> projects_;
  std::uint64_t revision_counter_ = 0;
};

}  // namespace kez::analysis

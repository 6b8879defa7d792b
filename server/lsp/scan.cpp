/*
 * Gathers module files from disk for workspace folders, libraries and mounts, and maps mounted
 * files to the paths under which they enter the analysis. Directory walks start in walk_dir, which
 * canonicalises the starting point, and recurse in walk_resolved; callers differ mainly in the
 * sink that receives each found path. Each top-level scan owns its visited set and returns its
 * results by value, so runs share nothing but the caller's cancel flag. workspace_scan_takes,
 * program_passes_by and map_mount_path judge a single path without a walk, so a change to the
 * walk's name rules or the mount layout must be matched in them.
 */
#include "server/lsp/scan.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "common/project/project.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/vfs.hpp"
#include "server/lsp/disk.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

// Polled between entries and folders, so a raised flag takes effect at the next step and never
// interrupts the reading of one file.
bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// The path must exist to have a canonical form; a missing or unreachable one gives nullopt instead
// of an exception.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::canonical(path, error);
  if (error) return std::nullopt;
  return out;
}

// `extensions` is one extension or several joined by ",".
bool has_extension(const fs::path& path, std::string_view extensions) {
  // "x.kez" has the extension "kez"; ".kez" alone is a name without one.
  const fs::path filename = path.filename();
  // The view borrows from the local `filename`; taken straight from the temporary that
  // path.filename() returns, it would dangle.
  std::string_view name = filename.native();
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view own = name.substr(dot + 1);
  // Whole items are compared, never prefixes. For "x.kezi" against "kez,kezi", the first round
  // compares "kez" and drops four characters; the second finds no comma, so substr takes all of
  // "kezi" and matches.
  while (true) {
    const std::size_t comma = extensions.find(',');
    if (extensions.substr(0, comma) == own) return true;
    if (comma == std::string_view::npos) return false;
    extensions.remove_prefix(comma + 1);
  }
}

// What kezc passes by holds nothing of the project: the editor shows a
// program as the build sees it.
bool pruned_directory(const fs::path& path) {
  return project::is_skipped_directory_name(path.filename().native());
}

// A file that cannot be read is dropped without a trace here, whereas the sink of
// scan_workspace_roots records the reason.
void read_into(const fs::path& path, const FileSink& sink) {
  auto text = read_text_file(path);
  if (text) sink(path, std::move(*text));
}

// A path below `base`, lexically.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
  // Compares component by component, since a character prefix would put "/libs/networking.kezi"
  // below "/libs/network". Nullopt means outside; a path equal to the base gives an empty path,
  // which callers have to test for separately.
  auto base_it = base.begin();
  auto it = path.begin();
  for (; base_it != base.end(); ++base_it, ++it) {
    if (base_it->empty()) continue;  // a trailing separator
    if (it == path.end() || *it != *base_it) return std::nullopt;
  }
  fs::path out;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

// Adds the root and files of one mount; a target that cannot be
// canonicalised or read adds nothing.
void scan_mount(std::string_view name, const fs::path& target, const std::atomic<bool>& cancel,
                LibraryInputs& out) {
  auto resolved = canonical_path(target);
  if (!resolved) return;
  // The mount's name replaces the target's last component, so the root is the parent:
  // "libs/network" mounted as "net" enters at "libs/net", below the root "libs".
  out.roots.push_back(resolved->parent_path());
  std::error_code error;
  if (fs::is_directory(*resolved, error)) {
    scan_project_files(*resolved, cancel, [&](fs::path path, std::string text) {
      // Must be computed before the next statement moves `path` away.
      fs::path vfs_path = mounted_file_path(*resolved, name, path);
      out.files.push_back(LibraryFile{std::move(path), std::move(vfs_path), std::move(text)});
    });
    return;
  }
  // A file mounted directly is read whatever its extension, while a mounted directory contributes
  // only its ".kezi" files.
  auto text = read_text_file(*resolved);
  if (!text) return;
  out.files.push_back(LibraryFile{*resolved, mounted_file_path(*resolved, name, *resolved), std::move(*text)});
}

}  // namespace

std::optional<std::size_t> entry_file_index(const WorkspaceScan& scan) {
  if (scan.files.empty()) return std::nullopt;
  // The "main.kez" nearest the folder, the first of equally near ones: a
  // subdirectory's own program (an example, a test) is not the folder's,
  // and taking it would leave every file outside that subdirectory out of
  // the project.
  std::optional<std::size_t> entry;
  // Has a meaning only once `entry` is set, hence the `!entry` test before the comparison.
  std::size_t entry_depth = 0;
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const fs::path& file = scan.files[i].first;
    if (file.filename() != "main.kez") continue;
    // Counts path components: "/w/a/b/main.kez" has 5 and "/w/c/main.kez" has 4. All files share
    // the folder's prefix, so the difference is the nesting below it.
    const auto depth = static_cast<std::size_t>(std::distance(file.begin(), file.end()));
    // The strict comparison keeps the earlier of two equally deep files.
    if (!entry || depth < entry_depth) {
      entry = i;
      entry_depth = depth;
    }
  }
  if (entry) return entry;
  // A declaration file is no program's entry while a source is there.
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    if (has_extension(scan.files[i].first, "kez")) return i;
  }
  return 0;
}

namespace {

using PathSink = std::function<void(const fs::path&)>;

// `resolved` is the canonical form of `dir`. Below a directory that is no
// link it is the parent's joined with the entry's name; asking the system
// for it instead would resolve every component again, once per level, which
// a deep tree pays for with time cubic in its depth.
void walk_resolved(const fs::path& dir, const fs::path& resolved, std::set<fs::path>& visited,
                   const IgnoreMatcher* ignore, const std::atomic<bool>& cancel, std::string_view extension,
                   const PathSink& sink) {
  if (cancelled(cancel)) return;
  // Recorded before the entries are listed, so a link below that leads back here ends at this
  // line. A directory reachable by several routes is therefore reported once, under the spelling
  // of the first route walked.
  if (!visited.insert(resolved).second) return;

  struct Entry {
    fs::path path;
    bool is_link;
  };
  // The system lists entries in no particular order, so they are collected and sorted first; the
  // order of results, and which of two routes to a directory wins, depend on it.
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // A listing that fails partway still yields the entries read so far.
    if (error) break;
    std::error_code link_error;
    const bool is_link = it->is_symlink(link_error);
    // An entry whose link status cannot be determined counts as a link, so its canonical path is
    // asked of the system instead of being assumed from its name.
    entries.push_back(Entry{it->path(), is_link || static_cast<bool>(link_error)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return path_less(a.path, b.path); });

  for (const Entry& entry : entries) {
    if (cancelled(cancel)) return;
    // Symbolic links are followed: a linked directory is walked like any
    // other, its files spelled through the link.
    bool is_dir = fs::is_directory(entry.path, error);
    // An ignored directory is not entered at all, so nothing below it is offered to the rules by
    // this route.
    if (ignore && ignore->skips_path(entry.path, is_dir)) continue;
    if (is_dir) {
      // Tests the entry's own name, not a link's target. The starting directory is never tested,
      // so a workspace folder that is itself called "dist" is still walked.
      if (pruned_directory(entry.path)) continue;
      if (!entry.is_link) {
        walk_resolved(entry.path, resolved / entry.path.filename(), visited, ignore, cancel, extension, sink);
      } else if (auto target = canonical_path(entry.path)) {
        // The two paths part here: entry.path goes on spelling the files, while the target
        // identifies the directory in `visited`. For a link "zlink" to "sub", files are spelled
        // "zlink/..." but "sub" is what gets marked.
        walk_resolved(entry.path, *target, visited, ignore, cancel, extension, sink);
      }
      // Also reached when a link did not resolve; a directory named "dir.kez" must never fall
      // through to the file test.
      continue;
    }
    if (has_extension(entry.path, extension) && !project::is_skipped_file_name(entry.path.filename().native())) {
      sink(entry.path);
    }
  }
}

void walk_dir(const fs::path& dir, std::set<fs::path>& visited, const IgnoreMatcher* ignore,
              const std::atomic<bool>& cancel, std::string_view extension, const PathSink& sink) {
  if (cancelled(cancel)) return;
  // Only the starting point is resolved through the system; `dir` itself is kept for spelling the
  // results.
  auto resolved = canonical_path(dir);
  if (!resolved) return;
  walk_resolved(dir, *resolved, visited, ignore, cancel, extension, sink);
}

}  // namespace

void scan_project_dir(const fs::path& dir, std::set<fs::path>& visited, const IgnoreMatcher* ignore,
                      const std::atomic<bool>& cancel, std::string_view extension, const FileSink& sink) {
  walk_dir(dir, visited, ignore, cancel, extension, [&sink](const fs::path& path) { read_into(path, sink); });
}

std::vector<WorkspaceScan> scan_workspace_roots(const std::vector<fs::path>& folders,
                                                const std::atomic<bool>& cancel) {
  std::vector<WorkspaceScan> out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (cancelled(cancel)) break;
    // Every folder reached gets a record, even a missing one, so positions in the result equal
    // `index`. After cancellation the list may be short or its last record partly filled, and only
    // the flag tells.
    WorkspaceScan scan{folders[i], {}, static_cast<std::uint32_t>(i), {}};
    auto sink = [&scan](const fs::path& path) {
      auto text = read_text_file(path);
      // The test below relies on the exact message of read_text_file: a pipe named "pipe.kez" is
      // dropped silently, while a file that is not UTF-8 is recorded. A reworded message there
      // would make pipes show up as unreadable sources.
      if (text) {
        scan.files.emplace_back(path, std::move(*text));
      } else if (text.error() != "not a regular file") {
        scan.unreadable.emplace_back(path, std::move(text.error()));
      }
    };
    if (auto resolved = canonical_path(folders[i])) {
      std::error_code error;
      if (fs::is_directory(*resolved, error)) {
        // The walk receives a raw pointer into this optional, so it has to outlive the walk_dir
        // call; null means no ignore rules.
        auto ignore = project_ignore(*resolved);
        std::set<fs::path> visited;
        walk_dir(*resolved, visited, ignore ? &*ignore : nullptr, cancel, kModuleExtensions, sink);
      } else if (is_module_file(*resolved)) {
        sink(*resolved);
      }
    }
    out.push_back(std::move(scan));
  }
  return out;
}

bool is_module_file(const fs::path& path) { return has_extension(path, kModuleExtensions); }

std::uint8_t module_file_kind(const fs::path& path) {
  return has_extension(path, "kezi") ? analysis::kDeclarationFile : analysis::kSourceFile;
}

bool workspace_scan_takes(const fs::path& folder, const fs::path& file) {
  if (!is_module_file(file) || project::is_skipped_file_name(file.filename().native())) return false;
  if (file == folder) return true;
  auto relative = relative_below(file, folder);
  // An empty relative path has no last component, and the loop's std::next would step past its
  // end.
  if (!relative || relative->empty()) return false;
  fs::path dir = folder;
  // Stops before the last component, which is the file's name. For "/w" and "/w/a/dist/x.kez" it
  // tests "/w/a", then "/w/a/dist", and refuses there.
  for (auto part = relative->begin(); std::next(part) != relative->end(); ++part) {
    dir /= *part;
    if (pruned_directory(dir)) return false;
  }
  auto ignore = project_ignore(folder);
  return !(ignore && ignore->skips_path(file, false));
}

bool program_passes_by(const fs::path& root, const fs::path& file) {
  // False means either that the program includes the file or that the question does not apply: no
  // module file, the root itself, or a file outside it.
  if (!is_module_file(file) || file == root) return false;
  auto relative = relative_below(file, root);
  if (!relative || relative->empty()) return false;
  if (project::is_skipped_file_name(file.filename().native())) return true;
  // Only components below the root count: with root "/w/a/.x", the file "/w/a/.x/b/c.kez" is
  // judged by "b" alone.
  for (auto part = relative->begin(); std::next(part) != relative->end(); ++part) {
    if (project::is_skipped_directory_name(part->native())) return true;
  }
  return false;
}

std::vector<fs::path> files_below(const fs::path& dir, std::string_view extension) {
  static const std::atomic<bool> never{false};
  std::vector<fs::path> out;
  std::set<fs::path> visited;
  // No ignore rules apply to this walk, so the list can hold files that a workspace scan would
  // leave out.
  walk_dir(dir, visited, nullptr, never, extension, [&out](const fs::path& path) { out.push_back(path); });
  return out;
}

void scan_project_files(const fs::path& library, const std::atomic<bool>& cancel, const FileSink& sink) {
  std::error_code error;
  if (!fs::is_directory(library, error)) {
    // Unlike a mounted file, a library path naming a single file counts only if it is a ".kezi"
    // file.
    if (has_extension(library, "kezi")) read_into(library, sink);
    return;
  }
  // The ignore rules are anchored at the canonical directory, so the walk
  // starts there and spells every path from it.
  auto resolved = canonical_path(library);
  if (!resolved) return;
  auto ignore = project_ignore(*resolved);
  std::set<fs::path> visited;
  scan_project_dir(*resolved, visited, ignore ? &*ignore : nullptr, cancel, "kezi", sink);
}

std::expected<LibraryInputs, std::string> scan_library_inputs(const std::vector<fs::path>& library,
                                                              const MountMap& mounts,
                                                              const std::atomic<bool>& cancel) {
  LibraryInputs out;
  for (const fs::path& dir : library) {
    if (cancelled(cancel)) return std::unexpected(std::string(kLibraryScanCancelled));
    scan_project_files(dir, cancel, [&out](fs::path path, std::string text) {
      // Library files enter the analysis under their physical path; the copy is taken before
      // `path` is moved.
      fs::path vfs_path = path;
      out.files.push_back(LibraryFile{std::move(path), std::move(vfs_path), std::move(text)});
    });
    if (auto resolved = canonical_path(dir)) {
      std::error_code error;
      // A library that is a file is represented by its parent directory, whether or not the file
      // was a declaration file. A missing library adds no root.
      out.roots.push_back(fs::is_directory(*resolved, error) ? *resolved : resolved->parent_path());
    }
  }
  for (const auto& [name, target] : mounts) {
    if (cancelled(cancel)) return std::unexpected(std::string(kLibraryScanCancelled));
    scan_mount(name, target, cancel, out);
  }
  // Libraries and mounts in one directory yield the same parent, so duplicates are to be expected.
  sort_unique_paths(out.roots);
  return out;
}

fs::path mounted_file_path(const fs::path& canonical_target, std::string_view name, const fs::path& file) {
  fs::path parent = canonical_target.parent_path();
  // The mount's name replaces the stem and the extension stays: "x/json_decl.kezi" mounted as
  // "json" becomes "x/json.kezi". A file without a usable extension, such as "x/decl" mounted as
  // "bare", becomes "x/bare.kezi".
  if (file == canonical_target) {
    std::string extension = file.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || !project::is_valid_utf8(extension)) extension = "kezi";
    return parent / (std::string(name) + "." + extension);
  }
  auto inside = relative_below(file, canonical_target);
  // "libs/network/deep/tcp.kezi" under "net" becomes "libs/net/deep/tcp.kezi". A file outside the
  // target falls back to its bare name under the mount.
  return parent / std::string(name) / (inside ? *inside : file.filename());
}

fs::path map_mount_path(const MountMap& mounts, const fs::path& file) {
  for (const auto& [key, target] : mounts) {
    // Resolved anew on each call, so the answer follows the links as they stand on disk now;
    // targets that do not exist are passed over.
    auto resolved = canonical_path(target);
    if (!resolved) continue;
    std::string_view name = key;
    // A folder's mount is held under "{index}:{name}".
    if (std::size_t colon = name.find(':');
        colon != std::string_view::npos && colon > 0 &&
        std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      // For "0:net" the colon is at 1, so two characters go and "net" remains. The check for colon
      // > 0 matters because all_of holds for an empty range.
      name.remove_prefix(colon + 1);
    }
    if (file == *resolved) return mounted_file_path(*resolved, name, file);
    std::error_code error;
    if (fs::is_directory(*resolved, error) && relative_below(file, *resolved)) {
      return mounted_file_path(*resolved, name, file);
    }
  }
  return file;
}

std::expected<LibraryConfig, std::string> LibraryScanRequest::scan(const std::atomic<bool>& cancel) const {
  LibraryConfig out;
  if (std_path) {
    auto loaded = resources::load_std_dir(*std_path);
    // The loader names the file it missed; the user also needs the setting.
    if (!loaded) return std::unexpected("kez.std.path " + project::lossy_utf8(std_path->native()) + ": " + loaded.error().message);
    // Built only to find out whether the library can be used at all.
    if (auto index = analysis::StdLibraryIndex::build(*loaded); !index) {
      return std::unexpected("indexing configured standard library: " + index.error());
    }
    // Set only after loading and indexing both succeeded, so std_path and std_library are present
    // together or not at all; either failure fails the whole scan.
    out.std_path = *std_path;
    out.std_library = std::move(*loaded);
  }

  auto top = scan_library_inputs(library, mounts, cancel);
  if (!top) return std::unexpected(std::move(top.error()));
  out.library_roots = std::move(top->roots);
  out.files = std::move(top->files);
  out.library_dirs = library;
  out.mounts = mounts;

  for (const ProjectLibraryScanRequest& project : projects) {
    auto own = scan_library_inputs(project.library, project.mounts, cancel);
    if (!own) return std::unexpected(std::move(own.error()));
    // A later request with the same project_index replaces the roots and cfg of the earlier one,
    // while the files and library directories of both accumulate.
    out.project_library_roots.insert_or_assign(project.project_index, std::move(own->roots));
    out.project_cfg.insert_or_assign(project.project_index, project.cfg);
    for (LibraryFile& file : own->files) out.files.push_back(std::move(file));
    out.library_dirs.insert(out.library_dirs.end(), project.library.begin(), project.library.end());
    for (const auto& [name, target] : project.mounts) {
      // The index prefix keeps equal names apart: "pm" of project 1 is stored as "1:pm" and cannot
      // overwrite a top-level "pm".
      out.mounts.insert_or_assign(std::to_string(project.project_index) + ":" + name, target);
    }
  }

  sort_unique_paths(out.library_dirs);
  sort_unique_paths(out.library_roots);
  // std::unique drops only neighbours, hence the sort, and stability decides who survives:
  // top-level files were added before those of projects, and libraries before mounts, so the
  // earlier source wins an equal vfs_path.
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const LibraryFile& a, const LibraryFile& b) { return path_less(a.vfs_path, b.vfs_path); });
  out.files.erase(std::unique(out.files.begin(), out.files.end(),
                              [](const LibraryFile& a, const LibraryFile& b) {
                                return project::same_path(a.vfs_path, b.vfs_path);
                              }),
                  out.files.end());
  // A flag raised during the last walk merely cuts that walk short. Without this check the partial
  // list would pass as complete, and a request with no libraries or mounts would never notice the
  // flag.
  if (cancelled(cancel)) return std::unexpected(std::string(kLibraryScanCancelled));
  return out;
}

}  // namespace kez::lsp

/*
 * Builds a tree of modules from source and declaration files on disk. Each root directory is
 * walked into two lists by extension, each file's path below its root is turned into module
 * segments, and insertion creates the nodes along those segments. Project sources are placed
 * first, then project declarations, then libraries and mounts, each under a root number. When two
 * roots claim one module the lower number keeps it, while two files of one root on the same module
 * are an error. The first failure ends the collection and is returned as a diagnostic.
 */
#include "compiler/resolve/discovery.hpp"

#include <algorithm>
#include <utility>

#include "common/project/project.hpp"
#include "compiler/hir/diag/text.hpp"

namespace kez::resolve {
namespace fs = std::filesystem;
using core::DiagnosticCode;

namespace {

// For failures of the host itself, such as a directory that cannot be listed. Roots and libraries
// of the wrong shape are reported through host_project instead.
Diag host_read(std::string message) {
  return Diag::bare(DiagnosticCode::HostSourceRead, std::move(message));
}

Diag host_project(std::string message) {
  return Diag::bare(DiagnosticCode::HostProjectInvalid, std::move(message));
}

// Gives text of the form `reading directory <path>: <reason>`, with the reason taken from the
// error code.
std::string with_reason(std::string_view what, const fs::path& path, const std::error_code& error) {
  std::string out(what);
  out += ' ';
  out += hir::display_path(path);
  out += ": ";
  out += error.message();
  return out;
}

// The extension without its dot, by the same rule the module path uses: a
// name whose only dot is its first character has none.
std::string_view extension_of(const std::string& name) {
  // `lib.kezi` gives `kezi`, while `.kezi` and `lib` give an empty view. The result points into
  // `name`, so the string must outlive it.
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return std::string_view(name).substr(dot + 1);
}

// `file` with the components of `root` removed from its front. The walk
// builds every file path by joining names onto the root, so a mismatch
// means the root was given in a form the walk did not produce.
std::expected<fs::path, std::string> strip_root(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *f != *r) return std::unexpected("prefix not found");
  }
  // What is left after the root becomes the relative path: `src/a/b.kezi` below `src` gives
  // `a/b.kezi`.
  fs::path relative;
  for (; f != file.end(); ++f) relative /= *f;
  return relative;
}

}  // namespace

// An empty path finds the root node. A node that is found may still have no file, because
// insertion also creates the nodes that merely lead to a deeper module.
std::optional<std::uint32_t> ModuleTree::find(const Segments& segments) const {
  std::uint32_t at = kRoot;
  for (const std::string& segment : segments) {
    auto child = nodes[at].children.find(segment);
    if (child == nodes[at].children.end()) return std::nullopt;
    at = child->second;
  }
  return at;
}

namespace {

// Below a directory already canonical, a child's canonical path is the
// directory's with the child's name: the walk enters real directories and
// takes regular files only, never links, so nothing below resolves further.
// Asking the host for each path instead costs a link lookup per component.
Status walk_directory(const SourceReader& reader, const fs::path& directory, fs::path canonical,
                      SourceFiles& files, std::set<fs::path>& walked) {
  // A directory whose canonical path was already visited counts as success and adds nothing, so
  // its files are not collected twice.
  const auto [at, fresh] = walked.insert(std::move(canonical));
  if (!fresh) return {};
  // The parameter has been moved into the set, so the path is read from there. The reference stays
  // valid while the recursion below inserts more paths, because a std::set does not move its
  // elements.
  const fs::path& canonical_directory = *at;

  auto entries = reader.list_directory(directory);
  if (!entries) {
    return std::unexpected(host_read(with_reason("reading directory", directory, entries.error())));
  }
  // Byte order of the names, so the walk is the same on every file system.
  std::sort(entries->begin(), entries->end(),
            [](const SourceReader::Entry& a, const SourceReader::Entry& b) { return a.name < b.name; });

  for (const SourceReader::Entry& entry : *entries) {
    fs::path path = directory / entry.name;
    // An entry whose type cannot be read ends the whole walk, before its name is tested against
    // the skip rules.
    if (entry.type_error) {
      return std::unexpected(host_read(with_reason("reading file type for", path, entry.type_error)));
    }
    if (entry.kind == SourceReader::Kind::File) {
      if (project::is_skipped_file_name(entry.name)) continue;
      std::string_view found = extension_of(entry.name);
      // Picks the list by extension; any other extension leaves the pointer null and the file is
      // passed over without an error.
      std::vector<WalkedFile>* kind = found == kSourceExtension        ? &files.sources
                                      : found == kDeclarationExtension ? &files.declarations
                                                                       : nullptr;
      if (kind) kind->push_back(WalkedFile{std::move(path), canonical_directory / entry.name});
      continue;
    }
    if (entry.kind == SourceReader::Kind::Directory) {
      // Skipping a directory also leaves out everything below it.
      if (project::is_skipped_directory_name(entry.name)) continue;
      if (auto walked_child =
              walk_directory(reader, path, canonical_directory / entry.name, files, walked);
          !walked_child) {
        return walked_child;
      }
    }
    // Symbolic links and special files are never followed or read.
  }
  return {};
}

}  // namespace

// Only the starting directory is resolved by the host. `files` and `walked` are added to rather
// than reset, so a caller can pass the same pair to several calls and have shared directories read
// once.
Status collect_source_files(const SourceReader& reader, const fs::path& directory, SourceFiles& files,
                            std::set<fs::path>& walked) {
  auto canonical = reader.canonical(directory);
  if (!canonical) {
    return std::unexpected(host_read(with_reason("canonicalizing", directory, canonical.error())));
  }
  return walk_directory(reader, directory, std::move(*canonical), files, walked);
}

std::expected<Segments, Diag> module_path_with_root(const fs::path& relative,
                                                    bool allow_top_level_mod) {
  auto segments = project::module_path_from_relative_file(relative);
  if (!segments) {
    return std::unexpected(
        Diag::bare(DiagnosticCode::NameInvalidModulePath, std::move(segments.error().message)));
  }
  // There are two layers: the outer result holds a failure to form a path, and the empty optional
  // inside it means the file is not a module source at all.
  if (!segments->has_value()) {
    return std::unexpected(Diag::bare(DiagnosticCode::NameInvalidModulePath,
                                      "not a Kez module source: " + hir::display_path(relative)));
  }
  Segments result = std::move(**segments);
  // No segments means that the file stands for the root it lies in. That works only when the
  // caller has a prefix to give it a name.
  if (result.empty() && !allow_top_level_mod) {
    return std::unexpected(
        Diag::bare(DiagnosticCode::NameAmbiguousImport,
                   "root-level `" + hir::display_path(relative) +
                       "` needs an explicit library mount or must be the project entry"));
  }
  return result;
}

// Walks down from the root and creates the missing nodes. Nodes are held by index rather than by
// reference, because appending to the vector can move them.
Status insert_discovered_file(ModuleTree& tree, const Segments& segments, DiscoveredFile file) {
  std::uint32_t at = ModuleTree::kRoot;
  for (const std::string& segment : segments) {
    auto child = tree.nodes[at].children.find(segment);
    if (child != tree.nodes[at].children.end()) {
      at = child->second;
      continue;
    }
    // The size before the append is the new node's index. In a tree holding only its root, the
    // segments `a` and `b` become nodes 1 and 2.
    auto id = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    // The parent is indexed afresh here, after the append that may have moved it.
    tree.nodes[at].children.emplace(segment, id);
    at = id;
  }
  std::optional<DiscoveredFile>& slot = tree.nodes[at].file;
  if (!slot) {
    slot = std::move(file);
    return {};
  }
  // Within one root nothing ranks one file above the other, so both are named in the error.
  if (slot->root == file.root) {
    return std::unexpected(Diag::bare(
        DiagnosticCode::NameAmbiguousImport,
        "multiple files map to one module: " + slot->display + ", " + file.display));
  }
  // Different roots do not conflict: a file from root 2 replaces one from root 5, and in the
  // opposite order the later file is dropped. The outcome does not depend on which came first.
  if (file.root < slot->root) slot = std::move(file);
  return {};
}

namespace {

std::expected<SourceFiles, Diag> walk_root(const SourceReader& reader, const fs::path& directory) {
  if (!reader.is_directory(directory)) {
    return std::unexpected(
        host_project("module source root is not a directory: " + hir::display_path(directory)));
  }
  SourceFiles files;
  // The set is new for each root, so a directory that lies below two roots is collected for both.
  std::set<fs::path> walked;
  if (auto walk = collect_source_files(reader, directory, files, walked); !walk) {
    return std::unexpected(std::move(walk.error()));
  }
  return files;
}

// Moves the paths out of `files`, so the list is used up by the call.
Status insert_walked_files(ModuleTree& tree, const fs::path& directory, const Segments& prefix,
                           std::vector<WalkedFile>& files, bool declarations, std::uint32_t root,
                           const std::optional<fs::path>& leave_out) {
  for (WalkedFile& file : files) {
    // Canonical paths are compared, so the left-out file is recognised however its path was
    // written.
    if (leave_out && file.canonical == *leave_out) continue;

    auto relative = strip_root(file.path, directory);
    if (!relative) {
      return std::unexpected(host_project("mapping " + hir::display_path(file.path) + " below " +
                                          hir::display_path(directory) + ": " + relative.error()));
    }
    // With a prefix, a file that maps to no segments takes the prefix itself as its module path;
    // without one it is an error.
    auto tail = module_path_with_root(*relative, !prefix.empty());
    if (!tail) return std::unexpected(std::move(tail.error()));
    Segments segments = prefix;
    segments.insert(segments.end(), tail->begin(), tail->end());

    // The display text has to be made before the next statement moves the path away.
    std::string display = hir::display_path(file.path);
    DiscoveredFile discovered{std::move(file.path), std::move(display), root, declarations};
    if (auto inserted = insert_discovered_file(tree, segments, std::move(discovered)); !inserted) {
      return inserted;
    }
  }
  return {};
}

}  // namespace

// The walk gathers both kinds of file, but only the list matching `extension` is inserted. An
// extension other than the declaration one selects the sources.
Status collect_filesystem_root(const SourceReader& reader, ModuleTree& tree,
                               const fs::path& directory, const Segments& prefix,
                               std::string_view extension, std::uint32_t root,
                               const std::optional<fs::path>& leave_out) {
  auto files = walk_root(reader, directory);
  if (!files) return std::unexpected(std::move(files.error()));
  const bool declarations = extension == kDeclarationExtension;
  return insert_walked_files(tree, directory, prefix, declarations ? files->declarations : files->sources,
                             declarations, root, leave_out);
}

// Accepts a directory, read for its declaration files only, or a single declaration file.
Status collect_library_input(const SourceReader& reader, ModuleTree& tree, const fs::path& path,
                             const Segments& prefix, std::uint32_t root) {
  if (reader.is_directory(path)) {
    return collect_filesystem_root(reader, tree, path, prefix, kDeclarationExtension, root,
                                   std::nullopt);
  }
  const std::string file_name = path.filename().native();
  if (reader.is_regular_file(path) && extension_of(file_name) == kDeclarationExtension) {
    Segments segments = prefix;
    // With a prefix, a single file becomes the prefix module and its own name plays no part:
    // `x.kezi` mounted as `json` is module `json`. Without one, the module path comes from the
    // file name.
    if (prefix.empty()) {
      fs::path name = path.filename();
      if (name.empty()) {
        return std::unexpected(
            host_project("declaration library has no filename: " + hir::display_path(path)));
      }
      auto tail = module_path_with_root(name, false);
      if (!tail) return std::unexpected(std::move(tail.error()));
      segments = std::move(*tail);
    }
    return insert_discovered_file(tree, segments,
                                  DiscoveredFile{path, hir::display_path(path), root, true});
  }
  return std::unexpected(host_project("declaration library must be a `.kezi` file or directory: " +
                                      hir::display_path(path)));
}

std::expected<ModuleTree, Diag> collect_module_tree(
    const SourceReader& reader, const fs::path& entry, const std::vector<fs::path>& libraries,
    const std::map<std::string, fs::path>& mounts) {
  fs::path project = entry.parent_path();
  // An entry given as a bare file name has an empty parent path, so the current directory is used.
  if (project.empty()) project = ".";

  // Resolved up front so that both insertions below can leave the entry file out of the tree.
  auto canonical_entry = reader.canonical(entry);
  if (!canonical_entry) {
    return std::unexpected(host_read(with_reason("canonicalizing", entry, canonical_entry.error())));
  }

  // One walk serves both of the project's roots: every source file is
  // placed before any declaration file, as two walks would.
  ModuleTree tree;
  auto files = walk_root(reader, project);
  if (!files) return std::unexpected(std::move(files.error()));
  if (auto s = insert_walked_files(tree, project, {}, files->sources, false, kProjectSourceRoot,
                                   *canonical_entry);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = insert_walked_files(tree, project, {}, files->declarations, true,
                                   kProjectDeclarationRoot, *canonical_entry);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Libraries and mounts share one counter, so two libraries and one mount take three consecutive
  // numbers. An earlier library therefore wins over a later one on the same module.
  std::uint32_t root = kFirstLibraryRoot;
  for (const fs::path& library : libraries) {
    if (auto s = collect_library_input(reader, tree, library, {}, root++); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  // The map iterates in name order, so the mounts' root numbers follow their names.
  for (const auto& [name, path] : mounts) {
    // A mount name becomes a module path segment; one that could never be
    // named in source would silently hide the whole library.
    if (auto valid = project::validate_module_name(name); !valid) {
      return std::unexpected(host_project(hir::lossy_utf8(valid.error())));
    }
    // The mount name is the whole prefix, so every module of this library lies at or below that
    // name.
    if (auto s = collect_library_input(reader, tree, path, {name}, root++); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  return tree;
}

}  // namespace kez::resolve

#pragma once
// The collection half of module discovery: walking the project directory,
// declaration libraries and mounts into a tree of candidate files, one per
// module, where the root with the lowest number wins a contested module.
// Every look at the file system goes through a SourceReader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/hir/diag/diag.hpp"
#include "compiler/resolve/source_reader.hpp"

namespace kez::resolve {

using hir::Diag;
using Status = std::expected<void, Diag>;
using Segments = std::vector<std::string>;

// Root numbers: 0 and 1 are the project's sources and declarations; the
// libraries follow in the order given, then the mounts by name.
inline constexpr std::uint32_t kProjectSourceRoot = 0;
inline constexpr std::uint32_t kProjectDeclarationRoot = 1;
inline constexpr std::uint32_t kFirstLibraryRoot = 2;

struct DiscoveredFile {
  std::filesystem::path path;  // as walked, not canonicalized
  std::string display;
  std::uint32_t root = 0;
  bool declaration = false;
};

struct DiscoveredModule {
  std::optional<DiscoveredFile> file;
  // Segment name to node index in the owning tree; byte order of names.
  std::map<std::string, std::uint32_t> children;
};

// Nodes live in one vector so that a deep tree is freed without recursion.
// Node 0 is the root, the empty module path, whose file slot stays empty.
struct ModuleTree {
  std::vector<DiscoveredModule> nodes{DiscoveredModule{}};

  static constexpr std::uint32_t kRoot = 0;
  const DiscoveredModule& node(std::uint32_t id) const { return nodes[id]; }
  // The node for a module path, if the tree has one.
  std::optional<std::uint32_t> find(const Segments& segments) const;
};

// Extensions are compared exactly, case included.
inline constexpr std::string_view kSourceExtension = "kez";
inline constexpr std::string_view kDeclarationExtension = "kezi";

Status collect_filesystem_root(const SourceReader& reader, ModuleTree& tree,
                               const std::filesystem::path& directory,
                               const Segments& prefix, std::string_view extension,
                               std::uint32_t root,
                               const std::optional<std::filesystem::path>& leave_out);

// A file found by the walk: the path as walked (the directory joined with
// the names below it) and its canonical path.
struct WalkedFile {
  std::filesystem::path path;
  std::filesystem::path canonical;
};

// The walk's finds by extension, each list in walk order.
struct SourceFiles {
  std::vector<WalkedFile> sources;       // kSourceExtension
  std::vector<WalkedFile> declarations;  // kDeclarationExtension
};

// Depth-first by entry name (byte order); directories are walked at most
// once by canonical path, symbolic links inside are never followed, and
// the entries `project::is_skipped_directory_name` and
// `project::is_skipped_file_name` name are passed by.
Status collect_source_files(const SourceReader& reader, const std::filesystem::path& directory,
                            SourceFiles& files, std::set<std::filesystem::path>& walked);

Status collect_library_input(const SourceReader& reader, ModuleTree& tree,
                             const std::filesystem::path& path,
                             const Segments& prefix, std::uint32_t root);

std::expected<Segments, Diag> module_path_with_root(const std::filesystem::path& relative,
                                                    bool allow_top_level_mod);

Status insert_discovered_file(ModuleTree& tree, const Segments& segments, DiscoveredFile file);

// The whole collection phase for one compile: the project directory of
// `entry` (the entry file itself left out), then the libraries, then the
// mounts in name order.
std::expected<ModuleTree, Diag> collect_module_tree(
    const SourceReader& reader, const std::filesystem::path& entry, const std::vector<std::filesystem::path>& libraries,
    const std::map<std::string, std::filesystem::path>& mounts);

}  // namespace kez::resolve

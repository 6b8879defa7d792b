#include "server/lsp/scan.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "server/lsp/disk_test_support.hpp"
#include "tests/support/paths.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::vector<std::string> relative_names(const WorkspaceScan& scan, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& [path, text] : scan.files) out.push_back(path.lexically_relative(base).string());
  return out;
}

const std::atomic<bool> kGoOn{false};

TEST(WorkspaceScan, WalksInPathOrderAndLeavesOutWhatIsNotTheProjects) {
  TempTree tree;
  for (std::string_view name : {"b.kez", "a.kez", "sub/c.kez", "sub.kez", ".hidden/x.kez", "node_modules/x.kez",
                                "target/x.kez", "Target/x.kez", "dir.kez/inner.kez", "keep.kez", "notes.txt",
                                "a.kezi", ".kez", "sub/node_modules.kez", "dist/x.kez", ".history/x.kez",
                                ".scratch.kez", "sub/.draft.kezi"}) {
    tree.write(std::string("w/") + std::string(name), "fn f() {}\n");
  }
  tree.write("w/.gitignore", "b.kez\nkeep.kez\n");
  tree.write("w/.kezignore", "!keep.kez\n");
  tree.write("w/sub/.gitignore", "c.kez\n");  // only the folder's own ignore files count
  tree.write("w/bad.kez", "\xff\xfe");           // not UTF-8: named, not a source
  ASSERT_EQ(::mkfifo((tree / "w/pipe.kez").c_str(), 0600), 0);  // must not block the walk
  fs::create_directory_symlink("..", tree / "w/sub/up");        // a loop back to the folder
  fs::create_directory_symlink(tree / "w/sub", tree / "w/zlink");  // already walked as sub

  auto scans = scan_workspace_roots({tree / "w"}, kGoOn);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].root, tree / "w");
  EXPECT_EQ(scans[0].index, 0u);
  // A directory sorts by its name, so sub/c.kez comes before sub.kez.
  EXPECT_EQ(relative_names(scans[0], tree / "w"),
            (std::vector<std::string>{"Target/x.kez", "a.kez", "a.kezi", "dir.kez/inner.kez", "keep.kez",
                                      "sub/c.kez", "sub/node_modules.kez", "sub.kez"}));
  EXPECT_EQ(scans[0].files[1].second, "fn f() {}\n");
  // The build refuses the file that is not UTF-8, so it is kept to be
  // named; the pipe is no file at all.
  ASSERT_EQ(scans[0].unreadable.size(), 1u);
  EXPECT_EQ(scans[0].unreadable[0].first, tree / "w/bad.kez");
  EXPECT_EQ(scans[0].unreadable[0].second, "stream did not contain valid UTF-8");
}

// What the walk leaves out by its name is what the build of the folder's
// program passes by, and the rest it collects; ignore files play no part
// in the judgement, since the build reads none.
TEST(WorkspaceScan, TheBuildPassesByWhatTheWalkLeavesOutByName) {
  TempTree tree;
  const std::vector<std::string> names = {"main.kez", "sub/a.kez", "sub/a.kezi", ".scratch.kez", "sub/.draft.kezi",
                                          ".history/main_1.kez", ".x/y.kez", "a/.x/b/c.kez", "dist/bad.kez",
                                          "a/target/t.kez", "node_modules/m/index.kez", "Dist/ok.kez",
                                          "sub/dist.kez", "ignored.kez"};
  for (const std::string& name : names) tree.write("w/" + name, "fn f() {}\n");
  tree.write("w/.gitignore", "ignored.kez\n");
  auto scans = scan_workspace_roots({tree / "w"}, kGoOn);
  ASSERT_EQ(scans.size(), 1u);
  const std::vector<std::string> collected = relative_names(scans[0], tree / "w");
  for (const std::string& name : names) {
    const bool walked = std::ranges::find(collected, name) != collected.end();
    const bool ignored = name == "ignored.kez";
    EXPECT_EQ(program_passes_by(tree / "w", tree / "w" / name), !walked && !ignored) << name;
  }
  // Judged below the root only: a root inside a hidden directory holds a
  // program, and the root itself or a file outside it is passed by by none.
  EXPECT_FALSE(program_passes_by(tree / "w/a/.x", tree / "w/a/.x/b/c.kez"));
  EXPECT_TRUE(program_passes_by(tree / "w/a", tree / "w/a/.x/b/c.kez"));
  EXPECT_FALSE(program_passes_by(tree / "w/.scratch.kez", tree / "w/.scratch.kez"));
  EXPECT_FALSE(program_passes_by(tree / "w/sub", tree / "w/dist/bad.kez"));
  EXPECT_FALSE(program_passes_by(tree / "w", tree / "w/dist/notes.txt"));
}

// A tree some hundreds of directories deep, with a link at the bottom back
// to the top and one to a directory beside the chain: every file once, in
// walk order, with links spelled as found. Resolving each level from the
// root of the file system again took seconds at this depth.
TEST(WorkspaceScan, DeepTreesAreWalkedOnce) {
  TempTree tree;
  constexpr int kDepth = 400;
  fs::path dir = tree / "w";
  std::string relative;
  std::vector<std::string> expected;
  tree.write("w/side/s.kez", "fn s() {}\n");
  for (int level = 0; level < kDepth; ++level) {
    relative += "d/";
    dir /= "d";
    if (level % 100 == 0) {
      tree.write("w/" + relative + "f.kez", "fn f() {}\n");
      expected.push_back(relative + "f.kez");
    }
  }
  fs::create_directories(dir);
  fs::create_directory_symlink(tree / "w", dir / "top");
  fs::create_directory_symlink(tree / "w/side", dir / "z");
  // A directory sorts before a file beside it: the deepest files come
  // first, and the side directory, walked through the link, is not walked
  // again under its own name.
  std::reverse(expected.begin(), expected.end());
  expected.insert(expected.begin(), relative + "z/s.kez");
  tree.write("w/.kezignore", "ignored.kez\n");
  tree.write("w/" + relative + "ignored.kez", "fn i() {}\n");

  auto scans = scan_workspace_roots({tree / "w"}, kGoOn);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(relative_names(scans[0], tree / "w"), expected);
}

TEST(WorkspaceScan, FoldersInOrderWithTheirPathsAsGiven) {
  TempTree tree;
  tree.write("one/main.kez", "fn main() {}\n");
  tree.write("one/x.kez", "");
  tree.write("two/notes.txt", "");
  tree.write("single/main.kez", "fn main() {}\n");
  tree.write("single/other.kez", "");
  tree.write("file.txt", "");

  std::vector<fs::path> folders = {tree / "two/../one", tree / "missing", tree / "single/main.kez", tree / "two",
                                   tree / "file.txt"};
  auto scans = scan_workspace_roots(folders, kGoOn);
  ASSERT_EQ(scans.size(), 5u);
  for (std::uint32_t i = 0; i < scans.size(); ++i) {
    EXPECT_EQ(scans[i].index, i);
    EXPECT_EQ(scans[i].root.native(), folders[i].native());
  }
  // Files are spelled from the canonical folder.
  EXPECT_EQ(relative_names(scans[0], tree / "one"), (std::vector<std::string>{"main.kez", "x.kez"}));
  EXPECT_TRUE(scans[1].files.empty());
  // A folder that is a single source file scans just that file.
  EXPECT_EQ(relative_names(scans[2], tree / "single"), (std::vector<std::string>{"main.kez"}));
  EXPECT_TRUE(scans[3].files.empty());
  EXPECT_TRUE(scans[4].files.empty());
}

TEST(WorkspaceScan, CancelledScanStops) {
  TempTree tree;
  tree.write("w/a.kez", "");
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(scan_workspace_roots({tree / "w"}, cancel).empty());
  std::set<fs::path> visited;
  std::size_t seen = 0;
  scan_project_dir(tree / "w", visited, nullptr, cancel, "kez", [&](fs::path, std::string) { ++seen; });
  EXPECT_EQ(seen, 0u);
}

TEST(WorkspaceScan, EntryFileIsTheNearestMainElseTheFirstFile) {
  auto scan_of = [](std::vector<std::string> names) {
    WorkspaceScan scan;
    for (std::string& name : names) scan.files.emplace_back("/w/" + name, "");
    return scan;
  };
  EXPECT_EQ(entry_file_index(scan_of({"other.kez", "sub/main.kez"})), 1u);
  // A subdirectory's own program is not the folder's.
  EXPECT_EQ(entry_file_index(scan_of({"other.kez", "sub/main.kez", "main.kez"})), 2u);
  EXPECT_EQ(entry_file_index(scan_of({"a/b/main.kez", "c/main.kez", "d/main.kez"})), 1u);
  EXPECT_EQ(entry_file_index(scan_of({"b.kez", "a.kez"})), 0u);
  EXPECT_EQ(entry_file_index(scan_of({"main.kez.kez", "xmain.kez"})), 0u);
  EXPECT_EQ(entry_file_index(scan_of({})), std::nullopt);
  // A declaration file is an entry only where there is no source.
  EXPECT_EQ(entry_file_index(scan_of({"a.kezi", "b.kez"})), 1u);
  EXPECT_EQ(entry_file_index(scan_of({"a.kezi", "b.kezi"})), 0u);
}

std::vector<std::pair<std::string, std::string>> files_of(const std::vector<LibraryFile>& files,
                                                          const fs::path& base) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LibraryFile& file : files) {
    out.emplace_back(file.path.lexically_relative(base).string(), file.vfs_path.lexically_relative(base).string());
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(LibraryScan, MountsEnterUnderTheirNames) {
  TempTree tree;
  tree.write("libs/network/socket.kezi", "fn send()\n");
  tree.write("libs/network/deep/tcp.kezi", "");
  tree.write("libs/network/skip.kez", "");
  tree.write("x/json_decl.kezi", "fn parse()\n");
  tree.write("x/decl", "");
  tree.write("x/decl.txt", "");
  LibraryScanRequest request;
  request.mounts = {{"net", tree / "libs/network"},
                    {"json", tree / "x/json_decl.kezi"},
                    {"bare", tree / "x/decl"},
                    {"text", tree / "x/decl.txt"},
                    {"gone", tree / "nowhere"}};
  auto config = request.scan(kGoOn);
  ASSERT_TRUE(config.has_value()) << config.error();
  // Sorted by where they enter; any extension of a mounted file is kept.
  EXPECT_EQ(files_of(config->files, tree.path()), (Pairs{
                                                      {"libs/network/deep/tcp.kezi", "libs/net/deep/tcp.kezi"},
                                                      {"libs/network/socket.kezi", "libs/net/socket.kezi"},
                                                      {"x/decl", "x/bare.kezi"},
                                                      {"x/json_decl.kezi", "x/json.kezi"},
                                                      {"x/decl.txt", "x/text.txt"},
                                                  }));
  EXPECT_EQ(config->files[3].text, "fn parse()\n");
  EXPECT_EQ(config->library_roots, (std::vector<fs::path>{tree / "libs", tree / "x"}));
  EXPECT_EQ(config->mounts, request.mounts);
  EXPECT_TRUE(config->library_dirs.empty());
  EXPECT_FALSE(config->std_library.has_value());
}

TEST(LibraryScan, FoldersAddTheirOwnLibrariesMountsAndConfiguration) {
  TempTree tree;
  tree.write("shared/a.kezi", "top");
  tree.write("shared/.kezignore", "hidden.kezi\n");
  tree.write("shared/hidden.kezi", "");
  tree.write("own/b.kezi", "own");
  tree.write("one.kezi", "single");
  tree.write("m/c.kezi", "");
  tree.write("notdecl.kez", "");

  LibraryScanRequest request;
  request.library = {tree / "shared", tree / "one.kezi", tree / "notdecl.kez", tree / "missing"};
  ProjectLibraryScanRequest first;
  first.project_index = 1;
  first.library = {tree / "shared/", tree / "own"};
  first.mounts = {{"pm", tree / "m"}};
  first.cfg.flags = {"old"};
  ProjectLibraryScanRequest second;
  second.project_index = 1;  // a later entry for the same folder replaces the earlier
  second.cfg.flags = {"new"};
  ProjectLibraryScanRequest third;
  third.project_index = 0;
  third.library = {tree / "shared"};
  request.projects = {first, second, third};

  auto config = request.scan(kGoOn);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->library_dirs, (std::vector<fs::path>{tree / "missing", tree / "notdecl.kez", tree / "one.kezi",
                                                         tree / "own", tree / "shared"}));
  EXPECT_EQ(config->library_roots, (std::vector<fs::path>{tree.path(), tree / "shared"}));
  // The directory listed three times gives its files once.
  EXPECT_EQ(files_of(config->files, tree.path()), (Pairs{{"one.kezi", "one.kezi"},
                                                         {"own/b.kezi", "own/b.kezi"},
                                                         {"m/c.kezi", "pm/c.kezi"},
                                                         {"shared/a.kezi", "shared/a.kezi"}}));
  EXPECT_EQ(config->mounts, (MountMap{{"1:pm", tree / "m"}}));
  EXPECT_EQ(config->project_library_roots,
            (std::map<std::uint32_t, std::vector<fs::path>>{{0, {tree / "shared"}}, {1, {}}}));
  EXPECT_EQ(config->project_cfg.at(1).flags, std::set<std::string>{"new"});
  EXPECT_TRUE(config->project_cfg.at(0).flags.empty());
}

TEST(LibraryScan, StandardLibraryDirectory) {
  LibraryScanRequest request;
  request.std_path = test_support::source_dir() / "common/resources/std";
  auto config = request.scan(kGoOn);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->std_path, request.std_path);
  ASSERT_TRUE(config->std_library.has_value());
  EXPECT_EQ(config->std_library->declarations.size(), 8u);

  TempTree tree;
  tree.write("nostd/fmt.kezi", "");
  request.std_path = tree / "nostd";
  auto missing = request.scan(kGoOn);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "kez.std.path " + (tree / "nostd").string() + ": reading " +
                                 (tree / "nostd/std.toml").string() + ": No such file or directory");
}

TEST(LibraryScan, CancelledScanSaysSo) {
  TempTree tree;
  tree.write("lib/a.kezi", "");
  std::atomic<bool> cancel{true};
  LibraryScanRequest request;
  EXPECT_EQ(request.scan(cancel).error(), kLibraryScanCancelled);
  request.library = {tree / "lib"};
  EXPECT_EQ(request.scan(cancel).error(), kLibraryScanCancelled);
  request.library.clear();
  request.mounts = {{"m", tree / "lib"}};
  EXPECT_EQ(request.scan(cancel).error(), kLibraryScanCancelled);
}

TEST(LibraryScan, OneChangedFileMapsLikeTheScan) {
  TempTree tree;
  tree.write("libs/network/sub/socket.kezi", "");
  tree.write("x/json_decl.kezi", "");
  tree.write("other/y.kezi", "");
  MountMap mounts = {{"0:net", tree / "libs/network"}, {"json", tree / "x/json_decl.kezi"}};
  EXPECT_EQ(map_mount_path(mounts, tree / "libs/network/sub/socket.kezi"), tree / "libs/net/sub/socket.kezi");
  EXPECT_EQ(map_mount_path(mounts, tree / "x/json_decl.kezi"), tree / "x/json.kezi");
  EXPECT_EQ(map_mount_path(mounts, tree / "other/y.kezi"), tree / "other/y.kezi");
  EXPECT_EQ(map_mount_path(mounts, tree / "libs/networking.kezi"), tree / "libs/networking.kezi");
}

}  // namespace
}  // namespace kez::lsp

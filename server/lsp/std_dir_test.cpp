/*
 * Runs the library copy against real temporary directories. The tests cover a fresh copy, a second
 * run, a changed file, links and directories that must be refused, and the fallback to the user's
 * own directory. Most call materialize_embedded_std or materialize_std_copy with a tree of their
 * own; the last one uses the process-wide copy.
 */
#include "server/lsp/std_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/resources/library.hpp"
#include "server/lsp/disk_test_support.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// A file that can't be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// lstat describes a link itself, not its target. When the path is missing the struct stays zeroed,
// so mode checks on it fail.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

TEST(StdDir, WritesTheEmbeddedFilesOnceAndRestoresChangedOnes) {
  TempTree tree;
  auto dir = materialize_embedded_std(tree.path());
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tree / "kez-std/v1");
  EXPECT_EQ(read(*dir / "std.toml"), **resources::embedded_text("std.toml"));
  const auto& library = *resources::embedded_std();
  std::vector<std::string> names;
  for (const auto* sources : {&library.declarations, &library.runtime_sources}) {
    for (const resources::StdSource& source : *sources) {
      names.push_back(source.path);
      EXPECT_EQ(read(*dir / source.path), *source.text) << source.path;
    }
  }
  // Declarations come first, then the runtime source. A file added to the embedded library has to
  // be added here too.
  EXPECT_EQ(names, (std::vector<std::string>{"annotations.kezi", "fmt.kezi", "hashmap.kezi", "iter.kezi",
                                             "option.kezi", "result.kezi", "string.kezi", "vec.kezi",
                                             "kez_std.lua"}));
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(stat_of(tree / "kez-std").st_mode & 0777, 0700u);
  EXPECT_EQ(stat_of(*dir).st_mode & 0777, 0700u);

  // A second run finds everything intact and writes nothing.
  struct stat before = stat_of(*dir / "fmt.kezi");
  ASSERT_TRUE(materialize_embedded_std(tree.path()).has_value());
  struct stat after = stat_of(*dir / "fmt.kezi");
  // A rewrite would rename a new temporary file into place and so change the inode; the same inode
  // means the file was left alone.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  tree.write("kez-std/v1/fmt.kezi", "changed");
  ASSERT_TRUE(materialize_embedded_std(tree.path()).has_value());
  std::string fmt;
  for (const auto& source : library.declarations) {
    if (source.path == "fmt.kezi") fmt = *source.text;
  }
  // Without this, a library lacking "fmt.kezi" would leave an empty expectation for the next line.
  EXPECT_FALSE(fmt.empty());
  EXPECT_EQ(read(*dir / "fmt.kezi"), fmt);
}

TEST(StdDir, APlantedLinkIsReplacedNotFollowed) {
  TempTree tree;
  fs::path victim = tree.write("victim.txt", "precious");
  // Made the way the code makes them, so both directories pass its checks and the run gets as far
  // as the link.
  ASSERT_TRUE(ensure_private_dir(tree / "kez-std").has_value());
  ASSERT_TRUE(ensure_private_dir(tree / "kez-std/v1").has_value());
  fs::create_symlink(victim, tree / "kez-std/v1/fmt.kezi");
  auto dir = materialize_embedded_std(tree.path());
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // Writing through the link would have changed this file; the rename put a regular file in the
  // link's place instead.
  EXPECT_EQ(read(victim), "precious");
  EXPECT_TRUE(S_ISREG(stat_of(*dir / "fmt.kezi").st_mode));
}

// What may stand where the shared copy goes, and why it is refused.
struct Planted {
  const char* what;
  // A plain function pointer, so the lambdas below can't capture anything and get the tree as
  // their argument.
  void (*plant)(const TempTree&);
  // The end of the error message, after the path and ": ".
  std::string reason;
};
const Planted kForeignWritable{
    "foreign-writable",
    [](const TempTree& t) { fs::create_directory(t / "kez-std"); ::chmod((t / "kez-std").c_str(), 0777); },
    "writable by group or others"};
const Planted kPlainFile{"file", [](const TempTree& t) { t.write("kez-std", ""); }, "not a directory"};

TEST(StdDir, DirectoriesOthersCouldChangeAreRefused) {
  const Planted cases[] = {
      kForeignWritable,
      {"group-writable version", [](const TempTree& t) {
         // The base is fine here and only "v1" is too open, which shows that both levels are
         // checked.
         fs::create_directory(t / "kez-std");
         ::chmod((t / "kez-std").c_str(), 0700);
         fs::create_directory(t / "kez-std/v1");
         ::chmod((t / "kez-std/v1").c_str(), 0770);
       },
       "writable by group or others"},
      {"link", [](const TempTree& t) { fs::create_directory(t / "elsewhere"); fs::create_directory_symlink(t / "elsewhere", t / "kez-std"); },
       "is a symbolic link"},
      kPlainFile,
  };
  for (const Planted& c : cases) {
    TempTree tree;
    c.plant(tree);
    auto dir = materialize_embedded_std(tree.path());
    ASSERT_FALSE(dir.has_value()) << c.what;
    EXPECT_NE(dir.error().find(": " + c.reason), std::string::npos) << c.what << ": " << dir.error();
    // A prefix test that fits both levels, since the refused path may be "kez-std" or
    // "kez-std/v1".
    EXPECT_EQ(dir.error().rfind("creating " + tree.path().string() + "/kez-std", 0), 0u) << dir.error();
    // The link must be refused before "v1" is made through it.
    EXPECT_FALSE(fs::exists(tree / "elsewhere/v1")) << c.what;
  }
}

// A shared directory that is not the user's to write leaves a copy of the
// user's own; only when that cannot be written either is there no copy.
TEST(StdDir, AnUnusableSharedCopyFallsBackToTheUsersOwn) {
  // The same name the code builds, from the effective user id.
  const std::string own = "kez-std-" + std::to_string(::geteuid());
  for (const Planted& c : {kForeignWritable, kPlainFile}) {
    TempTree tree;
    c.plant(tree);
    StdCopy copy = materialize_std_copy(tree.path());
    ASSERT_TRUE(copy.dir.has_value()) << c.what << ": " << copy.dir.error();
    EXPECT_EQ(*copy.dir, tree / own / "v1") << c.what;
    EXPECT_EQ(read(*copy.dir / "std.toml"), **resources::embedded_text("std.toml")) << c.what;
    EXPECT_EQ(stat_of(tree / own).st_mode & 0777, 0700u) << c.what;
    ASSERT_TRUE(copy.shared_error.has_value()) << c.what;
    // The reason the shared copy was refused must survive although the call as a whole succeeded.
    EXPECT_NE(copy.shared_error->find(": " + c.reason), std::string::npos) << *copy.shared_error;
  }

  TempTree intact;
  StdCopy shared = materialize_std_copy(intact.path());
  ASSERT_TRUE(shared.dir.has_value()) << shared.dir.error();
  EXPECT_EQ(*shared.dir, intact / "kez-std/v1");
  EXPECT_FALSE(shared.shared_error.has_value());
  // With a usable shared copy, the user's own directory isn't even created.
  EXPECT_FALSE(fs::exists(intact / own));

  TempTree neither;
  // Plain files block both places, so the two reasons come back joined, the shared one first.
  neither.write("kez-std", "");
  neither.write(own, "");
  StdCopy none = materialize_std_copy(neither.path());
  ASSERT_FALSE(none.dir.has_value());
  EXPECT_EQ(none.dir.error(), "creating " + (neither / "kez-std").string() + ": not a directory; creating " +
                                  (neither / own).string() + ": not a directory");
}

TEST(StdDir, WriteFailuresNameThePath) {
  TempTree tree;
  // The parent directory is missing and write_if_changed doesn't make it, so creating the
  // temporary file fails.
  auto written = write_if_changed(tree / "missing/file", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "writing " + (tree / "missing/file").string() + ": No such file or directory");
  fs::create_directory(tree / "dir");
  // A directory at the path isn't read as content, and a file can't be renamed over it.
  EXPECT_FALSE(write_if_changed(tree / "dir", "x").has_value());
  EXPECT_TRUE(write_if_changed(tree / "new", "x").has_value());
  EXPECT_EQ(read(tree / "new"), "x");
  // fchmod isn't subject to the umask, so the mode is exact.
  EXPECT_EQ(stat_of(tree / "new").st_mode & 0777, 0644u);
}

// Uses the system's temporary directory, not a tree of its own. Comparing addresses shows that
// both calls return the same object; the name is "v1" whichever of the two places was used.
TEST(StdDir, TheProcessKeepsOneAnswer) {
  const auto& first = materialized_embedded_std();
  EXPECT_EQ(&first, &materialized_embedded_std());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->filename(), "v1");
}

}  // namespace
}  // namespace kez::lsp

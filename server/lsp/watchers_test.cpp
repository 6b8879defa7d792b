/*
 * Runs library_watch_globs on real files, directories and symbolic links in a temporary tree,
 * since it resolves paths on disk, and compares whole lists, so order and duplicates count.
 */
#include "server/lsp/watchers.hpp"

#include <gtest/gtest.h>

#include "server/lsp/disk_test_support.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(LibraryWatchGlobs, EachWatchedPlaceOnceByItsCanonicalPath) {
  TempTree tree;
  tree.write("lib/a.kezi", "");
  tree.write("single.kezi", "");
  tree.write("mounted/b.kezi", "");
  tree.write("json_decl.kezi", "");
  tree.mkdir("std");
  fs::create_directory_symlink(tree / "lib", tree / "lib-link");
  fs::create_directory_symlink(tree / "std", tree / "std-link");
  // Must already be canonical: a symbolic link in this prefix would be resolved in the results but
  // not in the expected patterns.
  const std::string root = tree.path().string();

  // Five library paths give two patterns: lib, lib-link and lib/ resolve to one directory, and
  // gone, never created, is skipped.
  auto globs = library_watch_globs({tree / "lib", tree / "single.kezi", tree / "lib-link", tree / "lib/", tree / "gone"},
                                   {{"json", tree / "json_decl.kezi"}, {"net", tree / "mounted"}, {"x", tree / "gone"}},
                                   tree / "std-link");
  EXPECT_EQ(globs, (std::vector<std::string>{
                       root + "/lib/**/*.kezi",
                       root + "/single.kezi",
                       root + "/json_decl.kezi",
                       root + "/mounted/**/*.kezi",
                       root + "/std/**/*.{kezi,toml}",
                   }));
  EXPECT_TRUE(library_watch_globs({}, {}, std::nullopt).empty());
  // An unresolvable standard-library path is dropped as well.
  EXPECT_TRUE(library_watch_globs({tree / "gone"}, {}, tree / "gone").empty());
}

}  // namespace
}  // namespace kez::lsp

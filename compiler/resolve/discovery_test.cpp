// The collection half of discovery over fixture trees and throw-away
// directories built at run time (links, unreadable entries, skipped names).
#include "compiler/resolve/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/project/project.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace kez::resolve {
namespace {
namespace fs = std::filesystem;

// Checks how file paths turn into module paths and how collected files settle into one tree, from
// single inserts up to projects with libraries, mounts and links. Most collection tests build or
// pick a directory, run collect_module_tree over the real file system, and flatten the result with
// modules_of into "path=display" strings. One vector comparison then covers which modules exist,
// which nodes hold no file, which file won and the order of names. relative_modules does the same
// with the base directory cut off, so that expectations do not depend on where the temporary
// directory lies. Failure cases compare whole messages and diagnostic codes.
const fs::path kFixtures = test_support::source_dir() / "tests/fixtures/discovery";
const DiskReader kDisk;

using test_support::TempDir;

// Every module path with a file, in tree order, as "a::b=display".
std::vector<std::string> modules_of(const ModuleTree& tree) {
  std::vector<std::string> out;
  struct Frame {
    std::uint32_t node;
    std::string path;
  };
  std::vector<Frame> stack{{ModuleTree::kRoot, ""}};
  // Depth-first pre-order by name, as materialization will read them.
  while (!stack.empty()) {
    // Copied out before the pop, because the pushes below may reallocate the stack and would leave
    // a reference dangling.
    Frame frame = stack.back();
    stack.pop_back();
    const DiscoveredModule& node = tree.node(frame.node);
    if (node.file) {
      out.push_back(frame.path + "=" + node.file->display);
    } else if (frame.node != ModuleTree::kRoot) {
      // Inner nodes without a file are listed too, as in "c=(none)" above "c::d=c/d.kez", so a
      // test also notices stray empty nodes. The root is exempt because its file slot stays empty.
      out.push_back(frame.path + "=(none)");
    }
    // Pushed in reverse because the stack hands back the last one first: with children a and b, b
    // goes in first, and a and everything below it come out before b.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      // Children of the root take their bare name; without the test on the empty path they would
      // start with "::".
      stack.push_back({it->second, frame.path.empty() ? it->first : frame.path + "::" + it->first});
    }
  }
  return out;
}

// Runs `work` where file permissions bind: directly for an ordinary user,
// in a child process that drops to an unprivileged id for the superuser.
template <class Work>
std::string run_unprivileged(Work work) {
  if (geteuid() != 0) return work();
  // The child has its own copy of memory, so its result string can reach the parent only through
  // this pipe.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The group is dropped first: once the user id is unprivileged, the process may no longer
    // change its group. If either call fails, work() is not run at all, as it would pass the
    // permission checks as superuser.
    std::string result = (setgid(65534) == 0 && setuid(65534) == 0) ? work() : "setuid failed";
    ssize_t written = write(pipe_fds[1], result.data(), result.size());
    // _exit ends the child without exit handlers or static destructors, which would otherwise run
    // a second time beside the parent's.
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  // The parent must close its own copy of the write end. While that stays open, read() never
  // reports end of file and the loop below would wait forever.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // Reaps the child. Waiting before the pipe is drained could deadlock on a result larger than the
  // pipe's buffer.
  waitpid(child, &status, 0);
  return out;
}

std::string relative_to(const fs::path& base, const std::string& display) {
  // The trailing slash makes the match end at a component: with base /t/p, the file /t/p/a.kez
  // becomes a.kez, while /t/pq/a.kez is returned whole.
  std::string prefix = base.string() + "/";
  return display.rfind(prefix, 0) == 0 ? display.substr(prefix.size()) : display;
}

std::vector<std::string> relative_modules(const ModuleTree& tree, const fs::path& base) {
  std::vector<std::string> out;
  for (const std::string& entry : modules_of(tree)) {
    // The first "=" is the separator added by modules_of, since module segments hold no such
    // character; a later one belongs to the file name. The text "(none)" does not begin with the
    // base and passes through unchanged.
    std::size_t eq = entry.find('=');
    out.push_back(entry.substr(0, eq + 1) + relative_to(base, entry.substr(eq + 1)));
  }
  return out;
}

TEST(ModulePathFromRelativeFile, MapsFileNamesToSegments) {
  struct Case {
    const char* path;
    // nullopt and an empty list mean different things: nullopt is a path that names no module,
    // such as a.lua, while the empty list is the root module path, which a top-level mod file maps
    // to.
    std::optional<std::vector<std::string>> segments;
  };
  const Case cases[] = {
      {"a/b/c.kez", std::vector<std::string>{"a", "b", "c"}},
      {"a/b/mod.kez", std::vector<std::string>{"a", "b"}},
      {"mod.kez", std::vector<std::string>{}},
      {"mod.kezi", std::vector<std::string>{}},
      {"util.kezi", std::vector<std::string>{"util"}},
      {"a//b.kez", std::vector<std::string>{"a", "b"}},
      {"a/./b.kez", std::vector<std::string>{"a", "b"}},
      {"fn.kez", std::vector<std::string>{"fn"}},
      {"a.lua", std::nullopt},
      {"A.KEZ", std::nullopt},
      {".kez", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = project::module_path_from_relative_file(c.path);
    // The streamed text is evaluated only when the assertion fails, which is why error() may be
    // named here although a successful result holds none. The same holds for the other assertions
    // that print an error.
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().message;
    EXPECT_EQ(*result, c.segments) << c.path;
  }
}

TEST(ModulePathFromRelativeFile, ReportsTheFirstBadComponent) {
  struct Case {
    std::string path;
    std::string message;
  };
  // Components are judged from the left: 1a/../b.kez is refused for `1a`, though a/../b.kez is
  // refused for its dots. A leading "./" is an error, whereas the inner one in a/./b.kez is
  // dropped in the test above. Bytes that are not UTF-8 appear in messages as the replacement
  // character, EF BF BD.
  const Case cases[] = {
      {"/x/a.kez", "module source path must be relative: /x/a.kez"},
      {"./a.kez", "module source path is not normalized: ./a.kez"},
      {"a/../b.kez", "module source path is not normalized: a/../b.kez"},
      {"1a/b.kez", "invalid module path segment `1a` in 1a/b.kez"},
      {"1a/../b.kez", "invalid module path segment `1a` in 1a/../b.kez"},
      {"a-b.kez", "invalid module filename `a-b` in a-b.kez"},
      {"a.b.kez", "invalid module filename `a.b` in a.b.kez"},
      {".x.kez", "invalid module filename `.x` in .x.kez"},
      {"my-lib/x.kez", "invalid module path segment `my-lib` in my-lib/x.kez"},
      {"a/\xff.kez", "module source filename is not valid UTF-8: a/\xEF\xBF\xBD.kez"},
      {"\xff/b.kez", "module path segment is not valid UTF-8: \xEF\xBF\xBD/b.kez"},
  };
  for (const Case& c : cases) {
    auto result = project::module_path_from_relative_file(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(InsertDiscoveredFile, LowerRootWinsAndSameRootConflicts) {
  ModuleTree tree;
  // Path and display share one text and nothing is read from disk, so any name will do. Every root
  // but 0 is marked as holding declarations.
  auto file = [](const char* display, std::uint32_t root) {
    return DiscoveredFile{display, display, root, root != 0};
  };
  // Roots arrive as 2, 1, 3 so that both directions are covered: a lower number replaces the file
  // already held, and a higher one is dropped while the insert still succeeds.
  ASSERT_TRUE(insert_discovered_file(tree, {"a"}, file("lib/a.kezi", 2)));
  ASSERT_TRUE(insert_discovered_file(tree, {"a"}, file("a.kezi", 1)));   // replaces
  ASSERT_TRUE(insert_discovered_file(tree, {"a"}, file("mnt/a.kezi", 3)));  // dropped
  EXPECT_EQ(tree.node(*tree.find({"a"})).file->display, "a.kezi");

  // Root 1 already holds the module, so a second file from root 1 is an error rather than a
  // replacement. The message names the held file first and the newcomer second.
  auto clash = insert_discovered_file(tree, {"a"}, file("other/a.kezi", 1));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message, "multiple files map to one module: a.kezi, other/a.kezi");
  EXPECT_EQ(clash.error().structured.code, core::DiagnosticCode::NameAmbiguousImport);
  EXPECT_FALSE(clash.error().structured.file.has_value());
  // A refused insert leaves the earlier file in place.
  EXPECT_EQ(tree.node(*tree.find({"a"})).file->display, "a.kezi");

  // Intermediate nodes exist without files of their own.
  ASSERT_TRUE(insert_discovered_file(tree, {"x", "y"}, file("x/y.kez", 0)));
  EXPECT_FALSE(tree.node(*tree.find({"x"})).file.has_value());
}

TEST(CollectModuleTree, ProjectTreeSkipsBuildDirectoriesAndTheEntry) {
  const fs::path tree_dir = kFixtures / "tree";
  auto tree = collect_module_tree(kDisk, tree_dir / "main.kez", {}, {});
  ASSERT_TRUE(tree) << tree.error().message;
  // main.kez is the entry and never a module; main.kezi beside it is. The
  // project's a.kez wins over a.kezi beside it without a message.
  EXPECT_EQ(relative_modules(*tree, tree_dir),
            (std::vector<std::string>{"a=a.kez", "a::x=a/x.kez", "b=b.kez", "c=(none)",
                                      "c::d=c/d.kez", "e=e.kezi", "main=main.kezi"}));
  // e has only a declaration in the result: an e.kez from root 0 would have beaten it.
  EXPECT_FALSE(tree->node(*tree->find({"e"})).file->root == kProjectSourceRoot);
  EXPECT_TRUE(tree->node(*tree->find({"e"})).file->declaration);
  EXPECT_FALSE(tree->node(*tree->find({"a"})).file->declaration);
}

TEST(CollectModuleTree, BareEntryNameWalksTheCurrentDirectory) {
  // The entry given without a directory: the project directory is ".", so
  // the clash names ./a/mod.kez (the directory sorts before a.kez) first.
  fs::path saved = fs::current_path();
  fs::current_path(kFixtures / "conflict");
  auto tree = collect_module_tree(kDisk, "main.kez", {}, {});
  // The working directory belongs to the whole process. It is restored before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in the fixture directory.
  fs::current_path(saved);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().structured.code, core::DiagnosticCode::NameAmbiguousImport);
  EXPECT_EQ(tree.error().message, "multiple files map to one module: ./a/mod.kez, ./a.kez");
}

TEST(CollectModuleTree, LibrariesAndMounts) {
  const fs::path lib = kFixtures / "lib";
  const fs::path ui = kFixtures / "mount/ui";
  TempDir temp;
  // The entry has to exist on disk even though it never becomes a module, since collection
  // canonicalizes it and fails if it is missing.
  temp.write("main.kez");
  // A project file and a library file for the same module: the project wins.
  temp.write("json.kez", "pub fn local() {}\n");
  auto tree = collect_module_tree(kDisk, temp.path() / "main.kez", {lib}, {{"ui", ui}});
  ASSERT_TRUE(tree) << tree.error().message;
  std::vector<std::string> got = modules_of(*tree);
  std::vector<std::string> want = {
      "json=" + (temp.path() / "json.kez").string(),
      "ui=" + (ui / "mod.kezi").string(),
      "ui::button=" + (ui / "button.kezi").string(),
      "util=" + (lib / "util/mod.kezi").string(),
      "util::strings=" + (lib / "util/strings.kezi").string(),
  };
  EXPECT_EQ(got, want);
  // Mounts are numbered after all libraries: the one library takes root 2, so the mount takes 2 +
  // 1 = 3.
  EXPECT_EQ(tree->node(*tree->find({"ui", "button"})).file->root, kFirstLibraryRoot + 1);
}

TEST(CollectModuleTree, EarlierLibraryBeatsLaterLibraryAndMounts) {
  TempDir temp;
  temp.write("app/main.kez");
  fs::path first = temp.write("first/json.kezi");
  fs::path second = temp.write("second/json.kezi");
  fs::path mounted = temp.write("mounted.kezi");
  // The three candidates for `json` get roots 2, 3 and 4 in this order, so the first library wins
  // and the others are dropped without an error.
  auto tree = collect_module_tree(kDisk, temp.path() / "app/main.kez", {first, second},
                                  {{"json", mounted}});
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(modules_of(*tree), (std::vector<std::string>{"json=" + first.string()}));
}

TEST(CollectModuleTree, SingleFileLibraryAndMountNaming) {
  TempDir temp;
  temp.write("app/main.kez");
  fs::path json = temp.write("vendor/json.kezi");
  fs::path extra = temp.write("vendor/extra.kezi");
  // Unmounted: named after the file. Mounted: the file is the mount itself.
  auto tree = collect_module_tree(kDisk, temp.path() / "app/main.kez", {json}, {{"more", extra}});
  ASSERT_TRUE(tree) << tree.error().message;
  // The mount name replaces the file's own name: vendor/extra.kezi is `more`, neither `extra` nor
  // `more::extra`.
  EXPECT_EQ(modules_of(*tree),
            (std::vector<std::string>{"json=" + json.string(), "more=" + extra.string()}));
}

TEST(CollectModuleTree, DeclarationLibraryInsideTheProjectIsCollectedTwice) {
  TempDir temp;
  temp.write("main.kez");
  fs::path lib = temp.path() / "vendor";
  temp.write("vendor/net.kezi");
  auto tree = collect_module_tree(kDisk, temp.path() / "main.kez", {lib}, {});
  ASSERT_TRUE(tree) << tree.error().message;
  // The one file is reached through two roots. The project walk names it from the project
  // directory, giving vendor::net, and the library walk from vendor, giving net. The module paths
  // differ, so the two do not compete, and having been walked for the project does not hide a
  // directory from a library.
  EXPECT_EQ(relative_modules(*tree, temp.path()),
            (std::vector<std::string>{"net=vendor/net.kezi", "vendor=(none)",
                                      "vendor::net=vendor/net.kezi"}));
}

TEST(CollectModuleTree, HostAndNamingFailures) {
  TempDir temp;
  temp.write("main.kez");
  // For the project this file is simply the module `lib`. It fails only as a library of its own,
  // where its module path would be empty, and it serves both the directory case and the
  // single-file case below.
  temp.write("lib/mod.kezi");
  temp.write("notes.txt");
  struct Case {
    const char* name;
    std::vector<fs::path> libraries;
    std::map<std::string, fs::path> mounts;
    core::DiagnosticCode code;
    std::string message;
  };
  const fs::path p = temp.path();
  const Case cases[] = {
      {"top-level mod in an unmounted library", {p / "lib"}, {},
       core::DiagnosticCode::NameAmbiguousImport,
       "root-level `mod.kezi` needs an explicit library mount or must be the project entry"},
      {"single-file library named mod", {p / "lib/mod.kezi"}, {},
       core::DiagnosticCode::NameAmbiguousImport,
       "root-level `mod.kezi` needs an explicit library mount or must be the project entry"},
      {"source file given as a library", {p / "main.kez"}, {},
       core::DiagnosticCode::HostProjectInvalid,
       "declaration library must be a `.kezi` file or directory: " + (p / "main.kez").string()},
      {"library that is a text file", {p / "notes.txt"}, {},
       core::DiagnosticCode::HostProjectInvalid,
       "declaration library must be a `.kezi` file or directory: " + (p / "notes.txt").string()},
      {"missing library", {p / "absent"}, {}, core::DiagnosticCode::HostProjectInvalid,
       "declaration library must be a `.kezi` file or directory: " + (p / "absent").string()},
      {"missing mount", {}, {{"m", p / "absent.kezi"}}, core::DiagnosticCode::HostProjectInvalid,
       "declaration library must be a `.kezi` file or directory: " +
           (p / "absent.kezi").string()},
      {"mount name that is no identifier", {}, {{"my-lib", p / "lib"}},
       core::DiagnosticCode::HostProjectInvalid, "invalid library mount module name `my-lib`"},
  };
  for (const Case& c : cases) {
    auto tree = collect_module_tree(kDisk, p / "main.kez", c.libraries, c.mounts);
    ASSERT_FALSE(tree) << c.name;
    EXPECT_EQ(tree.error().structured.code, c.code) << c.name;
    EXPECT_EQ(tree.error().message, c.message) << c.name;
    EXPECT_EQ(tree.error().line, 0u) << c.name;
  }

  // A missing entry is reported as a failed read, with the system's own reason, while the missing
  // libraries above count as an invalid project.
  auto missing_entry = collect_module_tree(kDisk, p / "nope.kez", {}, {});
  ASSERT_FALSE(missing_entry);
  EXPECT_EQ(missing_entry.error().structured.code, core::DiagnosticCode::HostSourceRead);
  EXPECT_EQ(missing_entry.error().message,
            "canonicalizing " + (p / "nope.kez").string() + ": No such file or directory");
}

TEST(CollectModuleTree, BadlyNamedFilesFailEvenWhenUnused) {
  struct Case {
    std::vector<std::string> files;
    std::string message;  // empty: collection succeeds
  };
  const Case cases[] = {
      {{"my-lib.kez"}, "invalid module filename `my-lib` in my-lib.kez"},
      {{"my-lib/x.kez"}, "invalid module path segment `my-lib` in my-lib/x.kez"},
      {{"my-lib/readme.md"}, ""},  // holds no collected file: harmless
      {{"x.y.kezi"}, "invalid module filename `x.y` in x.y.kezi"},
      {{"mod.kez"}, "root-level `mod.kez` needs an explicit library mount or must be the project entry"},
      {{"Fine_1.kez", "_/ok.kez"}, ""},
      // Names that are no UTF-8 are shown with replacement characters.
      {{"\xff/x.kez"}, "module path segment is not valid UTF-8: \xEF\xBF\xBD/x.kez"},
      {{"\xfe.kez"}, "module source filename is not valid UTF-8: \xEF\xBF\xBD.kez"},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so a bad name from one cannot fail the next.
    TempDir temp;
    temp.write("main.kez");
    for (const std::string& f : c.files) temp.write(f);
    auto tree = collect_module_tree(kDisk, temp.path() / "main.kez", {}, {});
    if (c.message.empty()) {
      EXPECT_TRUE(tree) << c.files[0] << ": " << tree.error().message;
      continue;
    }
    ASSERT_FALSE(tree) << c.files[0];
    EXPECT_EQ(tree.error().message, c.message);
    // A top-level mod file has a valid name but no module path to go by, so it carries the
    // ambiguity code; the other failures here are names that cannot form a segment.
    bool root_mod = c.message.starts_with("root-level");
    EXPECT_EQ(tree.error().structured.code, root_mod ? core::DiagnosticCode::NameAmbiguousImport
                                                      : core::DiagnosticCode::NameInvalidModulePath);
  }
}

TEST(CollectModuleTree, SkippedDirectoriesAtAnyDepth) {
  TempDir temp;
  temp.write("main.kez");
  // Contents that would fail the build if they were collected.
  for (const char* dir : {".git", "dist", "target", "node_modules", "a/.git", "a/b/node_modules", ".history",
                          ".x", "a/.history/b"}) {
    temp.write(std::string(dir) + "/bad-name.kez");
  }
  // A name beginning with "." is no module path segment: such a file is
  // passed by as its directory would be, never refused.
  temp.write(".scratch.kez");
  temp.write("a/.notes.kezi");
  temp.write("a/b/c.kez");
  temp.write("Target/t.kez");  // the skip list is exact, case included
  auto tree = collect_module_tree(kDisk, temp.path() / "main.kez", {}, {});
  ASSERT_TRUE(tree) << tree.error().message;
  // Nodes appear only on the way to a collected file: a and a::b exist because of c.kez, and the
  // skipped directories leave no empty nodes. "Target" comes before "a" because names sort by byte
  // and capitals precede small letters.
  EXPECT_EQ(relative_modules(*tree, temp.path()),
            (std::vector<std::string>{"Target=(none)", "Target::t=Target/t.kez", "a=(none)",
                                      "a::b=(none)", "a::b::c=a/b/c.kez"}));
}

TEST(CollectModuleTree, LinksInsideWalkedDirectoriesAreNeverFollowed) {
  TempDir temp;
  temp.write("proj/main.kez");
  temp.write("proj/real/r.kez");
  temp.write("outside/o.kez");
  const fs::path proj = temp.path() / "proj";
  // A loop back to the project, a link to a directory outside, a link to a
  // file and a dangling link: none of them contributes or fails the walk.
  fs::create_directory_symlink(proj, proj / "loop");
  fs::create_directory_symlink(temp.path() / "outside", proj / "out");
  fs::create_symlink(proj / "real/r.kez", proj / "alias.kez");
  fs::create_symlink(proj / "missing.kez", proj / "dangling.kez");
  auto tree = collect_module_tree(kDisk, proj / "main.kez", {}, {});
  ASSERT_TRUE(tree) << tree.error().message;
  // Following the links would show up here as extra entries, such as `alias` for a file already
  // listed as real::r, or `out::o` from outside the project.
  EXPECT_EQ(relative_modules(*tree, proj),
            (std::vector<std::string>{"real=(none)", "real::r=real/r.kez"}));

  // A library or mount given as a link is followed.
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "linked-lib");
  temp.write("outside/d.kezi");
  auto mounted = collect_module_tree(kDisk, proj / "main.kez", {}, {{"ext", temp.path() / "linked-lib"}});
  ASSERT_TRUE(mounted) << mounted.error().message;
  // The mount name comes first and the file's own segment second, with nothing of the link's name
  // in between.
  EXPECT_TRUE(mounted->find({"ext", "d"}).has_value());
}

TEST(CollectModuleTree, EntryReachedThroughALinkIsStillLeftOut) {
  TempDir temp;
  temp.write("proj/main.kez");
  temp.write("proj/other.kez");
  fs::create_directory_symlink(temp.path() / "proj", temp.path() / "via");
  // The entry is named through the link while its canonical path lies under proj. If the two
  // spellings were not matched up, main=main.kez would join the list below.
  auto tree = collect_module_tree(kDisk, temp.path() / "via/main.kez", {}, {});
  ASSERT_TRUE(tree) << tree.error().message;
  // Displays keep the spelling the walk started from, so the base to cut off is via and not proj.
  EXPECT_EQ(relative_modules(*tree, temp.path() / "via"),
            (std::vector<std::string>{"other=other.kez"}));
}

TEST(CollectSourceFiles, WalksEachCanonicalDirectoryOnce) {
  TempDir temp;
  temp.write("d/x.kez");
  SourceFiles files;
  // The caller owns this set and passes it to both calls; with a fresh set for the second call,
  // the directory would be walked again.
  std::set<fs::path> walked;
  ASSERT_TRUE(collect_source_files(kDisk, temp.path() / "d", files, walked));
  // The same directory spelled differently is recognised and not walked again.
  ASSERT_TRUE(collect_source_files(kDisk, temp.path() / "d/../d/.", files, walked));
  // Finds are appended across calls, so a second walk would have made this 2.
  EXPECT_EQ(files.sources.size(), 1u);
}

// The walk works out canonical paths below its root instead of asking the
// file system for each; they must be what the file system would say, with
// the root reached through a link and spelled with dots.
TEST(CollectSourceFiles, CanonicalPathsBelowTheRootAreTheFileSystemOnes) {
  TempDir temp;
  temp.write("real/a.kez");
  temp.write("real/b.kezi");
  temp.write("real/sub/deeper/c.kez");
  temp.write("real/sub/notes.txt");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "via");
  SourceFiles files;
  std::set<fs::path> walked;
  // The start combines a link, a "." and a "..", so neither the spelling nor a purely textual
  // clean-up of it gives the canonical directory, which is real.
  ASSERT_TRUE(collect_source_files(kDisk, temp.path() / "via/./sub/..", files, walked));

  std::vector<std::string> found;
  for (const auto* list : {&files.sources, &files.declarations}) {
    for (const WalkedFile& file : *list) {
      // fs::canonical asks the file system afresh for each find and so checks the path the walk
      // worked out by itself.
      EXPECT_EQ(file.canonical, fs::canonical(file.path)) << file.path;
      // lexically_relative works on the text alone; fs::relative would resolve the link and dots
      // and lose the spelling compared below.
      found.push_back(file.path.lexically_relative(temp.path()).string());
    }
  }
  // Sources come first because that list is visited first, and within it a.kez sorts before sub.
  // The start directory is kept in each path exactly as given, and notes.txt lands in neither
  // list.
  EXPECT_EQ(found, (std::vector<std::string>{"via/./sub/../a.kez", "via/./sub/../sub/deeper/c.kez",
                                             "via/./sub/../b.kezi"}));
  // The set holds canonical directories only, so via is absent, and sub appears once though the
  // starting path also passes through it.
  EXPECT_EQ(walked, (std::set<fs::path>{fs::canonical(temp.path() / "real"),
                                        fs::canonical(temp.path() / "real/sub"),
                                        fs::canonical(temp.path() / "real/sub/deeper")}));
}

TEST(CollectModuleTree, UnreadableDirectoryFailsTheBuild) {
  TempDir temp;
  temp.write("main.kez");
  temp.write("locked/x.kez");
  // The unprivileged id must be able to get as far as the locked directory. Without access to the
  // parent, canonicalizing the entry would fail first and give a different message.
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(temp.path() / "main.kez", fs::perms::all);
  // With no permission bits at all, an ordinary user cannot list the directory; the superuser
  // still could, hence the helper below.
  fs::permissions(temp.path() / "locked", fs::perms::none);
  // Each outcome is returned as text, because a failed assertion inside the forked child would not
  // be counted by the parent. "collected" and "code" tell the two wrong outcomes apart in the
  // comparison.
  std::string message = run_unprivileged([&] {
    auto tree = collect_module_tree(kDisk, temp.path() / "main.kez", {}, {});
    if (tree) return std::string("collected");
    if (tree.error().structured.code != core::DiagnosticCode::HostSourceRead) return std::string("code");
    return tree.error().message;
  });
  // The error names the directory that could not be listed and not x.kez, which the walk never
  // gets to see.
  EXPECT_EQ(message, "reading directory " + (temp.path() / "locked").string() + ": Permission denied");
}

}  // namespace
}  // namespace kez::resolve

// The in-memory reader against the disk one: the same project gives
// discovery the same modules, files and messages through either.
#include "compiler/resolve/source_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/resolve/discovery.hpp"
#include "compiler/resolve/resolve.hpp"
#include "tests/support/paths.hpp"

namespace kez::resolve {
namespace {
namespace fs = std::filesystem;

const fs::path kReaderFixtures = test_support::source_dir() / "tests/fixtures/discovery";

// Every regular file below `directory`, at the same path in memory.
MemoryReader copy_to_memory(const fs::path& directory) {
  MemoryReader memory;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // Directories are not added themselves. The in-memory reader shows a directory once some file
    // lies below it, so an empty directory on disk would have no counterpart in the copy.
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes as stored, with no newline translation, so both readers hand
    // over the same text.
    std::ifstream in(entry.path(), std::ios::binary);
    // The key is the path the iterator gives, which starts with `directory`, so a case can pass
    // the same path to either reader.
    memory.add_file(entry.path(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return memory;
}

// Flattens the tree depth first, each module before its children: `a` with a child `x` gives an
// entry for `a`, then one for `a::x`. The start node itself is not listed, only what lies below
// it.
std::vector<std::string> module_paths_under(const ModuleTree& tree, std::uint32_t node = ModuleTree::kRoot,
                                    const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const auto& [name, child] : tree.node(node).children) {
    const std::string path = prefix.empty() ? name : prefix + "::" + name;
    const auto& file = tree.node(child).file;
    // The root number is part of the text, so the same display path found under another root
    // counts as a difference.
    out.push_back(path + "=" + (file ? file->display + "@" + std::to_string(file->root) : "(none)"));
    for (std::string& below : module_paths_under(tree, child, path)) out.push_back(std::move(below));
  }
  return out;
}

// Turns either result into one comparable string: a line per module, or the code and message of
// the failure. A tree without modules gives the empty string, a failure does not.
std::string outcome(const std::expected<ModuleTree, Diag>& tree) {
  if (!tree) return std::to_string(static_cast<int>(tree.error().structured.code)) + " " + tree.error().message;
  std::string out;
  for (const std::string& module : module_paths_under(*tree)) out += module + "\n";
  return out;
}

// The disk result serves as the expected value, so the cases state no paths or messages of their
// own and follow the fixtures when those change.
TEST(MemoryReader, DiscoveryCollectsTheSameTreeAsFromDisk) {
  struct Case {
    const char* name;
    fs::path entry;
    std::vector<fs::path> libraries;
    std::map<std::string, fs::path> mounts;
  };
  const Case cases[] = {
      {"skipped directories, the entry left out", kReaderFixtures / "tree/main.kez", {}, {}},
      {"a clash of a.kez and a/mod.kez", kReaderFixtures / "conflict/main.kez", {}, {}},
      {"libraries and mounts", kReaderFixtures / "tree/main.kez", {kReaderFixtures / "lib"}, {{"ui", kReaderFixtures / "mount/ui"}}},
      {"a library file and a mount that is no library", kReaderFixtures / "tree/main.kez",
       {kReaderFixtures / "lib/util/strings.kezi"}, {{"x", kReaderFixtures / "tree/notes.txt"}}},
      {"a missing entry", kReaderFixtures / "tree/absent.kez", {}, {}},
  };
  const MemoryReader memory = copy_to_memory(kReaderFixtures);
  const DiskReader disk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from_disk = outcome(collect_module_tree(disk, c.entry, c.libraries, c.mounts));
    EXPECT_EQ(outcome(collect_module_tree(memory, c.entry, c.libraries, c.mounts)), from_disk);
    // Two empty results would also be equal, so this makes sure that the case produced modules or
    // a message.
    EXPECT_NE(from_disk, "");
  }
}

TEST(MemoryReader, PathsAndFailures) {
  MemoryReader memory;
  memory.add_file("/p/a.kez", "fn f() {}\n");
  memory.add_file("p/sub/./b.kez", "");  // relative paths start at "/"
  memory.add_file("/p/a.kez", "fn g() {}\n");  // replaces

  EXPECT_EQ(memory.canonical("/p/sub/../a.kez").value(), fs::path("/p/a.kez"));
  // As an `fs::path`, "/p/sub/" differs from "/p/sub", so this holds only if the trailing slash is
  // dropped.
  EXPECT_EQ(memory.canonical("/p/sub/").value(), fs::path("/p/sub"));
  EXPECT_EQ(memory.canonical("/p/none.kez").error(), std::errc::no_such_file_or_directory);
  // Neither directory was added; both follow from the files stored below them.
  EXPECT_TRUE(memory.is_directory("/p") && memory.is_directory("/"));
  EXPECT_FALSE(memory.is_directory("/p/a.kez") || memory.is_regular_file("/p/sub"));

  auto listed = memory.list_directory("/p");
  ASSERT_TRUE(listed);
  // Three files were added, but one replaced another, and `b.kez` shows only through its directory
  // `sub`, since a listing goes one level deep.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "a.kez");
  EXPECT_EQ((*listed)[0].kind, SourceReader::Kind::File);
  EXPECT_EQ((*listed)[1].name, "sub");
  EXPECT_EQ((*listed)[1].kind, SourceReader::Kind::Directory);
  EXPECT_EQ(memory.list_directory("/p/a.kez").error(), std::errc::not_a_directory);
  EXPECT_EQ(memory.list_directory("/q").error(), std::errc::no_such_file_or_directory);

  EXPECT_EQ(memory.read_file("/p/a.kez").value(), "fn g() {}\n");
  EXPECT_EQ(memory.read_file("/p/sub").error(), "Is a directory");
  EXPECT_EQ(memory.read_file("/p/c.kez").error(), "No such file or directory");
}

TEST(MemoryReader, WholeDiscoveryReadsStampsAndReportsThroughIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below /p, beside main.kez
    std::string expected;  // source paths by file id, or the failure
  };
  const Case cases[] = {
      {"ids follow reading order", {{"b.kez", ""}, {"a/x.kez", ""}, {"a.kez", ""}},
       "/p/main.kez /p/a.kez /p/a/x.kez /p/b.kez"},
      {"a parse error names the file's own id", {{"a.kez", "fn ("}}, "parse error"},
      {"text that is not UTF-8", {{"a.kez", "\xff"}}, "400 reading /p/a.kez: file is not valid UTF-8"},
      {"a declaration file with a statement", {{"d.kezi", "let x = 1;\n"}},
       "108 declaration files cannot contain top-level executable statements"},
      {"a name that is no module", {{"my-lib.kez", ""}}, "107 invalid module filename `my-lib` in my-lib.kez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReader memory;
    memory.add_file("/p/main.kez", "");
    for (const auto& [path, text] : c.files) memory.add_file(fs::path("/p") / path, text);
    ast::Program program;
    // The entry is in the list beforehand and so has id 0; the first module read gets id 1.
    std::vector<std::string> paths{"/p/main.kez"};
    auto status = discover_modules_from_filesystem(memory, program, "/p/main.kez", {}, {}, {}, paths);
    std::string got;
    if (status) {
      for (const std::string& path : paths) got += (got.empty() ? "" : " ") + path;
    } else {
      got = std::to_string(static_cast<int>(status.error().structured.code)) + " " + status.error().message;
    }
    // This case has a marker instead of a full text: only part of the message is compared, and
    // then the file id, 1 for `a.kez`.
    if (std::string(c.expected) == "parse error") {
      EXPECT_NE(got.find(" parse error: "), std::string::npos) << got;
      // Stops the test here on success, because `error()` may not be called on a result that holds
      // a value.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().structured.file, 1u);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

}  // namespace
}  // namespace kez::resolve

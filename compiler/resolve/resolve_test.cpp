// Whole discovery: entry program plus module files read from fixture trees
// and throw-away directories, parsed, stamped, filtered and checked.
#include "compiler/resolve/resolve.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "compiler/parser/parser.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace kez::resolve {
namespace {
namespace fs = std::filesystem;

const fs::path kDiscoveryFixtures = test_support::source_dir() / "tests/fixtures/discovery";
// DiskReader keeps no state of its own, so one constant instance can serve all the tests.
const DiskReader kResolveDisk;

using test_support::TempDir;

// One compile's front half up to discovery: the entry parsed as file 0.
struct Compile {
  ast::Program program;
  // Indexed by file id: slot 0 is the entry, slot 1 the first module file read.
  std::vector<std::string> source_paths;
  Status status;
};

// Parses the entry as file 0, then runs discovery over the real disk. When the entry itself does
// not parse, `status` keeps its default value, which is the same as success, so the failure
// recorded here is what marks the test as failed.
Compile discover(const fs::path& entry, const core::CfgOptions& options = {},
                 const std::vector<fs::path>& libraries = {},
                 const std::map<std::string, fs::path>& mounts = {}) {
  Compile c;
  std::ifstream in(entry, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                           parser::kFileNestingBudget);
  if (!parsed) {
    ADD_FAILURE() << "entry does not parse: " << parsed.error().message;
    return c;
  }
  c.program = std::move(*parsed);
  // This has to come before discovery. File ids are taken from the size of this vector, so without
  // the entry in slot 0 the first module file would also get id 0.
  c.source_paths.push_back(entry.string());
  c.status = discover_modules_from_filesystem(kResolveDisk, c.program, entry, libraries, mounts, options,
                                              c.source_paths);
  return c;
}

// Finds a direct child module by name and does not descend. The result refers into `items`, so the
// Compile that owns them must outlive it. On a miss the test is marked as failed and an empty
// static module is returned, which keeps the reference valid while the test runs on.
const ast::Item::Module& child(const std::vector<ast::Item>& items, const std::string& name) {
  for (const ast::Item& item : items) {
    if (auto* m = std::get_if<ast::Item::Module>(&item); m && m->name == name) return *m;
  }
  static const ast::Item::Module none;
  ADD_FAILURE() << "no module " << name;
  return none;
}

// Puts the kind in front of the name, so comparing lists checks both. Kinds other than these three
// come out as "?".
std::string item_name(const ast::Item& item) {
  if (auto* fn = std::get_if<ast::Item::Fn>(&item)) return "fn " + fn->name;
  if (auto* m = std::get_if<ast::Item::Module>(&item)) return "mod " + m->name;
  if (auto* s = std::get_if<ast::Item::Struct>(&item)) return "struct " + s->name;
  return "?";
}

std::vector<std::string> names(const std::vector<ast::Item>& items) {
  std::vector<std::string> out;
  for (const ast::Item& item : items) out.push_back(item_name(item));
  return out;
}

// Writes each entry as "i" or "s" plus its index, for an item or a statement. A file with one
// function at index 0 and one child module appended at index 1 reads "i1 i0", because child
// entries are put in front.
std::string chunks_text(const std::vector<ast::ChunkEntry>& chunks) {
  std::string out;
  for (const ast::ChunkEntry& entry : chunks) {
    if (!out.empty()) out += ' ';
    if (auto* item = std::get_if<ast::ChunkEntry::Item>(&entry)) {
      out += "i" + std::to_string(item->index);
    } else {
      out += "s" + std::to_string(std::get<ast::ChunkEntry::Stmt>(entry).index);
    }
  }
  return out;
}

// Each of the first two words brings its own trailing space, so an ordinary module file gives
// "disk file " and expectations must keep that space. A directory without a file that holds only
// declarations gives "disk decl".
std::string flags(const ast::Item::Module& m) {
  return std::string(m.is_pub ? "disk " : "") + (m.file_backed ? "file " : "") +
         (m.declaration ? "decl" : "");
}

// The tail of the body of function `name` among `items`, as literal text.
std::string tail_text(const std::vector<ast::Item>& items, const std::string& name) {
  for (const ast::Item& item : items) {
    auto* fn = std::get_if<ast::Item::Fn>(&item);
    // A function without a tail is skipped rather than ending the search, and so is one whose tail
    // is not an integer literal. The empty string therefore means that no match was found.
    if (fn == nullptr || fn->name != name || !fn->body.tail) continue;
    if (auto* i = std::get_if<ast::ExprKind::Int>(&fn->body.tail->kind)) return i->text;
  }
  return "";
}

TEST(DiscoverModules, AssemblesTheProjectTree) {
  const fs::path dir = kDiscoveryFixtures / "tree";
  core::CfgOptions options;
  // This key and value pair decides which of the twin functions in b.kez survives filtering.
  options.insert_value("feature", "fast");
  Compile c = discover(dir / "main.kez", options);
  ASSERT_TRUE(c.status) << c.status.error().message;

  // The entry's own items first, then one module item per child by name;
  // the children's chunk entries come before the entry's own.
  EXPECT_EQ(names(c.program.items), (std::vector<std::string>{"fn main", "mod a", "mod b", "mod c",
                                                              "mod e", "mod main"}));
  // The entry's only item sits at index 0 and the five modules are appended at 1 to 5. Their chunk
  // entries go in front as a group, which leaves i0 last.
  EXPECT_EQ(chunks_text(c.program.chunks), "i1 i2 i3 i4 i5 i0");

  // File ids in depth-first pre-order by name.
  std::vector<std::string> read;
  for (const std::string& p : c.source_paths) read.push_back(fs::path(p).lexically_relative(dir).string());
  // Directory `c` has no file of its own, so it takes no id and only c/d.kez shows up. The ids run
  // from 0 for main.kez to 6 for main.kezi.
  EXPECT_EQ(read, (std::vector<std::string>{"main.kez", "a.kez", "a/x.kez", "b.kez", "c/d.kez",
                                            "e.kezi", "main.kezi"}));

  const auto& a = child(c.program.items, "a");
  EXPECT_EQ(flags(a), "disk file ");
  EXPECT_EQ(names(a.items), (std::vector<std::string>{"fn a_fn", "mod x"}));
  EXPECT_EQ(chunks_text(a.chunks), "i1 i0");
  const auto& x = child(a.items, "x");
  const auto& x_fn = std::get<ast::Item::Fn>(x.items[0]);
  // a/x.kez is third in the list above, hence id 2. The id is checked in a name range, an
  // expression id and an expression range, since each of them carries its own copy.
  EXPECT_EQ(x_fn.name_range.file, 2u);
  EXPECT_EQ(x_fn.body.tail->id.file, 2u);
  EXPECT_EQ(x_fn.body.tail->range.file, 2u);

  // cfg filtering picked the `fast` variant of the twin functions.
  const auto& b = child(c.program.items, "b");
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(tail_text(b.items, "speed"), "10");
  // The condition that selected the function is gone from it after filtering.
  EXPECT_TRUE(b.items[0].attributes().empty());

  // No file backs `c`, and its child `d` is an ordinary source file, so `c` does not become a
  // declaration module.
  EXPECT_EQ(flags(child(c.program.items, "c")), "disk ");
  EXPECT_EQ(flags(child(child(c.program.items, "c").items, "d")), "disk file ");
  EXPECT_EQ(flags(child(c.program.items, "e")), "disk file decl");
  // A main.kezi beside the entry main.kez is a module of its own, while the entry is not read a
  // second time.
  EXPECT_EQ(flags(child(c.program.items, "main")), "disk file decl");
}

TEST(DiscoverModules, FileIdsFollowByteOrderOfModuleNames) {
  // Byte order puts upper case and "_" before lower case; a module's own
  // file is read before its children, whatever order the walk met them in.
  TempDir temp;
  temp.write("main.kez", "fn main() {}\n");
  // Written in a different order from the one expected below. `a` sorts before `a_b` because it is
  // a prefix of it, and everything below `a` is read before `a_b` gets its turn.
  for (const char* f : {"a_b.kez", "a/x.kez", "a.kez", "_x.kez", "B.kez", "a/W.kez"}) {
    temp.write(f, "fn f() {}\n");
  }
  Compile c = discover(temp.path() / "main.kez");
  ASSERT_TRUE(c.status) << c.status.error().message;
  std::vector<std::string> read;
  // Starts at 1 to leave out the entry.
  for (std::size_t i = 1; i < c.source_paths.size(); ++i) {
    read.push_back(fs::path(c.source_paths[i]).lexically_relative(temp.path()).string());
  }
  EXPECT_EQ(read, (std::vector<std::string>{"B.kez", "_x.kez", "a.kez", "a/W.kez", "a/x.kez",
                                            "a_b.kez"}));
  EXPECT_EQ(names(c.program.items), (std::vector<std::string>{"fn main", "mod B", "mod _x", "mod a",
                                                              "mod a_b"}));
  // Every function carries the id of the file it was read from.
  const auto& a = child(c.program.items, "a");
  // The ids are B 1, _x 2, a 3, a/W 4, a/x 5 and a_b 6. Index 0 is the file's own function, since
  // child modules are appended after the items that were parsed.
  EXPECT_EQ(std::get<ast::Item::Fn>(a.items[0]).name_range.file, 3u);
  EXPECT_EQ(std::get<ast::Item::Fn>(child(a.items, "x").items[0]).name_range.file, 5u);
}

TEST(DiscoverModules, FeatureSelectsTheOtherVariant) {
  // No options are passed, so the `feature` value is unset and the twin whose tail is 1 remains.
  Compile c = discover(kDiscoveryFixtures / "tree/main.kez");
  ASSERT_TRUE(c.status) << c.status.error().message;
  const auto& b = child(c.program.items, "b");
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(tail_text(b.items, "speed"), "1");
}

TEST(DiscoverModules, MountAndLibrary) {
  TempDir temp;
  temp.write("main.kez", "fn main() {}\n");
  Compile c = discover(temp.path() / "main.kez", {}, {kDiscoveryFixtures / "lib"}, {{"ui", kDiscoveryFixtures / "mount/ui"}});
  ASSERT_TRUE(c.status) << c.status.error().message;
  // The project directory holds only the entry, so these modules come from the library and the
  // mount. They share one order by name, which puts the mounted `ui` between `json` and `util`.
  EXPECT_EQ(names(c.program.items),
            (std::vector<std::string>{"fn main", "mod json", "mod ui", "mod util"}));
  const auto& ui = child(c.program.items, "ui");
  EXPECT_EQ(flags(ui), "disk file decl");
  EXPECT_EQ(names(ui.items), (std::vector<std::string>{"fn init", "mod button"}));
  EXPECT_EQ(flags(child(ui.items, "button")), "disk file decl");
  EXPECT_EQ(flags(child(child(c.program.items, "util").items, "strings")), "disk file decl");
}

TEST(DiscoverModules, GroupingDirectoriesBecomeDeclarationModulesOnlyWhenAllChildrenAre) {
  TempDir temp;
  temp.write("main.kez", "fn main() {}\n");
  temp.write("decls/x.kezi", "pub fn x() {}\n");
  temp.write("decls/y.kezi", "pub fn y() {}\n");
  temp.write("mixed/x.kezi", "pub fn x() {}\n");
  temp.write("mixed/y.kez", "pub fn y() {}\n");
  Compile c = discover(temp.path() / "main.kez");
  ASSERT_TRUE(c.status) << c.status.error().message;
  EXPECT_EQ(flags(child(c.program.items, "decls")), "disk decl");
  // One ordinary source file among the children, here y.kez, is enough to keep the directory from
  // being a declaration module.
  EXPECT_EQ(flags(child(c.program.items, "mixed")), "disk ");
}

TEST(DiscoverModules, DeclarationRulesReachChildSourceFiles) {
  struct Case {
    const char* fixture;
    std::uint32_t file;
    std::uint32_t start;
    std::size_t line;
    std::string message;
  };
  const Case cases[] = {
      // f's body in a/b.kez (file 2): reported at f's name.
      {"decl_body", 2, 7, 1, "function `f` in a declaration file must have an empty body"},
      // A statement in a/b.kez: reported at a.kezi (file 1), start 0, line 1.
      {"decl_stmt", 1, 0, 1, "module `b` in a declaration file cannot contain executable statements"},
  };
  // In both fixtures the entry is file 0, a.kezi file 1 and a/b.kez file 2. The items of a.kezi
  // are validated only after its children have been added to them, which is how an ordinary .kez
  // file comes under the declaration rules.
  for (const Case& k : cases) {
    Compile c = discover(kDiscoveryFixtures / k.fixture / "main.kez");
    ASSERT_FALSE(c.status) << k.fixture;
    const Diag& d = c.status.error();
    EXPECT_EQ(d.structured.code, core::DiagnosticCode::NameInvalidDeclaration) << k.fixture;
    EXPECT_EQ(d.message, k.message) << k.fixture;
    EXPECT_EQ(d.structured.file, k.file) << k.fixture;
    EXPECT_EQ(d.structured.range->start, k.start) << k.fixture;
    EXPECT_EQ(d.line, k.line) << k.fixture;
  }
}

TEST(DiscoverModules, FailuresOfOneModuleFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    core::DiagnosticCode code;
    std::string message_prefix;
    // Whether the diagnostic names a file. It says nothing about a line or range, which the cfg
    // case does not have.
    bool positioned;
  };
  const Case cases[] = {
      {"statement in a declaration file", "d.kezi", "pub fn f() {}\nf();\n",
       core::DiagnosticCode::NameInvalidDeclaration,
       "declaration files cannot contain top-level executable statements", true},
      {"parse error", "p.kez", "fn f( {}\n", core::DiagnosticCode::ParseUnexpectedToken,
       "parse error: ", true},
      // A condition has no position, but the file it is in is known.
      {"malformed cfg", "c.kez", "#[cfg(any(feature = 1))]\nfn f() {}\n",
       core::DiagnosticCode::ParseUnexpectedToken,
       "cfg conditions only accept flags, string key/value pairs, and booleans", true},
      {"invalid UTF-8", "u.kez", "fn f() {}\n// \xff\n", core::DiagnosticCode::HostSourceRead,
       "reading ", false},
  };
  for (const Case& k : cases) {
    TempDir temp;
    temp.write("main.kez", "fn main() {}\n");
    // The only module file beside the entry, so any id it receives is 1.
    fs::path file = temp.write(k.file, k.text);
    Compile c = discover(temp.path() / "main.kez");
    ASSERT_FALSE(c.status) << k.name;
    const Diag& d = c.status.error();
    EXPECT_EQ(d.structured.code, k.code) << k.name;
    EXPECT_TRUE(d.message.starts_with(k.message_prefix)) << k.name << ": " << d.message;
    // Text that is not valid UTF-8 is rejected before an id is handed out, so that diagnostic can
    // name the file only in its message.
    EXPECT_EQ(d.structured.file.has_value(), k.positioned) << k.name;
    if (k.positioned) {
      EXPECT_EQ(*d.structured.file, 1u) << k.name;
    }
    if (k.code == core::DiagnosticCode::HostSourceRead) {
      EXPECT_EQ(d.message, "reading " + file.string() + ": file is not valid UTF-8");
    }
  }
}

TEST(DiscoverModules, UnreadableModuleFile) {
  TempDir temp;
  temp.write("main.kez", "fn main() {}\n");
  fs::path secret = temp.write("secret.kez", "fn s() {}\n");
  // The child process below may run as another user, who must still be able to list the directory
  // and read the entry. Only secret.kez stays closed.
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(temp.path() / "main.kez", fs::perms::all);
  fs::permissions(secret, fs::perms::none);
  // Permissions do not bind the superuser: check as an ordinary user.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Giving up superuser rights cannot be undone, so it happens in a child process, which sends its
  // result back through the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string result = "setuid failed";
    // The group has to change first: once the user id is dropped, the process may no longer change
    // its group. A process that is not the superuser skips both calls.
    if (geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0)) {
      Compile c = discover(temp.path() / "main.kez");
      result = c.status ? "discovered" : c.status.error().message;
    }
    ssize_t n = write(pipe_fds[1], result.data(), result.size());
    // Leaves without running destructors or exit handlers, so the child neither touches `temp` nor
    // carries on with the test run it inherited.
    _exit(n < 0);
  }
  // The parent must close its own write end, or the read loop below would never see the end of the
  // pipe.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  // If the child took another path, its text, such as "setuid failed" or "discovered", appears in
  // the mismatch.
  EXPECT_EQ(out, "reading " + secret.string() + ": Permission denied");
}

TEST(DiscoverModules, ModuleFileIdsAreStampedIntoPositionedDiagnostics) {
  // Modules a, a::x and b, all backed by files, get 1, 2 and 3; the parse
  // error in b names file 3.
  TempDir temp;
  temp.write("main.kez", "fn main() {}\n");
  temp.write("a.kez", "fn a() {}\n");
  temp.write("a/x.kez", "fn x() {}\n");
  temp.write("b.kez", "\n\nfn b( {}\n");
  Compile c = discover(temp.path() / "main.kez");
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().structured.file, 3u);
  EXPECT_EQ(c.status.error().line, 3u);
  // The entry and three module files: b.kez is listed although it failed, because its path is
  // recorded before it is parsed.
  EXPECT_EQ(c.source_paths.size(), 4u);
}

}  // namespace
}  // namespace kez::resolve

namespace kez::resolve {
namespace {

// Builds the tree by hand and skips the walk, which makes it possible to name files that the walk
// would not have found.
TEST(MaterializeFilesystemModules, FileThatIsNoLongerReadable) {
  // Between the walk and the read a file may vanish or turn into a
  // directory; both are reported as read failures of that file.
  TempDir temp;
  fs::create_directory(temp.path() / "now_a_dir.kez");
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {temp.path() / "now_a_dir.kez", "Is a directory"},
      {temp.path() / "gone.kez", "No such file or directory"},
  };
  for (const Case& c : cases) {
    ModuleTree tree;
    ASSERT_TRUE(insert_discovered_file(tree, {"m"}, DiscoveredFile{c.path, c.path.string(), 0, false}));
    std::vector<ast::Item> items;
    std::vector<ast::ChunkEntry> chunks;
    // Stands for the entry's slot, so a size of 1 afterwards shows that nothing was added.
    std::vector<std::string> paths{"main.kez"};
    auto status = materialize_filesystem_modules(kResolveDisk, items, chunks, tree, ModuleTree::kRoot, {}, paths);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().structured.code, core::DiagnosticCode::HostSourceRead);
    EXPECT_EQ(status.error().message, "reading " + c.path.string() + ": " + c.reason);
    EXPECT_EQ(paths.size(), 1u);  // no file id was handed out
  }
}

}  // namespace
}  // namespace kez::resolve

/*
 * Tests loading from temporary directories, from a checked-in directory and from the built-in
 * copy. ManifestText assembles a valid manifest, a test alters the parts it is about, and the
 * StdDir fixture writes that text and the listed files to disk for load_std_dir. Exact messages
 * are compared, so both the wording and the order of the checks are fixed here. The later tests
 * compare the built-in files with the source directory, which must therefore be readable when the
 * tests run.
 */
#include "common/resources/library.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

#include "common/resources/embedded.hpp"
#include "tests/support/paths.hpp"

namespace kez::resources {
namespace {

namespace fs = std::filesystem;

// These three are initialised in the order written, so kSourceDir is ready when the other two use
// it.
const fs::path kSourceDir = test_support::source_dir();
const fs::path kStdDir = kSourceDir / "common/resources/std";
const fs::path kTestData = kSourceDir / "common/resources/testdata";

// A fresh directory per test, removed afterwards.
class StdDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep test processes running at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("kez-resources-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an earlier run with the same process id may have left if it ended before
    // TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates parent directories, so "sub/b.kezi" can be written directly, and replaces an existing
  // file, which lets a test write std.toml repeatedly. Binary mode keeps the bytes as given.
  void write(const fs::path& relative, std::string_view text) {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a loader opens it.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

// Gives each required key a target made from its own name, such as option_map = "T::option_map",
// so a lookup can be checked against a predictable value.
std::string lang_items_section() {
  std::string text = "[lang_items]\n";
  for (std::string_view key : REQUIRED_LANG_ITEMS) text += std::string(key) + " = \"T::" + std::string(key) + "\"\n";
  return text;
}

// A valid manifest built from parts, so each case changes only what it tests.
struct ManifestText {
  // The fields are pieces of TOML source, not values, so quotes, brackets and table headers belong
  // to the text.
  std::string version = "1";
  std::string declarations = "[\"a.kezi\", \"b.kezi\"]";
  std::string runtime_sources = "[\"rt.lua\"]";
  // Binds a.kezi and leaves b.kezi unbound, so a case can append a second module without tripping
  // the check for a declaration bound twice.
  std::string modules =
      "[[modules]]\nname = \"std::a\"\ndeclaration = \"a.kezi\"\nruntime = \"rt\"\nexport = \"a\"\nabi = 1\n";
  // Shares the package `rt` with the module above, so both need the same abi. The exports "number"
  // and "a" differ because one member may not be bound twice.
  std::string helpers = "[runtime_helpers.number]\nmodule = \"rt\"\nexport = \"number\"\nabi = 1\n";
  std::string lang_items = lang_items_section();

  // The three top-level keys must come first: in TOML a key written after a table header belongs
  // to that table.
  std::string text() const {
    return "version = " + version + "\ndeclarations = " + declarations + "\nruntime_sources = " + runtime_sources +
           "\n" + modules + "\n" + helpers + "\n" + lang_items;
  }
};

TEST_F(StdDir, LoadsAValidDirectory) {
  ManifestText manifest;
  // The last entry is escaped twice: TOML receives `sub\\c.kezi` and reads it as `sub\c.kezi`,
  // which is normalised to sub/c.kezi.
  manifest.declarations = "[\"./a.kezi\", \"sub//b.kezi\", \"sub\\\\c.kezi\"]";
  // "./sub/b.kezi" here and "sub//b.kezi" in the list differ as written but match once both are
  // normalised.
  manifest.modules += "[[modules]]\nname = \"std::b\"\ndeclaration = \"./sub/b.kezi\"\nruntime = \"rt\"\n"
                      "abi = 1\ndispatch = \"module\"\n";
  write("std.toml", manifest.text());
  write("a.kezi", "pub fn a() {}\n");
  write("sub/b.kezi", "pub fn b() {}\n");
  // An empty file is a valid source and loads as an empty text.
  write("sub/c.kezi", "");
  write("rt.lua", "return {}\n");
  auto library = load_std_dir(dir_);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->manifest.declarations, (std::vector<std::string>{"a.kezi", "sub/b.kezi", "sub/c.kezi"}));
  ASSERT_EQ(library->declarations.size(), 3u);
  EXPECT_EQ(library->declarations[0].path, "a.kezi");
  EXPECT_EQ(*library->declarations[0].text, "pub fn a() {}\n");
  EXPECT_EQ(*library->declarations[1].text, "pub fn b() {}\n");
  EXPECT_EQ(*library->declarations[2].text, "");
  ASSERT_EQ(library->runtime_sources.size(), 1u);
  EXPECT_EQ(*library->runtime_sources[0].text, "return {}\n");
  EXPECT_EQ(library->manifest.modules[1].declaration, "sub/b.kezi");
  EXPECT_EQ(library->lang_item("option_map"), "T::option_map");
  // Keys are matched exactly: "Option" is not a key even though "option" is.
  EXPECT_EQ(library->lang_item("Option"), std::nullopt);
  // A copy shares the texts.
  StdLibrary copy = *library;
  // Compares addresses, not contents, to show that copying the library does not copy the file
  // texts.
  EXPECT_EQ(copy.declarations[0].text.get(), library->declarations[0].text.get());
}

// Each case expects the one message of the first check that fails. Where a case has several
// faults, it also fixes which check comes first, so reordering the steps of build_library or
// check_modules can break it.
TEST_F(StdDir, LoadingErrorsInTheirOrder) {
  struct Case {
    std::string name;
    ManifestText manifest;
    std::string message;
  };
  // Applies the change to a fresh valid manifest, so no case sees the edits of another.
  auto with = [](auto change) {
    ManifestText manifest;
    change(manifest);
    return manifest;
  };
  // The first case has a wrong version and two empty lists, yet expects just the version error,
  // because read_manifest runs before build_library looks at the lists.
  const Case cases[] = {
      {"version 2 beats empty lists",
       with([](ManifestText& m) { m.version = "2", m.declarations = "[]", m.runtime_sources = "[]"; }),
       "unsupported std.toml version 2; expected 1"},
      {"no declarations", with([](ManifestText& m) { m.declarations = "[]"; }),
       "std.toml declares no declaration files"},
      {"no runtime sources", with([](ManifestText& m) { m.runtime_sources = "[]"; }),
       "std.toml declares no Lua runtime sources"},
      {"declaration extension before the file is looked for",
       with([](ManifestText& m) { m.declarations = "[\"a.kezi\", \"missing.txt\"]"; }),
       "standard declaration `missing.txt` must use the .kezi extension"},
      {"repeated declaration shows the normalised path",
       with([](ManifestText& m) { m.declarations = "[\"./a.kezi\", \"a.kezi\"]"; }),
       "standard declaration `a.kezi` is listed more than once"},
      {"declaration path escaping", with([](ManifestText& m) { m.declarations = "[\"a\\\\..\\\\..\\\\x.kezi\"]"; }),
       "standard resource path `a\\..\\..\\x.kezi` escapes its root"},
      {"absolute declaration path", with([](ManifestText& m) { m.declarations = "[\"\\\\etc\\\\x.kezi\"]"; }),
       "standard resource path `\\etc\\x.kezi` must be relative"},
      {"runtime extension", with([](ManifestText& m) { m.runtime_sources = "[\"rt.luac\"]"; }),
       "standard runtime source `rt.luac` must use the .lua extension"},
      {"repeated runtime source", with([](ManifestText& m) { m.runtime_sources = "[\"rt.lua\", \"./rt.lua\"]"; }),
       "standard runtime source `rt.lua` is listed more than once"},
      {"undeclared module source",
       with([](ManifestText& m) {
         // The message shows x/y.kezi, not "./x//y.kezi", because the path is normalised before it
         // is looked up among the declarations.
         m.modules = "[[modules]]\nname = \"std::x\"\ndeclaration = \"./x//y.kezi\"\nruntime = \"rt\"\n";
       }),
       "module `std::x` references undeclared source `x/y.kezi`"},
      {"repeated module name, runtime fields not looked at",
       with([](ManifestText& m) {
         // Uses the declared file b.kezi, so the entry gets past the undeclared check and fails on
         // its name. The empty runtime would be an error too, but is checked later.
         m.modules += "[[modules]]\nname = \"std::a\"\ndeclaration = \"b.kezi\"\nruntime = \"\"\n";
       }),
       "standard module `std::a` is listed more than once"},
      {"blank module name",
       with([](ManifestText& m) {
         // The name is a space and a tab: the backslash is doubled for C++, and TOML turns `\t`
         // into the tab. Blank counts as empty for names.
         m.modules = "[[modules]]\nname = \" \\t\"\ndeclaration = \"a.kezi\"\nruntime = \"rt\"\n";
       }),
       "standard module name cannot be empty"},
      {"declaration bound twice",
       with([](ManifestText& m) {
         // The name is new, so the name check passes, and "./a.kezi" normalises to the a.kezi that
         // the default module already binds.
         m.modules += "[[modules]]\nname = \"std::b\"\ndeclaration = \"./a.kezi\"\nruntime = \"rt\"\n";
       }),
       "standard declaration `a.kezi` is bound to more than one runtime module"},
      {"blank runtime module path",
       with([](ManifestText& m) {
         // U+3000 is the ideographic space, so the blank check has to recognise whitespace beyond
         // ASCII.
         m.modules = "[[modules]]\nname = \"std::a\"\ndeclaration = \"a.kezi\"\nruntime = \"\\u3000\"\n";
       }),
       "standard module `std::a` has an empty runtime module path"},
      {"empty alias before empty export",
       with([](ManifestText& m) { m.modules += "[[modules]]\nname = \"m\"\ndeclaration = \"b.kezi\"\nruntime = \"q\"\n"
                                               "alias = \"\"\nexport = \"\"\n"; }),
       "standard module `m` has an empty runtime alias"},
      {"empty export",
       with([](ManifestText& m) {
         // The alias is a single space, which is accepted because just a zero-length alias is
         // refused. The check therefore goes on to the empty export.
         m.modules += "[[modules]]\nname = \"m\"\ndeclaration = \"b.kezi\"\nruntime = \"q\"\nalias = \" \"\n"
                      "export = \"\"\n";
       }),
       "standard module `m` has an empty runtime export"},
      {"number helper missing although others exist",
       with([](ManifestText& m) { m.helpers = "[runtime_helpers.other]\nmodule = \"rt\"\nabi = 1\n"; }),
       "std.toml is missing required runtime helper `number`"},
      {"helpers checked in name order",
       with([](ManifestText& m) {
         // Both helpers are faulty and `b` is written first, but `a` is reported because helpers
         // are visited in name order.
         m.helpers += "[runtime_helpers.b]\nmodule = \" \"\n[runtime_helpers.a]\nmodule = \"rt\"\nalias = \"\"\n";
       }),
       "runtime helper `a` has an empty runtime alias"},
      {"helper and module export the same member",
       with([](ManifestText& m) { m.helpers += "[runtime_helpers.x]\nmodule = \"rt\"\nexport = \"a\"\nabi = 1\n"; }),
       "runtime export `rt.a` is bound more than once"},
      {"conflicting ABI", with([](ManifestText& m) { m.helpers = "[runtime_helpers.number]\nmodule = \"rt\"\n"; }),
       "runtime package `rt` has conflicting ABI requirements"},
      {"language items checked last", with([](ManifestText& m) { m.lang_items = "[lang_items]\n"; }),
       "std.toml is missing required language item `option`"},
      {"missing declaration file", with([](ManifestText& m) { m.declarations = "[\"a.kezi\", \"gone.kezi\", \"b.kezi\"]"; }),
       "reading " + (dir_ / "gone.kezi").string() + ": No such file or directory"},
      {"directory read as a file", with([](ManifestText& m) { m.declarations = "[\"sub.kezi\"]"; }),
       "reading " + (dir_ / "sub.kezi").string() + ": Is a directory"},
      {"not UTF-8", with([](ManifestText& m) { m.declarations = "[\"bad.kezi\"]"; }),
       "reading " + (dir_ / "bad.kezi").string() + ": stream did not contain valid UTF-8"},
      {"NUL in a path", with([](ManifestText& m) { m.declarations = "[\"a.kezi\\u0000.kezi\"]"; }),
       "reading " + (dir_ / "a.kezi").string() + "\\0.kezi: path contains a NUL byte"},
  };
  // These files serve all the cases, and just std.toml is rewritten between them. gone.kezi is
  // left out on purpose so that opening it fails.
  write("a.kezi", "a");
  write("b.kezi", "b");
  write("rt.lua", "r");
  // The byte 0xFF cannot occur in UTF-8, so this file can be read but fails the encoding check.
  write("bad.kezi", "\xFF");
  // A directory with a valid extension gets past the name checks and opens, then fails when it is
  // read.
  fs::create_directories(dir_ / "sub.kezi");
  for (const Case& c : cases) {
    write("std.toml", c.manifest.text());
    auto library = load_std_dir(dir_);
    ASSERT_FALSE(library) << c.name;
    std::string message = library.error().message;
    if (message.starts_with("parsing std.toml: ")) {
      // A parser message has several lines and ends in a newline, and just its last line is
      // compared. Searching from size - 2 skips the final newline: in "p:\nfoo\n", of size 7, the
      // search starts at 5 and finds the newline at 2, so substr(3, 3) gives "foo".
      std::size_t last = message.rfind('\n', message.size() - 2);
      message = message.substr(last + 1, message.size() - last - 2);
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST_F(StdDir, MissingManifestAndParseErrors) {
  // Runs before anything is written, so the fixture's directory is still empty and the manifest
  // itself cannot be opened.
  auto missing = load_std_dir(dir_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "reading " + (dir_ / "std.toml").string() + ": No such file or directory");

  write("std.toml", "version = 1\ndeclarations = [\"a.kezi\"]\nruntime_sources = [\"rt.lua\"]\nextra = 1\n");
  auto unknown = load_std_dir(dir_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "parsing std.toml: TOML parse error at line 4, column 1\n"
            "  |\n"
            "4 | extra = 1\n"
            "  | ^^^^^\n"
            "unknown field `extra`, expected one of `version`, `declarations`, `runtime_sources`, `modules`, "
            "`runtime_helpers`, `lang_items`\n");
}

TEST_F(StdDir, EmptyRuntimeListIsReportedAfterEveryDeclarationIsRead) {
  ManifestText manifest;
  manifest.runtime_sources = "[]";
  // The manifest has two faults, a missing declaration file and an empty runtime list. The missing
  // file has to win, since the runtime list is looked at after the declarations are read.
  manifest.declarations = "[\"a.kezi\", \"gone.kezi\"]";
  write("std.toml", manifest.text());
  write("a.kezi", "");
  auto library = load_std_dir(dir_);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().message, "reading " + (dir_ / "gone.kezi").string() + ": No such file or directory");
}

// Calls build_library with a reader that keeps a record, so the test sees which files were asked
// for and in what order, without touching the disk.
TEST(BuildLibrary, StopsReadingAtTheFirstFailure) {
  ManifestText text;
  text.declarations = "[\"a.kezi\", \"b.kezi\", \"c.kezi\"]";
  auto manifest = parse_std_manifest(text.text());
  ASSERT_TRUE(manifest) << manifest.error();
  std::vector<std::string> reads;
  // The manifest is passed as a copy, since build_library takes it by value and rewrites its
  // lists.
  auto library = build_library(*manifest, [&](const std::string& path)
                                              -> std::expected<std::shared_ptr<const std::string>, StdError> {
    reads.push_back(path);
    if (path == "b.kezi") return std::unexpected(StdError("no b"));
    return std::make_shared<const std::string>(path);
  });
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().message, "no b");
  // c.kezi and rt.lua are absent: a failed read ends the load at once, before the rest of the list
  // and the runtime sources.
  EXPECT_EQ(reads, (std::vector<std::string>{"a.kezi", "b.kezi"}));
}

TEST(TestDataFixture, LoadsFromACheckedInDirectory) {
  auto library = load_std_dir(kTestData / "nested");
  ASSERT_TRUE(library) << library.error();
  // The second path shows that files in a subdirectory load under their path relative to the
  // library's root.
  EXPECT_EQ(library->manifest.declarations, (std::vector<std::string>{"core.kezi", "sub/extra.kezi"}));
  EXPECT_EQ(library->manifest.modules.at(0).declaration, "core.kezi");
  EXPECT_NE(library->declarations.at(1).text->find("extra"), std::string::npos);
}

TEST(EmbeddedText, LooksUpByComponents) {
  auto std_toml = embedded_text("std.toml");
  ASSERT_TRUE(std_toml) << std_toml.error();
  std::ifstream file(kStdDir / "std.toml", std::ios::binary);
  std::string on_disk((std::istreambuf_iterator<char>(file)), {});
  // The first star opens the expected, the second follows the shared pointer to the string.
  EXPECT_EQ(**std_toml, on_disk);
  // A trailing slash or "/." adds no component, so both spellings still find the file.
  ASSERT_TRUE(embedded_text("std.toml/"));
  ASSERT_TRUE(embedded_text("std.toml/."));
  // None of these has the same components as a built-in file. A leading "./" or "/" counts as a
  // component, and "sub/std.toml" shows that a matching file name alone is not enough.
  for (std::string_view path : {"./std.toml", "/std.toml", "missing.kezi", "", "sub/std.toml"}) {
    auto text = embedded_text(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message, "embedded standard resource `" + std::string(path) + "` is missing");
  }
}

TEST(EmbeddedResources, HoldEveryFileOfTheStdDirectoryByteForByte) {
  // Maps keyed by name make the comparison independent of directory order, which is unspecified,
  // and show missing, extra and altered files alike.
  std::map<std::string, std::string> on_disk;
  // Does not descend into subdirectories, so a built-in file with a longer path would have no
  // partner here and fail the test.
  for (const auto& entry : fs::directory_iterator(kStdDir)) {
    std::string name = entry.path().filename().string();
    // Names starting with a dot are skipped, so the built-in tree must not contain such files
    // either.
    if (!entry.is_regular_file() || name.starts_with(".")) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    on_disk[name] = std::string((std::istreambuf_iterator<char>(file)), {});
  }
  std::map<std::string, std::string> embedded;
  for (const EmbeddedFile& file : embedded_resources()) {
    embedded[std::string(file.path)] =
        std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  }
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedStd, MatchesTheDirectoryLoad) {
  auto from_dir = load_std_dir(kStdDir);
  auto embedded = load_embedded_std();
  ASSERT_TRUE(embedded) << embedded.error();
  ASSERT_TRUE(from_dir) << from_dir.error().message;
  // Compares the manifests and then the sources in order. Texts are compared by content, since the
  // two loads share no strings.
  EXPECT_EQ(*embedded, *from_dir);
}

// Pins the contents of the shipped library, so adding or removing a declaration, module, helper or
// language item means updating the lists and counts here.
TEST(EmbeddedStd, ShippedLibraryHasItsExpectedShape) {
  const auto& library = embedded_std();
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->manifest.declarations,
            (std::vector<std::string>{"annotations.kezi", "fmt.kezi", "hashmap.kezi", "iter.kezi", "option.kezi",
                                      "result.kezi", "string.kezi", "vec.kezi"}));
  EXPECT_EQ(library->manifest.runtime_sources, std::vector<std::string>{"kez_std.lua"});
  // Seven modules for eight declarations: a declaration cannot be bound twice, so exactly one of
  // them has no module.
  EXPECT_EQ(library->manifest.modules.size(), 7u);
  EXPECT_EQ(library->manifest.runtime_helpers.size(), 1u);
  EXPECT_TRUE(library->manifest.runtime_helpers.contains("number"));
  EXPECT_EQ(library->manifest.lang_items.size(), 18u);
  EXPECT_EQ(library->lang_item("option"), "Option");
  EXPECT_EQ(library->lang_item("result_is_err"), "Result::is_err");
  EXPECT_EQ(library->lang_item("Option"), std::nullopt);
  for (const StdSource& source : library->declarations) EXPECT_FALSE(source.text->empty()) << source.path;
}

TEST(EmbeddedStd, LoadsOnceAndIsSharedAcrossThreads) {
  // Sized before the threads start, so the vector does not reallocate while they write. Each
  // thread writes its own element and needs no lock.
  std::vector<const void*> seen(16, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = &embedded_std(); });
  }
  // Joining first makes the threads' writes visible to the comparisons below.
  for (auto& thread : threads) thread.join();
  for (const void* address : seen) EXPECT_EQ(address, seen[0]);
  EXPECT_EQ(&embedded_std(), seen[0]);
  // A fresh load gives an equal, separate library.
  auto fresh = load_embedded_std();
  // Both loads must agree on success or failure. The contents are compared just on success, as
  // there is no library to look into otherwise.
  ASSERT_EQ(fresh.has_value(), embedded_std().has_value());
  if (fresh) {
    EXPECT_EQ(*fresh, *embedded_std());
    // Equal contents at different addresses prove that the fresh load made its own strings instead
    // of handing out the kept ones.
    EXPECT_NE(fresh->declarations[0].text.get(), embedded_std()->declarations[0].text.get());
  }
}

}  // namespace
}  // namespace kez::resources

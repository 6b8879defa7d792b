#include "server/lsp/ignore.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/analysis/work_count.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;

const char* name_of(IgnoreVerdict verdict) {
  switch (verdict) {
    case IgnoreVerdict::Unmatched: return "unmatched";
    case IgnoreVerdict::Ignored: return "ignored";
    case IgnoreVerdict::Whitelisted: return "whitelisted";
  }
  return "?";
}

IgnoreMatcher matcher_of(std::string_view text) {
  IgnoreMatcher matcher("/anchor");
  matcher.add_patterns(text);
  return matcher;
}

constexpr bool kDir = true;
constexpr bool kFile = false;
constexpr IgnoreVerdict kIgn = IgnoreVerdict::Ignored;
constexpr IgnoreVerdict kNone = IgnoreVerdict::Unmatched;
constexpr IgnoreVerdict kKeep = IgnoreVerdict::Whitelisted;

struct VerdictCase {
  std::string_view patterns;
  std::string_view path;
  bool is_dir;
  IgnoreVerdict expected;
};

// The verdict on the path itself, parents left out.
const VerdictCase kVerdictCases[] = {
    // Plain names match a component at any depth, case-sensitively.
    {"b.kez", "b.kez", kFile, kIgn},
    {"b.kez", "sub/deep/b.kez", kFile, kIgn},
    {"b.kez", "b.kezz", kFile, kNone},
    {"b.kez", "B.kez", kFile, kNone},
    {"b.kez", "b.kez", kDir, kIgn},
    // Comments, blank lines and escapes.
    {"# b.kez", "# b.kez", kFile, kNone},
    {"#b", "#b", kFile, kNone},
    {"\\#b", "#b", kFile, kIgn},
    {"\\!b", "!b", kFile, kIgn},
    {"\\!b", "b", kFile, kNone},
    {"\n\n   \nb\n", "b", kFile, kIgn},
    {" #b", " #b", kFile, kIgn},
    {"\\a\\b", "ab", kFile, kIgn},
    // Trailing spaces go unless escaped; a CR before the newline goes too.
    {"b   ", "b", kFile, kIgn},
    {"b\\ ", "b ", kFile, kIgn},
    {"b\\ ", "b", kFile, kNone},
    {"b\\  ", "b ", kFile, kIgn},
    {"b\\\\ ", "b\\", kFile, kIgn},
    {"b\t", "b", kFile, kNone},
    {"b\r\n", "b", kFile, kIgn},
    {"b \r\n", "b", kFile, kIgn},
    {"b\r\r\n", "b", kFile, kNone},
    {"\xEF\xBB\xBF" "b", "b", kFile, kIgn},
    // Negation; the last matching pattern decides.
    {"b\n!b", "b", kFile, kKeep},
    {"!b\nb", "b", kFile, kIgn},
    {"*.kez\n!keep.kez", "keep.kez", kFile, kKeep},
    {"*.kez\n!keep.kez", "a.kez", kFile, kIgn},
    {"!keep.kez", "other", kFile, kNone},
    {"b\n!", "b", kFile, kIgn},
    // A trailing "/" restricts to directories but does not anchor.
    {"out/", "out", kDir, kIgn},
    {"out/", "out", kFile, kNone},
    {"out/", "x/out", kDir, kIgn},
    {"!out/\nout", "out", kFile, kIgn},
    {"out//", "out", kDir, kNone},
    // A leading or middle "/" anchors.
    {"/out", "out", kFile, kIgn},
    {"/out", "x/out", kFile, kNone},
    {"doc/out", "doc/out", kFile, kIgn},
    {"doc/out", "x/doc/out", kFile, kNone},
    {"doc/out/", "doc/out", kDir, kIgn},
    {"doc/out/", "doc/out", kFile, kNone},
    {"//out", "out", kFile, kNone},
    // "*" and "?" stay inside one component.
    {"*.kez", "a/b/c.kez", kFile, kIgn},
    {"a/*.kez", "a/c.kez", kFile, kIgn},
    {"a/*.kez", "a/b/c.kez", kFile, kNone},
    {"a/*", "a/b", kDir, kIgn},
    {"?.kez", "a.kez", kFile, kIgn},
    {"?.kez", "ab.kez", kFile, kNone},
    {"x/a?b", "x/a/b", kFile, kNone},
    {"x/a*b", "x/a/b", kFile, kNone},
    {"*", ".hidden", kFile, kIgn},
    {"a*b*c", "aXbYc", kFile, kIgn},
    {"a*b*c", "aXcYb", kFile, kNone},
    {"\\*", "*", kFile, kIgn},
    {"\\*", "a", kFile, kNone},
    {"\\?", "a", kFile, kNone},
    // Bracket classes.
    {"[ab].kez", "b.kez", kFile, kIgn},
    {"[ab].kez", "c.kez", kFile, kNone},
    {"[!ab].kez", "c.kez", kFile, kIgn},
    {"[!ab].kez", "a.kez", kFile, kNone},
    {"[^ab].kez", "c.kez", kFile, kIgn},
    {"[^ab].kez", "b.kez", kFile, kNone},
    {"[a-c]", "b", kFile, kIgn},
    {"[a-c]", "d", kFile, kNone},
    {"[c-a]", "b", kFile, kNone},
    {"[]a]", "]", kFile, kIgn},
    {"[!]a]", "]", kFile, kNone},
    {"[!]a]", "b", kFile, kIgn},
    {"[a-]", "-", kFile, kIgn},
    {"[a-]b]", "-b]", kFile, kIgn},
    {"x[\\]]", "x]", kFile, kIgn},
    {"[a-\\z]", "z", kFile, kIgn},
    {"[[:digit:]]x", "7x", kFile, kIgn},
    {"[[:digit:]]x", "ax", kFile, kNone},
    {"[[:upper:][:digit:]]", "Q", kFile, kIgn},
    {"[[:alpha:]-z]", "-", kFile, kIgn},
    {"x[[:space:]]", "x\r", kFile, kIgn},
    {"x[[:space:]]", "x\f", kFile, kNone},
    {"x[[:punct:]]", "x_", kFile, kIgn},
    {"x[[:xdigit:]]", "xF", kFile, kIgn},
    {"x[[:xdigit:]]", "xg", kFile, kNone},
    {"[!ab]", "\xC3", kFile, kIgn},
    {"x[/]y", "x/y", kFile, kNone},
    {"x[!a]y", "x/y", kFile, kNone},
    // Malformed lines are dropped; the lines around them still count.
    {"[ab", "[ab", kFile, kNone},
    {"[ab\nc", "c", kFile, kIgn},
    {"[[:nope:]]", "n", kFile, kNone},
    {"b\\", "b", kFile, kNone},
    {"b\\", "b\\", kFile, kNone},
    {"!b\n[b", "b", kFile, kKeep},
    // Double stars.
    {"**/foo", "foo", kFile, kIgn},
    {"**/foo", "a/b/foo", kFile, kIgn},
    {"**/foo", "a/foox", kFile, kNone},
    {"**/a/b", "x/y/a/b", kFile, kIgn},
    {"**/a/b", "x/a/c/b", kFile, kNone},
    {"a/**", "a", kDir, kNone},
    {"a/**", "a/x", kFile, kIgn},
    {"a/**", "a/x/y", kFile, kIgn},
    {"a/**/", "a/x/y", kFile, kNone},
    {"a/**/", "a/x/y", kDir, kIgn},
    {"a/**/b", "a/b", kFile, kIgn},
    {"a/**/b", "a/x/b", kFile, kIgn},
    {"a/**/b", "a/x/y/b", kFile, kIgn},
    {"a/**/b", "a/xb", kFile, kNone},
    {"a/**/b", "xa/b", kFile, kNone},
    {"a/**/**/b", "a/b", kFile, kIgn},
    {"a/**/x/**/b", "a/p/x/q/r/b", kFile, kIgn},
    {"***/f", "d/e/f", kFile, kIgn},
    {"/**", "d/e/f", kFile, kIgn},
    {"**", "d", kDir, kIgn},
    // Stars that are not a whole component act as one "*".
    {"a**b", "aXXb", kFile, kIgn},
    {"x/a**b", "x/a/b", kFile, kNone},
    {"d/**f", "d/f", kFile, kIgn},
    {"d/**f", "d/e/f", kFile, kNone},
    {"**f", "d/f", kFile, kIgn},
    // Also right after a leading literal part, where git 2.39 lets it cross
    // "/" against its own documentation.
    {"/a**/e", "ab/e", kFile, kIgn},
    {"/a**/e", "ab/c/d/e", kFile, kNone},
};

TEST(IgnoreMatcher, VerdictOnThePathItself) {
  for (const VerdictCase& c : kVerdictCases) {
    IgnoreMatcher matcher = matcher_of(c.patterns);
    EXPECT_EQ(matcher.verdict(c.path, c.is_dir), c.expected)
        << "patterns \"" << c.patterns << "\" path \"" << c.path << "\"" << (c.is_dir ? " (dir)" : "") << ": got "
        << name_of(matcher.verdict(c.path, c.is_dir)) << ", want " << name_of(c.expected);
  }
}

struct SkipCase {
  std::string_view patterns;
  std::string_view path;
  bool is_dir;
  bool skipped;
};

// The walk rule: the path or any parent directory ignored.
const SkipCase kSkipCases[] = {
    {"build/", "build/x/y.kez", kFile, true},
    {"build/", "x/build", kFile, false},
    {"build/\n!build/keep.kez", "build/keep.kez", kFile, true},
    {"build/*\n!build/keep", "build/keep", kFile, false},
    {"build/*\n!build/keep", "build/other", kFile, true},
    {"*.kez\n!keep.kez", "keep.kez", kFile, false},
    {"*.kez\n!keep.kez", "a/b.kez", kFile, true},
    {"/a/b", "a/b/c/d", kFile, true},
    {"/a/b", "x/a/b/c", kFile, false},
    {"a", "x/a/y", kFile, true},
    {"a/", "x/a", kFile, false},
    {"b", "a/c", kFile, false},
    {"a\n!a/", "a/x", kFile, false},
    {"a/**\n!a/keep/", "a/keep/f", kFile, true},
    {"", "a/b", kFile, false},
};

TEST(IgnoreMatcher, SkipsWhenThePathOrAParentIsIgnored) {
  for (const SkipCase& c : kSkipCases) {
    IgnoreMatcher matcher = matcher_of(c.patterns);
    EXPECT_EQ(matcher.skips(c.path, c.is_dir), c.skipped)
        << "patterns \"" << c.patterns << "\" path \"" << c.path << "\"";
  }
}

// Patterns that a backtracking matcher takes exponential time on ("*a"
// over and over before a "*b"), and "**" over deep paths: matching steps
// through a set of states, so the work grows in proportion to the pattern
// and to the path. Doubling either doubles the steps, give or take the
// fixed cost of a call; a backtracking matcher would square them, or worse.
TEST(IgnoreMatcher, ManyStarsStayLinear) {
  struct Size {
    int stars;
    int name_length;
    int depth;
  };
  // The matcher's verdicts at one size, and the steps they took.
  auto run = [](const Size& size) {
    std::string stars;
    for (int i = 0; i < size.stars; ++i) stars += "*a";
    stars += "*b";
    std::string globs = "x";
    for (int i = 0; i < size.stars; ++i) globs += "/**";
    globs += "/b";
    const std::string name(static_cast<std::size_t>(size.name_length), 'a');
    std::string deep;
    for (int i = 0; i < size.depth; ++i) deep += "a/";
    deep += "c";
    const IgnoreMatcher matcher = matcher_of(stars + "\n" + globs);
    return analysis::steps_of([&] {
      EXPECT_EQ(matcher.verdict(name, kFile), kNone) << size.stars;
      EXPECT_EQ(matcher.verdict(name + "b", kFile), kIgn) << size.stars;
      EXPECT_EQ(matcher.verdict("x/" + deep, kFile), kNone) << size.stars;
      EXPECT_EQ(matcher.verdict("x/" + deep.substr(0, deep.size() - 1) + "b", kFile), kIgn) << size.stars;
      EXPECT_FALSE(matcher.skips("x/" + deep, kFile)) << size.stars;
    });
  };
  const Size base{30, 2000, 300};
  const std::uint64_t steps = run(base);
  // Every byte of every path costs at least a step.
  ASSERT_GE(steps, 2u * 2000 + 3u * 600);
  struct Grown {
    const char* what;
    Size size;
  };
  const std::vector<Grown> grown = {
      {"twice the stars", {60, 2000, 300}},
      {"a name twice as long", {30, 4000, 300}},
      {"a path twice as deep", {30, 2000, 600}},
  };
  for (const Grown& g : grown) {
    const std::uint64_t more = run(g.size);
    EXPECT_GT(more, steps) << g.what;
    EXPECT_LE(more, steps * 2 + steps / 4) << g.what << ": " << steps << " steps grew to " << more;
  }
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST(ProjectIgnore, ReadsTheThreeFilesInOrderAndNoSubdirectoryFiles) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.path() / ".gitignore", "b.kez\n*.tmp\n!z\nlast");  // no final newline
  write_file(dir.path() / ".ignore", "!c.tmp\nnext\n");
  write_file(dir.path() / ".kezignore", "!b.kez\nz\n");
  write_file(dir.path() / "sub/.gitignore", "c.kez\n");
  fs::create_directories(dir.path() / ".gitignore.d");

  auto matcher = project_ignore(dir.path() / "sub" / "..");
  ASSERT_TRUE(matcher.has_value());
  EXPECT_EQ(matcher->anchor(), fs::canonical(dir.path()));
  const VerdictCase cases[] = {
      {"", "b.kez", kFile, kKeep},      // .kezignore re-includes what .gitignore excluded
      {"", "a.tmp", kFile, kIgn},       //
      {"", "c.tmp", kFile, kKeep},      // .ignore overrides .gitignore
      {"", "z", kFile, kIgn},           // .kezignore overrides .gitignore's negation
      {"", "last", kFile, kIgn},        // a missing final newline does not join files
      {"", "next", kFile, kIgn},        //
      {"", "lastnext", kFile, kNone},   //
      {"", "sub/c.kez", kFile, kNone},  // sub/.gitignore is not read
  };
  for (const VerdictCase& c : cases) {
    EXPECT_EQ(matcher->verdict(c.path, c.is_dir), c.expected) << c.path;
  }
}

TEST(ProjectIgnore, NoRulesGiveNoMatcher) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_FALSE(project_ignore(dir.path() / "missing").has_value());
  EXPECT_FALSE(project_ignore(dir.path()).has_value());
  write_file(dir.path() / ".gitignore", "# only a comment\n\n");
  fs::create_directories(dir.path() / ".ignore");  // a directory, not a file
  EXPECT_FALSE(project_ignore(dir.path()).has_value());
  write_file(dir.path() / ".kezignore", "[unclosed\n");
  EXPECT_FALSE(project_ignore(dir.path()).has_value());
}

TEST(ProjectIgnore, AFifoIsNotRead) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(::mkfifo((dir.path() / ".gitignore").c_str(), 0600), 0);
  write_file(dir.path() / ".kezignore", "x\n");
  auto matcher = project_ignore(dir.path());
  ASSERT_TRUE(matcher.has_value());
  EXPECT_EQ(matcher->verdict("x", kFile), kIgn);
}

TEST(ProjectIgnore, SkipsByPathJudgesOnlyPathsBelowTheAnchor) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.path() / ".gitignore", "/build/\n*.tmp\n");
  auto matcher = project_ignore(dir.path());
  ASSERT_TRUE(matcher.has_value());
  const fs::path root = matcher->anchor();
  struct {
    fs::path path;
    bool is_dir;
    bool skipped;
  } cases[] = {
      {root / "build", kDir, true},
      {root / "build" / "x.kez", kFile, true},
      {root / "src" / "build", kDir, false},
      {root / "src" / "a.tmp", kFile, true},
      {root / "src" / ".." / "build" / "x.kez", kFile, true},
      {root, kDir, false},
      {root.parent_path() / "a.tmp", kFile, false},
      {root.string() + "x" + "/a.tmp", kFile, false},
      {fs::path("relative/a.tmp"), kFile, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matcher->skips_path(c.path, c.is_dir), c.skipped) << c.path;
  }
}

// ---- git as the oracle ----------------------------------------------------

// Runs a program with stdin and stdout redirected to files and a clean git
// environment: no system or global configuration, no global excludes file.
int run_program(const std::vector<std::string>& args, const fs::path& in, const fs::path& out, const fs::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("GIT_") || entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_CONFIG_HOME=" + home.string());
  env_text.push_back("GIT_CONFIG_NOSYSTEM=1");
  env_text.push_back("GIT_CONFIG_GLOBAL=/dev/null");
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A small deterministic generator, so every run checks the same cases.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

struct Entry {
  std::string path;
  bool is_dir;
};

// Names chosen so the pattern pieces below hit and miss them: case,
// extensions, spaces, and bytes that are pattern syntax.
const char* const kNames[] = {"a",   "b",   "ab", "ba",  "abc", "a.c", "b.kez", "A",
                              "x y", "a ",  "[a]", "#a", "!a",  "a*",  "\xC3\xA9", "-"};

std::vector<Entry> make_tree(Rng& rng) {
  std::vector<Entry> entries;
  struct Pending {
    std::string path;
    int depth;
  };
  std::vector<Pending> dirs = {{"", 0}};
  while (!dirs.empty()) {
    Pending dir = dirs.back();
    dirs.pop_back();
    for (const char* name : kNames) {
      if (!rng.chance(dir.depth == 0 ? 80 : 30)) continue;
      std::string path = dir.path.empty() ? name : dir.path + "/" + name;
      bool is_dir = dir.depth < 3 && rng.chance(45);
      if (is_dir) dirs.push_back({path, dir.depth + 1});
      entries.push_back({path, is_dir});
    }
  }
  return entries;
}

void materialise(const std::vector<Entry>& entries, const fs::path& root) {
  fs::create_directories(root);
  for (const Entry& entry : entries) {
    if (entry.is_dir) {
      fs::create_directories(root / entry.path);
    } else {
      write_file(root / entry.path, "");
    }
  }
}

const char* const kPieces[] = {
    "a",     "b",    "ab",    "abc",   "a.c",   "*.c",   "*.kez", "*",      "?",     "a*",    "*b",
    "?b",    "[ab]", "[!a]",  "[^a]",  "[a-c]", "[]a]",  "[a-]",  "**",     "***",   "A",     "\xC3\xA9",
    "x y",   "a\\ ", "\\#a",  "#a",    "\\!a",  "!a",    "\\[a]", "\\*",    "a\\*",  "b.kez", "[[:upper:]]",
    "*a*",   "-",    "[[:alpha:]]",    "?**",   "**b",   "x?y",   "[ab]*",  "\\a",   "[!ab]*", "[a",
};

std::string make_line(Rng& rng) {
  if (rng.chance(4)) return "";
  if (rng.chance(4)) return "#a";
  std::string line;
  if (rng.chance(25)) line += "!";
  if (rng.chance(20)) line += "/";
  std::size_t parts = 1 + rng.below(rng.chance(50) ? 1 : 3);
  for (std::size_t i = 0; i < parts; ++i) {
    if (i > 0) line += "/";
    line += rng.pick(kPieces);
  }
  if (rng.chance(20)) line += "/";
  if (rng.chance(10)) line += "  ";
  if (rng.chance(5)) line += "\r";
  return line;
}

// Every round draws a few pattern lines spread over the three files and
// compares the walk's verdict on every path of a fixed tree with git's. To
// spend one git process on many rounds, each round of a batch has its own
// copy of the tree in a subdirectory whose .gitignore holds the three files
// joined; patterns of a subdirectory's .gitignore are relative to it, as
// ours are to the anchor.
//
// One git deviation from its documented rules is left out of the draws: a
// "**" right after the leading literal part of an anchored pattern ("/a**",
// "a**/b") crosses "/" in git 2.39, where the documentation makes it a
// plain "*". We follow the documentation; the table above pins that down.
TEST(IgnoreMatcherOracle, AgreesWithGitCheckIgnore) {
  constexpr int kBatches = 15;
  constexpr int kRoundsPerBatch = 20;
  test_support::TempDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const fs::path repo = scratch.path() / "repo";
  const fs::path mine = scratch.path() / "mine";
  const fs::path query = scratch.path() / "paths";
  const fs::path answer = scratch.path() / "answer";
  const fs::path empty = scratch.path() / "empty";
  fs::create_directories(repo);
  fs::create_directories(mine);
  write_file(empty, "");
  if (run_program({"git", "init", "-q", repo.string()}, empty, answer, scratch.path()) != 0) {
    GTEST_SKIP() << "git is not available";
  }

  Rng rng(0x6b657a);
  const std::vector<Entry> entries = make_tree(rng);
  ASSERT_GT(entries.size(), 100u);
  std::string paths;
  for (int r = 0; r < kRoundsPerBatch; ++r) {
    const std::string round_dir = "r" + std::to_string(r);
    materialise(entries, repo / round_dir);
    for (const Entry& entry : entries) paths += round_dir + "/" + entry.path + '\0';
  }
  write_file(query, paths);

  int mismatches = 0;
  for (int batch = 0; batch < kBatches && mismatches < 10; ++batch) {
    std::vector<std::array<std::string, 3>> rounds(kRoundsPerBatch);
    for (int r = 0; r < kRoundsPerBatch; ++r) {
      std::array<std::string, 3>& files = rounds[r];
      std::size_t lines = 1 + rng.below(8);
      for (std::size_t i = 0; i < lines; ++i) files[rng.below(3)] += make_line(rng) + "\n";
      for (std::string& file : files) {
        if (!file.empty() && rng.chance(30)) file.pop_back();  // no final newline
      }
      write_file(repo / ("r" + std::to_string(r)) / ".gitignore", files[0] + "\n" + files[1] + "\n" + files[2]);
    }
    // Status 1 means that no path is ignored.
    const int status = run_program({"git", "-C", repo.string(), "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"},
                                   query, answer, scratch.path());
    ASSERT_TRUE(status == 0 || status == 1) << "git check-ignore exited with " << status;
    // Records of four fields: source, line, pattern, path; the first three
    // are empty when nothing matched.
    std::vector<std::string> fields;
    const std::string text = read_file(answer);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      fields.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(fields.size(), entries.size() * kRoundsPerBatch * 4);

    for (int r = 0; r < kRoundsPerBatch; ++r) {
      const std::array<std::string, 3>& files = rounds[r];
      for (std::size_t i = 0; i < 3; ++i) write_file(mine / IgnoreMatcher::kFileNames[i], files[i]);
      const std::optional<IgnoreMatcher> matcher = project_ignore(mine);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::size_t record = (r * entries.size() + i) * 4;
        ASSERT_EQ(fields[record + 3], "r" + std::to_string(r) + "/" + entry.path);
        const IgnoreVerdict want = fields[record].empty()               ? kNone
                                   : fields[record + 2].starts_with('!') ? kKeep
                                                                         : kIgn;
        IgnoreVerdict got = kNone;
        if (matcher && matcher->skips(entry.path, entry.is_dir)) {
          got = kIgn;
        } else if (matcher) {
          got = matcher->verdict(entry.path, entry.is_dir);
        }
        if (got != want) {
          ++mismatches;
          ADD_FAILURE() << "batch " << batch << " round " << r << ", patterns:\n"
                        << files[0] << "\n--\n" << files[1] << "\n--\n" << files[2] << "\npath \"" << entry.path
                        << "\"" << (entry.is_dir ? " (dir)" : "") << ": got " << name_of(got) << ", git says "
                        << name_of(want) << " (" << fields[record + 1] << ": " << fields[record + 2] << ")";
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kez::lsp

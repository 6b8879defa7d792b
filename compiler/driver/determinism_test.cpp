// The same program must give the same bytes, whatever the order in which
// its files were created (directory listings follow it on many file
// systems), wherever the project lies and whichever directory the compiler
// is started from. Everything here goes through `kezc build` itself and
// compares the files it writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/project/file_set_text.hpp"
#include "compiler/driver/command.hpp"

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

// Several modules in nested directories that refer to each other, with
// items of every kind whose generated order could depend on a listing or a
// hash: structs, enums, traits with default methods, impls, generics,
// closures, constants and top-level statements in more than one module.
constexpr const char* kProgram = R"(let shapes = [geometry::circle::make(2), geometry::rect::make(3, 4)];
let mut total = 0;
for s in shapes.iter() {
    total += geometry::area(s);
}
print("total {}", total);
print("{}", util::text::banner("done"));
print("{}", util::math::clamp(15, 0, 10));
let c = util::counter::Counter { hits: 0 };
print("{}", c.describe());
// file: geometry.kez
pub enum Shape {
    Circle(i64),
    Rect { w: i64, h: i64 },
}

pub fn area(s: Shape) -> i64 {
    match s {
        Shape::Circle(r) => 3 * r * r,
        Shape::Rect { w, h } => w * h,
    }
}
// file: geometry/circle.kez
pub fn make(r: i64) -> geometry::Shape {
    geometry::Shape::Circle(r)
}
// file: geometry/rect.kez
pub fn make(w: i64, h: i64) -> geometry::Shape {
    geometry::Shape::Rect { w: w, h: h }
}
// file: util/text.kez
pub fn banner(s: String) -> String {
    let decorate = |t: String| format("== {} ==", t);
    decorate(s)
}
// file: util/math.kez
pub fn clamp(v: i64, lo: i64, hi: i64) -> i64 {
    if v < lo { lo } else if v > hi { hi } else { v }
}

pub fn largest(values: Vec<i64>) -> Option<i64> {
    let mut best: Option<i64> = None;
    for v in values.iter() {
        best = match best {
            Some(b) if b >= v => Some(b),
            _ => Some(v),
        };
    }
    best
}
// file: util/counter.kez
pub trait Describe {
    fn name(&self) -> String;
    fn describe(&self) -> String {
        format("counter {}", self.name())
    }
}

pub struct Counter {
    pub hits: i64,
}

impl Describe for Counter {
    fn name(&self) -> String {
        format("{}", self.hits)
    }
}
// file: zeta.kez
pub fn unused_but_compiled() -> i64 { 26 }
// file: alpha.kez
pub fn also_unused() -> i64 { 1 }
)";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes the working directory for one scope.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path saved_;
};

class Determinism : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-determinism-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }

  // Writes the program's files under `dir` in the given order of indices
  // into the file set.
  void write_project(const fs::path& dir, const std::vector<std::size_t>& order) {
    const auto files = project::split_file_set(kProgram);
    ASSERT_EQ(order.size(), files.size());
    for (std::size_t i : order) {
      const fs::path path = dir / files[i].path;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << files[i].text;
    }
  }

  static std::size_t file_count() { return project::split_file_set(kProgram).size(); }

  // Runs `kezc build <input> -o <out>` from `cwd`; the written Lua and map.
  struct Built {
    std::string lua;
    std::string map;
  };
  Built build(const fs::path& cwd, const std::string& input, const std::string& out) {
    RunResult run;
    {
      InDirectory in(cwd);
      run = run_kezc({"build", input, "-o", out});
    }
    EXPECT_EQ(run.status, 0) << run.err;
    const fs::path lua = cwd / out;
    return Built{read_all(lua), read_all(fs::path(lua.string() + ".kez-map.json"))};
  }

  fs::path base_;
};

TEST_F(Determinism, FileCreationOrderAndProjectLocationDoNotChangeTheOutput) {
  std::vector<std::size_t> forward(file_count());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  // Root last, children interleaved: another listing order again.
  std::vector<std::size_t> shuffled;
  for (std::size_t i = 1; i < forward.size(); i += 2) shuffled.push_back(i);
  for (std::size_t i = 2; i < forward.size(); i += 2) shuffled.push_back(i);
  shuffled.push_back(0);

  const fs::path a = base_ / "first";
  const fs::path b = base_ / "second" / "deeper";
  const fs::path c = base_ / "third";
  write_project(a, forward);
  write_project(b, backward);
  write_project(c, shuffled);

  // Relative paths throughout, so the paths recorded in the map are equal
  // too and the whole output must match byte for byte.
  const Built one = build(a, "main.kez", "out.lua");
  const Built two = build(b, "main.kez", "out.lua");
  const Built three = build(c, "main.kez", "out.lua");
  ASSERT_FALSE(one.lua.empty());
  ASSERT_FALSE(one.map.empty());
  EXPECT_EQ(one.lua, two.lua);
  EXPECT_EQ(one.map, two.map);
  EXPECT_EQ(one.lua, three.lua);
  EXPECT_EQ(one.map, three.map);

  // The same directory built twice in one process gives the same bytes.
  const Built again = build(a, "main.kez", "out.lua");
  EXPECT_EQ(one.lua, again.lua);
  EXPECT_EQ(one.map, again.map);
}

TEST_F(Determinism, TheWorkingDirectoryOnlyChangesHowPathsAreShown) {
  std::vector<std::size_t> forward(file_count());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  const fs::path project_dir = base_ / "proj";
  write_project(project_dir, forward);

  const Built inside = build(project_dir, "main.kez", "out.lua");
  const Built outside = build(base_, "proj/main.kez", "proj/out.lua");
  const Built absolute = build(fs::path("/"), (project_dir / "main.kez").string(), (project_dir / "out.lua").string());
  ASSERT_FALSE(inside.lua.empty());
  EXPECT_EQ(inside.lua, outside.lua);
  EXPECT_EQ(inside.lua, absolute.lua);

  // The maps name the files as the command line reached them; with that
  // prefix taken out they are the same document.
  auto without = [](std::string text, const std::string& prefix) {
    for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
  };
  // From inside, the modules found beside a bare "main.kez" are shown under
  // "./".
  EXPECT_NE(outside.map.find("\"proj/main.kez\""), std::string::npos) << outside.map;
  EXPECT_EQ(without(outside.map, "proj/"), without(inside.map, "./"));
  EXPECT_EQ(without(absolute.map, project_dir.string() + "/"), without(inside.map, "./"));
}

// Every file of the modules layout, by its path under the output directory.
std::map<std::string, std::string> read_tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).generic_string()] = read_all(entry.path());
  }
  return files;
}

TEST_F(Determinism, TheModulesLayoutAndItsManifestDoNotDependOnCreationOrder) {
  std::vector<std::size_t> forward(file_count());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  const fs::path a = base_ / "first";
  const fs::path b = base_ / "second";
  write_project(a, forward);
  write_project(b, backward);

  auto build_modules = [](const fs::path& cwd) {
    InDirectory in(cwd);
    const RunResult run = run_kezc({"build", "main.kez", "--emit", "modules", "--out-dir", "out"});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_tree(cwd / "out");
  };
  const auto one = build_modules(a);
  const auto two = build_modules(b);
  ASSERT_TRUE(one.contains("kez-artifact.json"));
  EXPECT_GE(one.size(), file_count() + 1);  // a Lua file per module and the manifest
  EXPECT_EQ(one, two);
  // Built again over its own output, nothing changes either.
  EXPECT_EQ(build_modules(a), one);
}

}  // namespace
}  // namespace kez::driver

// Definitions, built-in targets and implementations at a cursor, over
// small workspaces with "$0" marking the cursor in one file.
#include "server/ide/definitions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

struct Fixture {
  AnalysisHost host;
  Analysis analysis;
  ProjectPosition position;
  std::vector<test::FileSpec> files;  // without the marker
};

Fixture fixture(std::vector<test::FileSpec> files) {
  ProjectPosition position{FileId(0), 0, kProject};
  for (test::FileSpec& spec : files) {
    if (spec.text.find("$0") == std::string::npos) continue;
    const test::Marked cursor = test::marked(spec.text);
    spec.text = cursor.text;
    position = ProjectPosition{FileId(spec.id), cursor.offset, kProject};
  }
  AnalysisHost host = test::host_with(files);
  Analysis analysis = host.snapshot();
  return Fixture{std::move(host), std::move(analysis), position, std::move(files)};
}

// "file:text" of a target, the text cut from the fixture's file.
std::string describe(const Fixture& f, const NavigationTarget& target) {
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != target.file) continue;
    if (target.range.end > spec.text.size() || target.range.start > target.range.end) return "bad range";
    return std::to_string(spec.id) + ":" + spec.text.substr(target.range.start, target.range.length()) + "@" +
           std::to_string(target.range.start);
  }
  return "unknown file";
}

std::string definition(const Fixture& f) {
  auto target = goto_definition(f.analysis, f.position);
  return target ? describe(f, *target) : "none";
}

std::string implementations(const Fixture& f) {
  std::string out;
  for (const NavigationTarget& target : goto_implementation(f.analysis, f.position)) {
    if (!out.empty()) out += " ";
    out += describe(f, target);
  }
  return out.empty() ? "empty" : out;
}

TEST(GotoDefinition, CursorTable) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a function used in another module",
       {{1, "/w/main.kez", "fn main() { util::hel$0per() }"}, {2, "/w/util.kez", "pub fn helper() {}"}},
       "2:helper@7"},
      {"a declaration answers to itself", {{1, "/w/main.kez", "fn fo$0o() {}"}}, "1:foo@3"},
      {"a field after a dot",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn main() { let p = P { x: 1 }; p.$0x; }"}}, "1:x@11"},
      {"a field named in a struct literal",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn main() { let p = P { $0x: 1 }; }"}}, "1:x@11"},
      {"an impl method called after a dot",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn main() { let p = P {}; p.$0get(); }"}},
       "1:get@24"},
      {"a local's use answers its binding",
       {{1, "/w/main.kez", "fn main() { let value = 1; let y = val$0ue; }"}}, "1:value@16"},
      {"a local's own declaration", {{1, "/w/main.kez", "fn main() { let va$0lue = 1; }"}}, "1:value@16"},
      {"a parameter", {{1, "/w/main.kez", "fn f(count: i64) -> i64 { cou$0nt }"}}, "1:count@5"},
      {"a standard function is not a project definition", {{1, "/w/main.kez", "fn main() { pri$0nt(\"a\") }"}},
       "none"},
      {"a standard method is not a project definition",
       {{1, "/w/main.kez", "fn f(v: Vec<i64>) { v.$0push(1); }"}}, "none"},
      {"punctuation", {{1, "/w/main.kez", "fn main() { 1 +$0 2 }"}}, "none"},
      {"a name defined nowhere", {{1, "/w/main.kez", "fn main() { nowh$0ere() }"}}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(definition(fixture(c.files)), c.expected) << c.name;
}

TEST(GotoDefinition, UnknownFileOrProjectAnswersNone) {
  Fixture f = fixture({{1, "/w/main.kez", "fn fo$0o() {}"}});
  EXPECT_FALSE(goto_definition(f.analysis, ProjectPosition{FileId(77), 0, kProject}));
  EXPECT_FALSE(goto_builtin_definition(f.analysis, ProjectPosition{FileId(77), 0, kProject}));
  EXPECT_TRUE(goto_implementation(f.analysis, ProjectPosition{FileId(77), 0, kProject}).empty());
}

TEST(GotoBuiltinDefinition, StandardNamesAnswerTheirDeclarationFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;  // empty: none
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"a standard function", "fn main() { form$0at(\"a\") }", "fmt.kezi", 6},
      {"a standard type", "fn f(v: V$0ec<i64>) {}", "vec.kezi", 3},
      {"a cursor right after the name", "fn main() { print$0(\"a\") }", "fmt.kezi", 5},
      {"a standard method after a dot", "fn f(v: Vec<i64>) { v.$0push(1); }", "vec.kezi", 4},
      {"a project name", "fn main() { ma$0in() }", "", 0},
      {"a keyword", "f$0n main() {}", "", 0},
  };
  for (const Case& c : cases) {
    Fixture f = fixture({{1, "/w/main.kez", c.text}});
    auto target = goto_builtin_definition(f.analysis, f.position);
    if (std::string(c.path).empty()) {
      EXPECT_FALSE(target) << c.name;
      continue;
    }
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->path, c.path) << c.name;
    EXPECT_EQ(target->range.length(), c.length) << c.name;
    EXPECT_GT(target->range.start, 0u) << c.name;
  }
}

TEST(GotoImplementation, TraitMethodsAndOthers) {
  const char* const trait_file =
      "pub trait Shape { fn area(&self) -> i64; fn name(&self) -> i64; }\n"
      "struct Sq {}\n"
      "impl Shape for Sq { fn name(&self) -> i64 { 1 } fn area(&self) -> i64 { 2 } }\n";
  const char* const other_file =
      "struct Ci {}\n"
      "impl Shape for Ci { fn area(&self) -> i64 { 3 } }\n"
      "impl Ci { fn area(&self) -> i64 { 4 } }\n";
  struct Case {
    const char* name;
    std::string main;
    std::string other;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"on the trait's method, every impl's in file order",
       std::string(trait_file).replace(std::string(trait_file).find("area"), 0, "$0"), other_file,
       "1:area@130 2:area@36"},
      {"another method of the trait", std::string(trait_file).replace(std::string(trait_file).find("name"), 0, "$0"),
       other_file, "1:name@102"},
      {"an inherent method", trait_file,
       std::string(other_file).replace(std::string(other_file).rfind("area"), 0, "$0"), "empty"},
      {"an impl's method", trait_file,
       std::string(other_file).replace(std::string(other_file).find("area"), 0, "$0"), "empty"},
      {"a function", std::string(trait_file) + "fn f$0ree() {}", other_file, "empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(implementations(fixture({{1, "/w/main.kez", c.main}, {2, "/w/other.kez", c.other}})), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kez::ide

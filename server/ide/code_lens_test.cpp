// Code-lens titles of a document's definitions, in the map's order.
#include "server/ide/code_lens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

// "name: title", the name cut from the text at the lens' offset.
std::vector<std::string> lenses(const Analysis& analysis, FileId file, const std::string& text) {
  std::vector<std::string> out;
  for (const CodeLensEntry& lens : code_lenses(analysis, kProject, file)) {
    // The lens carries only the start of the name, so its end is found by scanning identifier
    // characters. The cast to unsigned char matters because std::isalnum is undefined for negative
    // values.
    std::size_t end = lens.offset;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    out.push_back(text.substr(lens.offset, end - lens.offset) + ": " + lens.title);
  }
  return out;
}

TEST(CodeLens, TitlesByKind) {
  // The source mixes kinds that get a lens with ones that must not: the annotation, the enum, the
  // module and the extern function are missing from the expected list.
  const std::string main =
      "#[targets(function)]\nannotation tag();\n"
      "enum E { A, B }\n"
      "mod inner { }\n"
      "extern \"lua\" {\n    fn ext();\n}\n"
      "struct Lonely { field: i64 }\n"
      "struct Point {}\n"
      "trait Shape { fn area(&self) -> i64; }\n"
      "trait Unused {}\n"
      "impl Point { fn get(&self) -> i64 { 1 } }\n"
      "impl Shape for Point { fn area(&self) -> i64 { self.get() } }\n"
      "impl Shape for other::Sq { fn area(&self) -> i64 { 2 } }\n"
      "fn unused() {}\n"
      "fn main() { let p = Point {}; p.get(); other::helper(); }\n";
  const std::string other = "pub struct Sq {}\npub fn helper() {}\n";
  AnalysisHost host = test::host_with({{1, "/w/main.kez", main}, {2, "/w/other.kez", other}});
  const Analysis analysis = host.snapshot();
  // Point counts its inherent impl and the Shape impl, while Shape counts the impls for Point and
  // other::Sq. The two references to get are self.get() and p.get(). The name area appears three
  // times, once for the trait's signature and once for each impl's method.
  EXPECT_EQ(lenses(analysis, FileId(1), main), (std::vector<std::string>{
                                                   "Lonely: struct",
                                                   "Point: 2 impl(s)",
                                                   "Shape: 2 impl(s)",
                                                   "area: 0 reference(s)",
                                                   "Unused: trait",
                                                   "get: 2 reference(s)",
                                                   "area: 0 reference(s)",
                                                   "area: 0 reference(s)",
                                                   "unused: 0 reference(s)",
                                                   "main: 0 reference(s)",
                                               }));
  // Both counts come from the other file: the impl for other::Sq and the call other::helper() are
  // written in main.kez.
  EXPECT_EQ(lenses(analysis, FileId(2), other),
            (std::vector<std::string>{"Sq: 1 impl(s)", "helper: 1 reference(s)"}));
}

TEST(CodeLens, NothingWithoutAProjectMap) {
  // The file holds a function, which would get a "0 reference(s)" lens in a mapped project, so the
  // empty list comes from the way this host is set up.
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn main() {}"}}, false);
  EXPECT_TRUE(code_lenses(host.snapshot(), kProject, FileId(1)).empty());
}

}  // namespace
}  // namespace kez::ide

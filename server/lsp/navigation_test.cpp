#include "server/lsp/navigation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// The result of a request at one position of a document.
Json at(testing::Harness& h, const std::string& method, const std::string& uri, std::uint32_t line,
        std::uint32_t character) {
  return testing::result_of(
      h, method, {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}});
}

Json location(const std::string& uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{"uri", uri},
          {"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}}};
}

TEST(DefinitionRequest, ProjectTargetsStandardLibraryFallbackAndNull) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "struct P { x: i64 }\n"
         "fn helper() -> i64 { 1 }\n"
         "fn main() {\n"
         "    let p = P { x: helper() };\n"  // line 3
         "    let y = p.x;\n"                // line 4
         "    print(\"é\");\n"               // line 5
         "    y\n"                           // line 6
         "}\n");
  EXPECT_EQ(at(h, "textDocument/definition", uri, 3, 20), location(uri, 1, 3, 9));  // helper
  EXPECT_EQ(at(h, "textDocument/definition", uri, 4, 14), location(uri, 0, 11, 12));  // p.x
  EXPECT_EQ(at(h, "textDocument/definition", uri, 6, 4), location(uri, 4, 8, 9));    // y
  EXPECT_EQ(at(h, "textDocument/definition", uri, 3, 4), nullptr);                   // `let`

  // A standard function has no project definition: its declaration inside
  // the standard library's directory answers.
  const Json builtin = at(h, "textDocument/definition", uri, 5, 5);
  ASSERT_TRUE(builtin.is_object()) << builtin.dump();
  EXPECT_TRUE(builtin["uri"].get<std::string>().ends_with("/fmt.kezi")) << builtin.dump();
  const Json& range = builtin["range"];
  EXPECT_EQ(range["start"]["line"], range["end"]["line"]);
  EXPECT_EQ(range["end"]["character"].get<int>() - range["start"]["character"].get<int>(), 5) << builtin.dump();

  EXPECT_EQ(at(h, "textDocument/definition", dir.uri("unknown.kez"), 0, 0), nullptr);
}

TEST(ImplementationRequest, TraitMethodsAnswerEveryImplAndOthersNull) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "trait Shape { fn area(&self) -> i64; }\n"
         "struct Sq {}\n"
         "struct Ci {}\n"
         "impl Shape for Ci { fn area(&self) -> i64 { 3 } }\n"  // line 3
         "impl Shape for Sq { fn area(&self) -> i64 { 2 } }\n"  // line 4
         "impl Sq { fn side(&self) -> i64 { 1 } }\n");          // line 5
  EXPECT_EQ(at(h, "textDocument/implementation", uri, 0, 18),
            Json::array({location(uri, 3, 23, 27), location(uri, 4, 23, 27)}));
  EXPECT_EQ(at(h, "textDocument/implementation", uri, 5, 14), nullptr);  // an inherent method
  EXPECT_EQ(at(h, "textDocument/implementation", uri, 1, 8), nullptr);   // a struct
  EXPECT_EQ(at(h, "textDocument/implementation", dir.uri("unknown.kez"), 0, 0), nullptr);

  const Response invalid = testing::answer_to(h, "textDocument/implementation", {{"textDocument", {{"uri", uri}}}});
  ASSERT_TRUE(invalid.error);
  EXPECT_EQ(invalid.error->code, error_code::kInvalidParams);
  EXPECT_TRUE(invalid.error->message.starts_with("invalid goto-impl params: textDocument/implementation: "))
      << invalid.error->message;
}

}  // namespace
}  // namespace kez::lsp

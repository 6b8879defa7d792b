/*
 * Sends lens requests through a test harness and compares the complete JSON answer with a
 * hand-written one. One test opens a document and expects a lens for each counted name, in source
 * order. The other covers the two answers without lenses, null and the empty array.
 */
#include "server/lsp/code_lens.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json lenses_of(testing::Harness& h, const std::string& uri) {
  return testing::result_of(h, "textDocument/codeLens", {{"textDocument", {{"uri", uri}}}});
}

// The expected shape of a lens: an empty range, a command whose identifier is empty, and no other
// keys, since the comparison is exact.
Json lens(std::uint32_t line, std::uint32_t character, const std::string& title) {
  const Json at{{"line", line}, {"character", character}};
  return {{"range", {{"start", at}, {"end", at}}}, {"command", {{"title", title}, {"command", ""}}}};
}

TEST(CodeLensRequest, CountersAtTheStartOfEachName) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "enum E { A }\n"
         "struct Lonely { x: i64 }\n"
         "trait Shape { fn area(&self) -> i64; }\n"
         "struct Sq {}\n"
         "impl Shape for Sq { fn area(&self) -> i64 { 1 } }\n"
         "impl Shape for Lonely { fn area(&self) -> i64 { 2 } }\n"
         "/* é */ fn unused() {}\n"
         "struct Bare {}\n");
  EXPECT_EQ(lenses_of(h, uri), Json::array({
                                   lens(1, 7, "1 impl(s)"),
                                   lens(2, 6, "2 impl(s)"),
                                   lens(2, 17, "0 reference(s)"),
                                   lens(3, 7, "1 impl(s)"),
                                   lens(4, 23, "0 reference(s)"),
                                   lens(5, 27, "0 reference(s)"),
                                   lens(6, 11, "0 reference(s)"),
                                   lens(7, 7, "struct"),
                               }));
}

TEST(CodeLensRequest, UnknownDocumentsAndFilesOutsideEveryProject) {
  testing::TempDir dir;
  testing::Harness h;
  EXPECT_EQ(lenses_of(h, dir.uri("never.kez")), nullptr);

  // Known, with text, but given to no project.
  const std::string uri = dir.uri("loose.kez");
  const FileId file = h.server.ensure_file_id(uri);
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{analysis::SourceRootId(40), analysis::kWorkspaceRoot});
  change.set_file_with_path(file, analysis::SourceRootId(40), analysis::kSourceFile,
                            std::string_view(h.server.doc_key(uri)), "fn f() {}");
  h.server.apply_change(std::move(change));
  // Holds the premise of the test: inside a project, the function would get a lens of its own.
  ASSERT_FALSE(h.server.file_projects().contains(file));
  EXPECT_EQ(lenses_of(h, uri), Json::array());
}

}  // namespace
}  // namespace kez::lsp

/*
 * Drives the two rename requests through a test harness and checks the JSON that comes back. The
 * tests open documents in a temporary directory, send a position, and compare the answer with
 * ranges or edits built by the small helpers here. Successful answers are compared as whole JSON
 * values, while refusals are checked by error code and exact message, so rewording a message in
 * the server breaks these tests.
 */
#include "server/lsp/rename.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using testing::position_params;

// The end is exclusive: `value` starting at character 16 gives 16 to 21.
Json rename_range(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
}

Json edit(std::uint32_t line, std::uint32_t start, std::uint32_t end, const std::string& text) {
  return {{"range", rename_range(line, start, end)}, {"newText", text}};
}

// Hands back the whole response instead of its result, so that a caller can inspect the error of a
// refused rename.
Response rename_at(testing::Harness& h, const std::string& uri, std::uint32_t line, std::uint32_t character,
                   const std::string& new_name) {
  Json params = position_params(uri, line, character);
  params["newName"] = new_name;
  return testing::answer_to(h, "textDocument/rename", std::move(params));
}

// ASSERT_TRUE leaves only this helper when it fails, which keeps the lines after it from reading
// an absent error; the calling test goes on.
void expect_refused(const Response& response) {
  ASSERT_TRUE(response.error) << (response.result ? response.result->dump() : "");
  EXPECT_EQ(response.error->code, error_code::kInvalidParams);
  EXPECT_EQ(response.error->message, "cannot rename at this position");
}

TEST(RenameRequests, PrepareAnswersTheNameUnderTheCursorOrNull) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string main = dir.uri("main.kez");
  const std::string util = dir.uri("util.kez");
  h.open(util, "pub fn helper() {}\n");
  h.open(main, "fn main() {\n    let /* é */ value = 1;\n    util::helper();\n    value\n}\n");
  // Ranges count UTF-16 units: "é" is one.
  EXPECT_EQ(testing::result_of(h, "textDocument/prepareRename", position_params(main, 1, 18)), rename_range(1, 16, 21));
  // On a use, the use's own name in this document: the declaration of
  // `helper` lies in another file, whose range means nothing here.
  EXPECT_EQ(testing::result_of(h, "textDocument/prepareRename", position_params(main, 3, 4)), rename_range(3, 4, 9));
  EXPECT_EQ(testing::result_of(h, "textDocument/prepareRename", position_params(main, 2, 11)), rename_range(2, 10, 16));
  // Character 11 is the end of the line, just past the brace, where no name touches the cursor.
  EXPECT_EQ(testing::result_of(h, "textDocument/prepareRename", position_params(main, 0, 11)), nullptr);
  EXPECT_EQ(testing::result_of(h, "textDocument/prepareRename", position_params(dir.uri("unknown.kez"), 0, 0)),
            nullptr);
}

TEST(RenameRequests, RenameEditsEveryUseOrIsRefusedWithOneMessage) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn main() {\n    let count = 1;\n    count + count\n}\n");
  // The cursor is on the first use, yet the declaration is edited too. The array comparison also
  // fixes the order of the edits.
  EXPECT_EQ(testing::result_of(h, "textDocument/rename",
                               {{"textDocument", {{"uri", uri}}},
                                {"position", {{"line", 2u}, {"character", 5u}}},
                                {"newName", "_"}}),
            (Json{{"changes",
                   {{uri, Json::array({edit(1, 8, 13, "_"), edit(2, 4, 9, "_"), edit(2, 12, 17, "_")})}}}}));
  // The position is the one that just succeeded, so the new name alone causes this refusal.
  expect_refused(rename_at(h, uri, 2, 5, "1x"));
  expect_refused(rename_at(h, uri, 0, 11, "x"));  // white space
  expect_refused(rename_at(h, dir.uri("unknown.kez"), 0, 0, "x"));

  // Without `newName` the request fails with a different message from the refusals above.
  testing::expect_invalid_params(h, "textDocument/rename", position_params(uri, 2, 5), "invalid rename params: ");
}

// A name already taken where the renamed one reaches is the user's choice
// to change, so the refusal names it instead of blaming the position.
TEST(RenameRequests, ATakenNameIsRefusedByName) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn main() {\n    let a = 1;\n    let b = 2;\n    a + b\n}\n");
  const Response taken = rename_at(h, uri, 3, 4, "b");
  ASSERT_TRUE(taken.error);
  EXPECT_EQ(taken.error->code, error_code::kInvalidParams);
  EXPECT_EQ(taken.error->message, "cannot rename to `b`: that name is already in use where the renamed name is visible");
  // The same position accepts a free name, and the refused attempt before it left nothing behind
  // that blocks this one.
  EXPECT_TRUE(testing::result_of(h, "textDocument/rename",
                                 {{"textDocument", {{"uri", uri}}},
                                  {"position", {{"line", 3u}, {"character", 4u}}},
                                  {"newName", "c"}})
                  .contains("changes"));
}

}  // namespace
}  // namespace kez::lsp

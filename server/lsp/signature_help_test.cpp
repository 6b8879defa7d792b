/*
 * Opens one small document through the test harness and asks for help at several positions,
 * comparing the JSON of the reply.
 */
#include "server/lsp/signature_help.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json help_at(testing::Harness& h, const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return testing::result_at(h, "textDocument/signatureHelp", uri, line, character);
}

TEST(SignatureHelpRequest, OneSignatureInsideACallAndNullOutside) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "fn f(a: i64, b: bool) -> i64 { a }\n"
         "fn main() {\n"
         "    let é = f(1, true);\n"  // line 2; `é` is one UTF-16 unit
         "}\n");
  // The label has no function name and each parameter's label is its text, "a: i64", rather than
  // offsets.
  const Json expected_at = [] {
    Json signature = {{"label", "fn(a: i64, b: bool) -> i64"},
                      {"parameters", Json::array({{{"label", "a: i64"}}, {{"label", "b: bool"}}})},
                      {"activeParameter", 1}};
    return Json{{"signatures", Json::array({signature})}, {"activeSignature", 0}, {"activeParameter", 1}};
  }();
  // Columns count UTF-16 units: `é` sits at 8 and takes one, so `true` starts at 17. Counted in
  // UTF-8 bytes it would be 18.
  EXPECT_EQ(help_at(h, uri, 2, 17), expected_at);  // at the start of `true`
  const Json first = help_at(h, uri, 2, 14);        // on the `1`
  EXPECT_EQ(first["activeParameter"], 0) << first.dump();
  EXPECT_EQ(first["signatures"][0]["activeParameter"], 0) << first.dump();

  EXPECT_EQ(help_at(h, uri, 2, 6), nullptr);  // on the binding, outside the call
  // This document was never opened, so the answer is null and not an error.
  EXPECT_EQ(help_at(h, dir.uri("other.kez"), 0, 0), nullptr);
  // The params lack a position, which is an error.
  testing::expect_invalid_params(h, "textDocument/signatureHelp", {{"textDocument", {{"uri", uri}}}},
                                  "invalid params: textDocument/signatureHelp: ");
}

}  // namespace
}  // namespace kez::lsp

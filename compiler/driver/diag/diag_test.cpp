/*
 * Checks the rendered text for the combinations of path and line, the joining of several
 * diagnostics, and the arguments a positioned diagnostic stores.
 */
#include "compiler/driver/diag/diag.hpp"

#include <gtest/gtest.h>

namespace kez::diag {
namespace {
using core::DiagnosticCode;
using hir::Diag;

const std::vector<std::string> kPaths{"app/main.kez", "app/util.kez", "app/net/client.kez"};

TEST(Render, ChoosesPathAndLineForm) {
  // The line is set by hand to get a record with a line but no file id, which must fall back to
  // entry 0.
  Diag without_file_with_line = Diag::bare(DiagnosticCode::NameUnresolved, "m");
  without_file_with_line.line = 7;
  // File id 1 is within its case's two-entry list, but that entry is empty, so only the line is
  // shown.
  Diag empty_entry = Diag::make(DiagnosticCode::TypeMismatch, 1, 0, 0, 3, "m");
  struct Case {
    const char* name;
    Diag diag;
    std::vector<std::string> paths;
    std::string expected;
  };
  // In `Diag::make` the second argument is the file id and the fifth the line: 2 and 14 give
  // "app/net/client.kez:14: M".
  const Case cases[] = {
      {"file and line", Diag::make(DiagnosticCode::TypeMismatch, 2, 10, 4, 14, "M"), kPaths, "app/net/client.kez:14: M"},
      {"file, line 0", Diag::make(DiagnosticCode::TypeMismatch, 1, 0, 0, 0, "M"), kPaths, "app/util.kez: M"},
      {"bare shows against root", Diag::bare(DiagnosticCode::HostSourceRead, "M"), {"main.kez"}, "main.kez: M"},
      {"bare without paths", Diag::bare(DiagnosticCode::HostSourceRead, "M"), {}, "M"},
      {"no file but a line", without_file_with_line, kPaths, "app/main.kez:7: m"},
      {"file id past the list", Diag::make(DiagnosticCode::TypeMismatch, 9, 0, 0, 5, "M"), kPaths, "5: M"},
      {"file id past the list, no line", Diag::make(DiagnosticCode::TypeMismatch, 9, 0, 0, 0, "M"), kPaths, "M"},
      {"empty path entry", empty_entry, {"main.kez", ""}, "3: m"},
      {"message kept as stored", Diag::bare(DiagnosticCode::ParseUnexpectedToken, "parse error: x"), {"a.kez"},
       "a.kez: parse error: x"},
  };
  // The case name is printed on a mismatch, and the remaining cases still run.
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.diag, c.paths), c.expected) << c.name;
  }
}

TEST(Render, AllJoinsWithSingleNewlines) {
  const std::vector<Diag> two{Diag::make(DiagnosticCode::TypeMismatch, 0, 0, 1, 2, "a"),
                              Diag::make(DiagnosticCode::TypeMismatch, 1, 0, 1, 3, "b")};
  EXPECT_EQ(render_all(two, kPaths), "app/main.kez:2: a\napp/util.kez:3: b");
  // No diagnostics give an empty string, not a lone newline.
  EXPECT_EQ(render_all({}, kPaths), "");
}

TEST(Render, PositionedDiagnosticKeepsItsArguments) {
  const Diag d = Diag::make(DiagnosticCode::TypeMismatch, 1, 4, 2, 0, "msg");
  ASSERT_EQ(d.structured.arguments.size(), 2u);
  EXPECT_EQ(*d.structured.argument("line"), "0");
  EXPECT_EQ(*d.structured.argument("message"), "msg");
}

}  // namespace
}  // namespace kez::diag

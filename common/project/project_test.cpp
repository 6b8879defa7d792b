/*
 * Feeds TOML text to parse_project_config and compares what comes back: a ProjectConfig for good
 * input, or an error whose message is the whole printed report. Two helpers each demand one of
 * these outcomes and hand over its payload, and a third cuts a report down to its message where
 * the position is not the point. The report tests pin exact text, so columns, caret runs and
 * gutter width are part of what callers may rely on. The tests share no state and can run in any
 * order; the last one checks how a path string is split into components.
 */
#include "common/project/project.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kez::project {
namespace {

using Strings = std::vector<std::string>;

// EXPECT does not stop the caller, so a failed parse still has to return something: a default
// config, against which the caller's own checks then run. The error text is streamed only when the
// check fails.
ProjectConfig parse_ok(std::string_view text) {
  auto config = parse_project_config(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message);
  return config ? *config : ProjectConfig{};
}

// Returns the whole report, frame included. If the text parses after all, the result is an empty
// string, because error() must not be read from an expected that holds a value.
std::string parse_error(std::string_view text) {
  auto config = parse_project_config(text);
  EXPECT_FALSE(config.has_value()) << text;
  return config ? std::string() : config.error().message;
}

// Last line of a report: the message itself.
std::string message_of(const std::string& report) {
  // One closing newline has to go first; otherwise rfind would hit it and the result would be
  // empty. A text with no other newline is returned whole.
  std::string trimmed = report.ends_with('\n') ? report.substr(0, report.size() - 1) : report;
  std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// A table header with no keys under it must leave the same record as no header at all.
TEST(ParseProjectConfig, EmptyOrCommentOnlyTextsGiveTheDefault) {
  for (std::string_view text : {"", "# nothing here\n", "[workspace]\n", "[workspace]\n[runtime]\n[build]\n"}) {
    EXPECT_EQ(parse_ok(text), ProjectConfig{}) << text;
  }
}

// Lists keep their written order and their repeats, while a map loses its file order. The two are
// checked differently for that reason.
TEST(ParseProjectConfig, ReadsEveryKeyInFileOrderWithMapsSortedByKey) {
  auto config = parse_ok(R"(
[workspace]
library = ["b", "a", "b"]
library_mounts = { zed = "z", Alpha = "A", mid = "m" }
[[workspace.lua_library]]
root = "r"
[[workspace.lua_library]]
declaration_root = "d"
runtime_root = "l"
[[workspace.lua_library]]

[runtime]
std_path = "std"
lua_path = ["x", "y"]

[build]
features = ["f2", "f1", "f2"]
cfg = { on = true, off = false, os = "linux", list = ["a", "b"], none = [] }
)");
  EXPECT_EQ(config.workspace.library, (Strings{"b", "a", "b"}));
  // Flattening the map in iteration order makes the order itself testable. Keys compare by bytes,
  // so the capital in "Alpha" sorts before "mid" and "zed", although "zed" is written first.
  Strings mount_names;
  for (const auto& [name, path] : config.workspace.library_mounts) mount_names.push_back(name + "=" + path);
  EXPECT_EQ(mount_names, (Strings{"Alpha=A", "mid=m", "zed=z"}));
  // ASSERT, not EXPECT, because the next lines index the vector. The third header has no keys
  // below it and still adds an element.
  ASSERT_EQ(config.workspace.lua_library.size(), 3u);
  EXPECT_EQ(config.workspace.lua_library[0], (LuaLibraryConfig{"r", std::nullopt, std::nullopt}));
  EXPECT_EQ(config.workspace.lua_library[1], (LuaLibraryConfig{std::nullopt, "d", "l"}));
  // An empty record is legal at this stage. ProjectConfig::resolve is what refuses a library
  // without any root.
  EXPECT_EQ(config.workspace.lua_library[2], LuaLibraryConfig{});
  EXPECT_EQ(config.runtime.std_path, "std");
  EXPECT_EQ(config.runtime.lua_path, (Strings{"x", "y"}));
  EXPECT_EQ(config.build.features, (Strings{"f2", "f1", "f2"}));
  // Each kind of value a cfg entry may take is here: boolean, string and list of strings. An empty
  // list stays a list and does not vanish from the record.
  std::map<std::string, CfgConfigValue> cfg{{"on", true},
                                            {"off", false},
                                            {"os", std::string("linux")},
                                            {"list", Strings{"a", "b"}},
                                            {"none", Strings{}}};
  EXPECT_EQ(config.build.cfg, cfg);
}

// The header form is the reference; the other two spellings must give an equal record, so the
// reader may not depend on how a table was opened.
TEST(ParseProjectConfig, DottedKeysAndInlineTablesServeLikeHeaders) {
  auto dotted = parse_ok("workspace.library = [\"x\"]\nbuild.cfg.debug = true\n");
  auto inline_form = parse_ok("workspace = { library = [\"x\"] }\nbuild = { cfg = { debug = true } }\n");
  auto headers = parse_ok("[workspace]\nlibrary = [\"x\"]\n[build.cfg]\ndebug = true\n");
  EXPECT_EQ(dotted, headers);
  EXPECT_EQ(inline_form, headers);
  auto inline_libraries = parse_ok("workspace.lua_library = [{ root = \"a\" }, { root = \"b\" }]\n");
  ASSERT_EQ(inline_libraries.workspace.lua_library.size(), 2u);
  EXPECT_EQ(inline_libraries.workspace.lua_library[1].root, "b");
}

TEST(ParseProjectConfig, UnknownKeyReportIsExact) {
  // The key has 7 characters, hence 7 carets from column 1. With two allowed keys the message
  // joins them by "or"; from three on it says "one of".
  EXPECT_EQ(parse_error("[build]\nfeature = []"),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | feature = []\n"
            "  | ^^^^^^^\n"
            "unknown field `feature`, expected `features` or `cfg`\n");
}

TEST(ParseProjectConfig, ReportCountsColumnsInCharactersAndWidensTheGutter) {
  std::string text(9, '\n');
  // The gutter is one space wider than the line number, so "12" gives three spaces before the bar.
  // The trailing comment is shown with the line but gets no carets.
  text += "[workspace]\n[[workspace.lua_library]]\n\"\xC3\xA9t\xC3\xA9\" = 1 # note\n";
  // Line 12; the key "été" is five characters with its quotes, eight bytes.
  EXPECT_EQ(parse_error(text),
            "TOML parse error at line 12, column 1\n"
            "   |\n"
            "12 | \"\xC3\xA9t\xC3\xA9\" = 1 # note\n"
            "   | ^^^^^\n"
            "unknown field `\xC3\xA9t\xC3\xA9`, expected one of `root`, `declaration_root`, `runtime_root`\n");
  // The error sits on the list item, not on the list: the text up to and including "[" is 24
  // characters, "a" with its quotes takes 25 to 27, the comma and space 28 and 29, so 7 is at
  // column 30.
  EXPECT_EQ(parse_error("runtime = { lua_path = [\"a\", 7] }"),
            "TOML parse error at line 1, column 30\n"
            "  |\n"
            "1 | runtime = { lua_path = [\"a\", 7] }\n"
            "  |                              ^\n"
            "invalid type: integer `7`, expected a string\n");
}

TEST(ParseProjectConfig, CaretsStopAtTheEndOfTheLine) {
  struct Case {
    std::string_view text;
    std::string_view report;
  };
  // In the first case the value starts at column 12 and its line has 17 characters once the
  // carriage return is dropped, so 17 - 12 + 1 = 6 carets. In the second the value ends on its own
  // line and gets just its 3 characters.
  const Case cases[] = {
      // A value that runs over several lines is underlined to its line's end.
      {"[runtime]\r\nstd_path = [ \"a\",\r\n  \"b\" ]\r\n",
       "TOML parse error at line 2, column 12\n  |\n2 | std_path = [ \"a\",\n  |            ^^^^^^\n"
       "invalid type: sequence, expected a string\n"},
      {"build = { cfg = { x = 1.5 } }",
       "TOML parse error at line 1, column 23\n  |\n1 | build = { cfg = { x = 1.5 } }\n"
       "  |                       ^^^\ndata did not match any variant of untagged enum CfgConfigValue\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.report) << c.text;
}

// A long line is shown as a window of 80 characters around the error, cut
// with "...", so a generated one-line file cannot flood the terminal; the
// header keeps the real column and the carets stay under the offender.
TEST(ParseProjectConfig, LongLinesAreShownAroundTheError) {
  // Each filler is longer than the 80-character window, so the window's edge must fall inside a
  // run of one letter and the expected text can be given as a count.
  const std::string a(200, 'a');
  const std::string b(200, 'b');
  std::string e_acute;
  // Each character takes two bytes, so a window measured in bytes would show half as many of them
  // and misplace the carets.
  for (int i = 0; i < 200; ++i) e_acute += "\xC3\xA9";
  // Builds the expected one-line report. The column is the one in the real line, while indent
  // counts what is printed between the bar and the first caret: one space, the leading "..." if
  // there is one, and the shown characters before the error.
  const auto report = [](int column, const std::string& shown, int indent, int carets, const char* message) {
    return "TOML parse error at line 1, column " + std::to_string(column) + "\n  |\n1 | " + shown + "\n  |" +
           std::string(indent, ' ') + std::string(carets, '^') + "\n" + message + "\n";
  };
  const char* integer = "invalid type: integer `7`, expected a string";
  struct Case {
    std::string text;
    std::string report;
  };
  // In the first case the error is at column 229, so the window starts at 229 - 30 = 199 and holds
  // 27 a's, 7 characters around the number and 46 b's, 80 in all; the indent is 1 + 3 + 30 = 34.
  // In the third the line has 232 characters, so the start moves back to 232 - 80 + 1 = 153 and
  // the indent grows to 1 + 3 + 76 = 80. In the last, the window ends at column 80 and the carets
  // run from 24 to there, 57 of them.
  const Case cases[] = {
      // Cut on both sides: 30 characters before the error, 80 in all.
      {"runtime = { lua_path = [\"" + a + "\", 7, \"" + b + "\"] }",
       report(229, "..." + std::string(27, 'a') + "\", 7, \"" + std::string(46, 'b') + "...", 34, 1, integer)},
      // Near the start only the end is cut.
      {"runtime = { lua_path = [7, \"" + b + "\"] }",
       report(25, "runtime = { lua_path = [7, \"" + std::string(52, 'b') + "...", 25, 1, integer)},
      // Near the end the window takes the last 80 characters, counted as
      // characters, not bytes.
      {"runtime = { lua_path = [\"" + e_acute + "\", 7] }",
       report(229, "..." + e_acute.substr(0, 2 * 73) + "\", 7] }", 80, 1, integer)},
      // A run of carets ends where the shown text does.
      {"runtime = { std_path = [\"" + std::string(98, 'c') + "\"] }",
       report(24, "runtime = { std_path = [\"" + std::string(55, 'c') + "...", 24, 57,
              "invalid type: sequence, expected a string")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.report) << c.text;
  // A line of exactly 80 characters is shown whole.
  const std::string eighty = "runtime = { lua_path = [7, \"" + std::string(48, 'b') + "\"] }";
  // Guards the test's own arithmetic: 28 characters before the b's, 48 b's and 4 after. With 81
  // the line would be cut and the check below would be about something else.
  ASSERT_EQ(eighty.size(), 80u);
  EXPECT_EQ(parse_error(eighty), report(25, eighty, 25, 1, integer));
}

TEST(ParseProjectConfig, FirstErrorInFileOrderIsReported) {
  // The library orders keys by name; the report must follow the file.
  EXPECT_EQ(message_of(parse_error("zzz = 1\naaa = 2\n")),
            "unknown field `zzz`, expected one of `workspace`, `runtime`, `build`");
  // Sorted by name, build would come before runtime and its error would win. The next check swaps
  // the two tables, so a reader that looks at runtime first whatever the file says fails there.
  EXPECT_EQ(message_of(parse_error("[runtime]\nstd_path = 1\n[build]\nfeatures = 2\n")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(message_of(parse_error("[build]\nfeatures = 2\n[runtime]\nstd_path = 1\n")),
            "invalid type: integer `2`, expected a sequence");
}

// Only the message line is compared, so these rows fix the wording and leave positions to the
// other tests.
TEST(ParseProjectConfig, ErrorMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A string value is decoded and then escaped again for the message, which is why the row with a
  // quote and a newline shows both as escapes. Key names are case-sensitive. A cfg value of an
  // unsupported kind gets one common message that does not say which kind it was.
  const Case cases[] = {
      {"Workspace = {}", "unknown field `Workspace`, expected one of `workspace`, `runtime`, `build`"},
      {"[runtime]\nlua_paths = []", "unknown field `lua_paths`, expected `std_path` or `lua_path`"},
      {"[workspace]\nlibraries = []",
       "unknown field `libraries`, expected one of `library`, `library_mounts`, `lua_library`"},
      {"[runtime]\nlua_path = \"x\"", "invalid type: string \"x\", expected a sequence"},
      {"[runtime]\nstd_path = [\"x\"]", "invalid type: sequence, expected a string"},
      {"[runtime]\nstd_path = true", "invalid type: boolean `true`, expected a string"},
      {"[runtime]\nstd_path = 1.5", "invalid type: floating point `1.5`, expected a string"},
      {"[runtime]\nstd_path = 1979-05-27", "invalid type: date `1979-05-27`, expected a string"},
      {"[runtime]\nstd_path = \"a\\\"b\\n\"\nlua_path = \"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected a sequence"},
      {"workspace = 1", "invalid type: integer `1`, expected struct WorkspaceConfig"},
      {"runtime = []", "invalid type: sequence, expected struct RuntimeConfig"},
      {"build = \"x\"", "invalid type: string \"x\", expected struct BuildConfig"},
      {"[workspace]\nlibrary_mounts = []", "invalid type: sequence, expected a map"},
      {"[workspace]\nlibrary_mounts = { a = 1 }", "invalid type: integer `1`, expected a string"},
      {"[build]\ncfg = 1", "invalid type: integer `1`, expected a map"},
      {"[build.cfg]\nx = 1", "data did not match any variant of untagged enum CfgConfigValue"},
      {"[build.cfg]\nx = [\"a\", 1]", "data did not match any variant of untagged enum CfgConfigValue"},
      {"[build.cfg]\nx = { y = true }", "data did not match any variant of untagged enum CfgConfigValue"},
      {"[build.cfg]\nx = 1979-05-27T07:32:00Z", "data did not match any variant of untagged enum CfgConfigValue"},
      // A record written as an array of its values is not accepted.
      {"[workspace]\nlua_library = [[\"root\"]]", "invalid type: sequence, expected struct LuaLibraryConfig"},
      {"runtime = [\"std\", []]", "invalid type: sequence, expected struct RuntimeConfig"},
      {"[workspace]\nlua_library = { root = \"a\" }", "invalid type: map, expected a sequence"},
      {"[[workspace.lua_library]]\nroot = \"a\"\nruntime = \"b\"",
       "unknown field `runtime`, expected one of `root`, `declaration_root`, `runtime_root`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_error(c.text)), c.message) << c.text;
  }
}

// The two leading spaces count, so the key is at column 3. The first library entry is valid, which
// shows that the position comes from the entry at fault.
TEST(ParseProjectConfig, NestedUnknownKeyIsReportedAtItsOwnPosition) {
  EXPECT_EQ(parse_error("[[workspace.lua_library]]\nroot = \"a\"\n\n[[workspace.lua_library]]\n  extra = 1\n"),
            "TOML parse error at line 5, column 3\n"
            "  |\n"
            "5 |   extra = 1\n"
            "  |   ^^^^^\n"
            "unknown field `extra`, expected one of `root`, `declaration_root`, `runtime_root`\n");
}

TEST(ParseProjectConfig, DuplicateKeysAreReportedAtTheRepeatedKey) {
  struct Case {
    std::string_view text;
    std::string_view report;
  };
  // The report points at the second occurrence and underlines the key as it is written: quotes
  // count, so "my key" takes 8 carets. For a table header the key starts after the bracket, at
  // column 2. In the inline table the second key starts after the comma and space, at column 26.
  const Case cases[] = {
      {"[runtime]\nstd_path = \"a\"\nstd_path = \"b\"\n",
       "TOML parse error at line 3, column 1\n  |\n3 | std_path = \"b\"\n  | ^^^^^^^^\n"
       "duplicate key `std_path`\n"},
      {"build = { features = [], features = [] }",
       "TOML parse error at line 1, column 26\n  |\n1 | build = { features = [], features = [] }\n"
       "  |                          ^^^^^^^^\nduplicate key `features`\n"},
      {"[build]\n[runtime]\n[build]\n",
       "TOML parse error at line 3, column 2\n  |\n3 | [build]\n  |  ^^^^^\nduplicate key `build`\n"},
      {"[build]\n\"my key\" = 1\n\"my key\" = 2\n",
       "TOML parse error at line 3, column 1\n  |\n3 | \"my key\" = 2\n  | ^^^^^^^^\n"
       "duplicate key `\"my key\"`\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.report) << c.text;
}

// The wording of most syntax errors comes from the TOML library, so only the shape of the report
// is checked.
TEST(ParseProjectConfig, SyntaxErrorsArePositioned) {
  for (std::string_view text : {"[runtime\n", "a = \n", "[build]\nfeatures = [\"a\"\n", "x = \"\xFF\"\n", "= 1\n"}) {
    std::string report = parse_error(text);
    EXPECT_TRUE(report.starts_with("TOML parse error at line ")) << report;
    // Five newlines are the header, the empty gutter line, the source line, the carets and the
    // message. A message with a line break of its own would fail here.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << report;
    EXPECT_NE(report.find('^'), std::string::npos) << report;
    // One input holds the byte FF, which the report must show repaired when it quotes the line.
    EXPECT_TRUE(is_valid_utf8(report)) << report;
  }
}

TEST(ParseProjectConfig, DeepInputIsRefusedWithoutCrashing) {
  std::string dotted;
  // Builds a key of 100000 segments. The scan ahead of the library refuses it at the 128th dot, so
  // no nested tables are ever built for it.
  for (int i = 0; i < 100000; ++i) dotted += i == 0 ? "a" : ".a";
  EXPECT_NE(parse_error(dotted + " = 1\n").find("dotted parts"), std::string::npos);
  EXPECT_NE(parse_error("[" + dotted + "]\n").find("dotted parts"), std::string::npos);
  // Brackets are not key segments, so the limit on dots does not apply; the depth limit of the
  // TOML library does. The wording is its own, and only the header is checked.
  std::string arrays = "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_TRUE(parse_error(arrays).starts_with("TOML parse error"));
  std::string tables = "x = ";
  for (int i = 0; i < 10000; ++i) tables += "{a=";
  tables += "1" + std::string(10000, '}') + "\n";
  EXPECT_TRUE(parse_error(tables).starts_with("TOML parse error"));
  // Many floats in one array are chains of two, not one deep key.
  std::string floats = "[build.cfg]\nx = [";
  // If the dots of separate values added up, 1000 floats would pass the limit of 128. The message
  // expected below belongs to the later type check, which proves that the text got through the
  // scan.
  for (int i = 0; i < 1000; ++i) floats += "1.5, ";
  floats += "]\n";
  EXPECT_EQ(message_of(parse_error(floats)), "data did not match any variant of untagged enum CfgConfigValue");
  // Dotted strings and comments are not keys.
  auto quoted = parse_ok("# " + dotted + "\n[runtime]\nstd_path = \"" + dotted + "\"\n");
  // Comparing the whole value also shows that a string of nearly 200000 characters arrives uncut.
  EXPECT_EQ(quoted.runtime.std_path, dotted);
}

TEST(PathComponents, DropEmptyAndDotComponentsButKeepTheRootAndALeadingDot) {
  using V = std::vector<std::string_view>;
  // A dot is kept only as the first component, so "./a" differs from "a". The root counts as a
  // component of its own, and ".." stays as written and is not folded with the name before it.
  const std::vector<std::pair<std::string_view, V>> cases = {
      {"", V{}},
      {"/", V{"/"}},
      {"a//b/./c/", V{"a", "b", "c"}},
      {"/a/./b", V{"/", "a", "b"}},
      {"./a", V{".", "a"}},
      {"a/..", V{"a", ".."}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path_components(path), expected) << path;
}

}  // namespace
}  // namespace kez::project

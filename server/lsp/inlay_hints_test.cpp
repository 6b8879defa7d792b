/*
 * Tests the inlay-hint reply as JSON through the server harness, and the lookup table by itself.
 * The request tests open a document in a temporary directory, ask for a range and compare
 * positions, label parts, tooltips and commands, along with the replies to an unknown document and
 * to incomplete params. The table test swaps the server's lookup for a lambda that records its
 * calls.
 */
#include "server/lsp/inlay_hints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json hint_position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }

Json hints_in(testing::Harness& h, const std::string& uri, Json start, Json end) {
  return testing::result_of(h, "textDocument/inlayHint",
                            {{"textDocument", {{"uri", uri}}}, {"range", {{"start", start}, {"end", end}}}});
}

// The label's values put together.
std::string label_text(const Json& hint) {
  std::string out;
  for (const Json& part : hint["label"]) out += part["value"].get<std::string>();
  return out;
}

TEST(InlayHintRequest, HintsInTheRangeWithTheirShapeAndOrder) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "fn main() {\n"
         "    let s = \"é\"; let y = true;\n"  // line 1; `é` is two bytes, one UTF-16 unit
         "    let z = 2.0;\n"               // line 2
         "}\n");
  // The end lies past the last line, so the range takes in the whole document.
  const Json all = hints_in(h, uri, hint_position(0, 0), hint_position(9, 0));
  ASSERT_EQ(all.size(), 3u) << all.dump();
  // Four spaces and `let ` put `s` at character 8, so its hint sits right behind it at 9.
  EXPECT_EQ(all[0]["position"], hint_position(1, 9));
  EXPECT_EQ(all[0]["kind"], 1);
  EXPECT_EQ(all[0]["paddingLeft"], true);
  // Unset members must be left out of the JSON altogether, not written as null.
  for (const char* absent : {"paddingRight", "textEdits", "tooltip", "data"}) EXPECT_FALSE(all[0].contains(absent));
  EXPECT_EQ(all[0]["label"][0], Json({{"value", ": "}}));
  EXPECT_EQ(all[0]["label"][1]["value"], "String");
  const Json& y_type = all[1]["label"][1];
  // Comparing the whole object also shows that `bool` has a tooltip but no command.
  EXPECT_EQ(y_type, Json({{"value", "bool"}, {"tooltip", {{"kind", "markdown"}, {"value", "```kez\nbool\n```"}}}}));
  EXPECT_EQ(label_text(all[1]), ": bool");
  // In UTF-16 units `y` is character 21 and its hint 22; counted in bytes, the two-byte `é` would
  // make it 23.
  EXPECT_EQ(all[1]["position"], hint_position(1, 22));
  EXPECT_EQ(label_text(all[2]), ": f64");

  // Both ends of the range are included.
  const Json ends = hints_in(h, uri, hint_position(1, 9), hint_position(1, 22));
  ASSERT_EQ(ends.size(), 2u) << ends.dump();
  // This range starts one character after the first hint and ends one before the second, so
  // neither fits. The reply is an empty array, not null, since the document is known.
  EXPECT_EQ(hints_in(h, uri, hint_position(1, 10), hint_position(1, 21)), Json::array());
  // A range past the text ends with it.
  EXPECT_EQ(hints_in(h, uri, hint_position(2, 0), hint_position(40, 0)).size(), 1u);

  // Cutting `kez` off the URI and adding `other` names `main.other`, which was never opened, hence
  // null.
  EXPECT_EQ(hints_in(h, uri.substr(0, uri.size() - 3) + "other", hint_position(0, 0), hint_position(1, 0)), nullptr);
  // These params have no `range`, which must be reported as an error instead of being read as the
  // whole document.
  testing::expect_invalid_params(h, "textDocument/inlayHint", {{"textDocument", {{"uri", uri}}}},
                                  "invalid inlay-hint params: textDocument/inlayHint: ");
}

TEST(InlayHintRequest, NamedTypesOpenTheirDefinitionThroughTheClientCommand) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "struct Point { x: i64 }\n"
         "fn main() { let p = Some(Point { x: 1 }); let v: Vec<i64> = Vec::new(); let w = v; let u = v; }\n");
  const Json hints = hints_in(h, uri, hint_position(0, 0), hint_position(2, 0));
  // Only `p`, `w` and `u` get a hint; `v` has its type written out.
  ASSERT_EQ(hints.size(), 3u) << hints.dump();
  EXPECT_EQ(label_text(hints[0]), ": Option<Point>");

  // The parts run `: `, `Option`, `<`, `Point`, so the inner type is at index 3.
  const Json& point = hints[0]["label"][3];
  ASSERT_EQ(point["value"], "Point") << hints[0].dump();
  EXPECT_FALSE(point.contains("location"));
  EXPECT_EQ(point["tooltip"], Json({{"kind", "markdown"}, {"value", "`Point`\n\n```kez\nstruct Point\n```"}}));
  // `struct ` takes characters 0 to 6, so the range covers the name `Point` alone, with its end
  // exclusive.
  const Json range = {{"start", hint_position(0, 7)}, {"end", hint_position(0, 12)}};
  EXPECT_EQ(point["command"], Json({{"title", "Go to type definition"},
                                    {"command", "kez.openLocation"},
                                    {"arguments", Json::array({{{"range", range}, {"uri", uri}}})}}));
  // The argument's members are written in that order.
  EXPECT_EQ(point["command"]["arguments"][0].dump().find("\"range\""), 1u);

  // Standard types open their declaration in the standard library's directory.
  const Json& option = hints[0]["label"][1];
  ASSERT_EQ(option["value"], "Option");
  const std::string option_uri = option["command"]["arguments"][0]["uri"];
  EXPECT_TRUE(option_uri.ends_with("/option.kezi")) << option_uri;
  const Json& vec_w = hints[1]["label"][1];
  const Json& vec_u = hints[2]["label"][1];
  ASSERT_EQ(vec_w["value"], "Vec");
  // `w` and `u` have the same type, so both parts must open the same place.
  EXPECT_EQ(vec_w["command"], vec_u["command"]);
  const Json& vec_range = vec_w["command"]["arguments"][0]["range"];
  // The range spans just the three characters of the name `Vec`, not the whole declaration.
  EXPECT_EQ(vec_range["end"]["character"].get<int>() - vec_range["start"]["character"].get<int>(), 3);
  // Plain parts carry nothing but their text.
  EXPECT_EQ(hints[1]["label"][2], Json({{"value", "<"}}));
}

TEST(StdLocationTable, LooksEachPathAndRangeUpOnceWhateverTheAnswer) {
  std::vector<std::string> asked;
  StdLocationTable table([&](std::string_view path, core::TextRange range) -> std::optional<Location> {
    // Each call that reaches the lookup leaves its path and range start here, so repeats answered
    // by the table don't show up.
    asked.push_back(std::string(path) + "@" + std::to_string(range.start));
    if (path == "missing.kezi") return std::nullopt;
    return Location{"file:///std/" + std::string(path), Range{}};
  });
  EXPECT_EQ(table.get("vec.kezi", core::TextRange(3, 6))->uri, "file:///std/vec.kezi");
  EXPECT_EQ(table.get("vec.kezi", core::TextRange(3, 6))->uri, "file:///std/vec.kezi");
  EXPECT_FALSE(table.get("missing.kezi", core::TextRange(0, 1)));
  EXPECT_FALSE(table.get("missing.kezi", core::TextRange(0, 1)));
  EXPECT_TRUE(table.get("vec.kezi", core::TextRange(9, 12)));
  // Five calls make three lookups: the second `vec.kezi` at 3 and the second `missing.kezi` come
  // from the table, the latter although its answer was empty. `vec.kezi` at 9 is asked anew
  // because the range is part of the key.
  EXPECT_EQ(asked, (std::vector<std::string>{"vec.kezi@3", "missing.kezi@0", "vec.kezi@9"}));
}

}  // namespace
}  // namespace kez::lsp

/*
 * Checks the hierarchy requests from end to end: each test opens a small source in a harness,
 * prepares items at fixed positions and sends them back in follow-up requests. The `data` codec is
 * also tested alone, without a server. Definition ids are read from the answers instead of being
 * written into the tests. Altered copies of a prepared item then show which changes still get the
 * full answer, which get an empty array and which get an error.
 */
#include "server/lsp/hierarchy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// Lines and characters count from zero, as in the protocol.
Json hierarchy_position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }

// A range within one line; `end` is exclusive, so a name of four characters at 12 is 12 to 16.
Json hierarchy_range(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{"start", hierarchy_position(line, start)}, {"end", hierarchy_position(line, end)}};
}

using testing::result_at;

// The whole item as the server should write it. Tests compare it by equality, so an unexpected
// extra member such as `detail` fails them as well.
Json item(const std::string& name, std::uint32_t kind, const std::string& uri, const Json& name_range, Json data) {
  return {{"name", name},
          {"kind", kind},
          {"uri", uri},
          {"range", name_range},
          {"selectionRange", name_range},
          {"data", std::move(data)}};
}

// Keeps the order of the answer, so comparing the result checks order as well as content.
std::vector<std::string> names(const Json& items) {
  std::vector<std::string> out;
  for (const Json& entry : items) out.push_back(entry["name"].get<std::string>());
  return out;
}

// The written form is compared as text, which pins member names, order and number format. Reading
// is tried at both ends of the range: 4294967295 is accepted, 4294967296 is not.
TEST(HierarchyData, WrittenInOrderAndReadOnlyAsSmallNonNegativeIntegers) {
  EXPECT_EQ(hierarchy_data_to_json(HierarchyData{analysis::ProjectId(0), analysis::DefId(17)}).dump(),
            "{\"project\":0,\"target\":17}");

  struct Case {
    const char* name;
    Json data;
    std::optional<HierarchyData> expected;
  };
  const auto data = [](std::uint32_t project, std::uint32_t target) {
    return HierarchyData{analysis::ProjectId(project), analysis::DefId(target)};
  };
  const std::vector<Case> cases = {
      {"plain", Json::parse(R"({"project":0,"target":17})"), data(0, 17)},
      {"largest", Json::parse(R"({"project":4294967295,"target":4294967295})"), data(4294967295u, 4294967295u)},
      {"extra members are ignored", Json::parse(R"({"project":1,"target":2,"x":true})"), data(1, 2)},
      {"negative target", Json::parse(R"({"project":0,"target":-1})"), std::nullopt},
      {"float target", Json::parse(R"({"project":0,"target":17.0})"), std::nullopt},
      {"2^32", Json::parse(R"({"project":4294967296,"target":1})"), std::nullopt},
      {"text", Json::parse(R"({"project":"0","target":1})"), std::nullopt},
      {"missing target", Json::parse(R"({"project":0})"), std::nullopt},
      {"an array", Json::parse("[0,17]"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hierarchy_data_from_json(c.data), c.expected) << c.name;
  EXPECT_EQ(hierarchy_data_from_json(std::nullopt), std::nullopt);
}

constexpr const char* kCalls =
    "struct P {}\n"
    "impl P { fn area(&self) -> i64 { 1 } }\n"  // line 1
    "fn main() {\n"                             // line 2
    "    let p = P {};\n"
    "    p.area();\n"                           // line 4
    "    p.area();\n"
    "}\n"
    "fn helper(p: P) { p.area(); }\n";          // line 7

TEST(CallHierarchyRequests, PrepareOnAMethodThenCallersAndCallees) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, kCalls);

  // Character 14 falls inside the name, not at its start; the answer must still cover all of 12 to
  // 16.
  const Json prepared = result_at(h, "textDocument/prepareCallHierarchy", uri, 1, 14);
  ASSERT_TRUE(prepared.is_array() && prepared.size() == 1) << prepared.dump();
  const Json& area = prepared[0];
  // The id must be an unsigned integer before it is reused in the expected item, since otherwise
  // the comparison below would accept whatever was sent.
  ASSERT_TRUE(area["data"]["target"].is_number_unsigned()) << area.dump();
  EXPECT_EQ(area, item("area", 12, uri, hierarchy_range(1, 12, 16),
                       {{"project", 0}, {"target", area["data"]["target"]}}));
  EXPECT_EQ(result_at(h, "textDocument/prepareCallHierarchy", uri, 0, 8), nullptr);  // a struct
  EXPECT_EQ(result_at(h, "textDocument/prepareTypeHierarchy", uri, 1, 14), nullptr);  // a method
  EXPECT_EQ(result_at(h, "textDocument/prepareCallHierarchy", dir.uri("unknown.kez"), 0, 0), nullptr);

  // The prepared item is sent back unchanged, as an editor would do.
  const Json incoming = testing::result_of(h, "callHierarchy/incomingCalls", {{"item", area}});
  ASSERT_EQ(incoming.size(), 2u) << incoming.dump();
  const Json main = result_at(h, "textDocument/prepareCallHierarchy", uri, 2, 4)[0];
  const Json helper = result_at(h, "textDocument/prepareCallHierarchy", uri, 7, 4)[0];
  // Callers are expected in order of definition id. Which of the two has the lower id is left
  // open, so the expected order is worked out from the prepared items.
  const bool main_first = main["data"]["target"] < helper["data"]["target"];
  // Two calls from one function make one entry with two ranges, not two entries.
  const Json expected_main = {{"from", main}, {"fromRanges", Json::array({hierarchy_range(4, 6, 10), hierarchy_range(5, 6, 10)})}};
  const Json expected_helper = {{"from", helper}, {"fromRanges", Json::array({hierarchy_range(7, 20, 24)})}};
  EXPECT_EQ(incoming, main_first ? Json::array({expected_main, expected_helper})
                                 : Json::array({expected_helper, expected_main}));

  // The ranges of a callee are the places in `main` where it is called, so they equal those of the
  // incoming entry for `main`. Building `P {}` does not count as a call.
  const Json outgoing = testing::result_of(h, "callHierarchy/outgoingCalls", {{"item", main}});
  EXPECT_EQ(outgoing,
            Json::array({{{"to", area}, {"fromRanges", Json::array({hierarchy_range(4, 6, 10), hierarchy_range(5, 6, 10)})}}}));
  // The body of `area` is just `1`, so it has no callees.
  EXPECT_EQ(testing::result_of(h, "callHierarchy/outgoingCalls", {{"item", area}}), Json::array());

  // A selection range that ends before it starts is still answered.
  Json backwards = area;
  // Start 15 lies after end 12. The item is still answered in full because a selection range that
  // fails to convert is replaced, not refused.
  backwards["selectionRange"] = {{"start", hierarchy_position(1, 15)}, {"end", hierarchy_position(1, 12)}};
  EXPECT_EQ(testing::result_of(h, "callHierarchy/incomingCalls", {{"item", backwards}}), incoming);

  // The first two fail when `data` is read, a negative target and the right id written as a float.
  // The third is well formed but names project 1 while the file is in project 0.
  for (const Json& data : {Json::parse(R"({"project":0,"target":-1})"),
                           Json{{"project", 0}, {"target", area["data"]["target"].get<double>()}},
                           Json{{"project", 1}, {"target", area["data"]["target"]}}}) {
    Json sent = area;
    sent["data"] = data;
    for (const char* method : {"callHierarchy/incomingCalls", "callHierarchy/outgoingCalls"}) {
      EXPECT_EQ(testing::result_of(h, method, {{"item", sent}}), Json::array()) << data.dump() << " " << method;
    }
  }
  // An item that is not an object fails while the parameters are parsed, so the reply is an error
  // and not an empty array.
  testing::expect_invalid_params(h, "callHierarchy/incomingCalls", {{"item", 3}},
                                  "invalid call-hierarchy-incoming params: callHierarchy/incomingCalls: ");
}

// `Point` implements both traits, and `Shape` has a second impl for `Vec<Point>`, which must not
// add an entry to its subtypes.
constexpr const char* kShapes =
    "trait Display {}\n"           // line 0
    "trait Shape {}\n"             // line 1
    "struct Point {}\n"            // line 2
    "impl Display for Point {}\n"  // line 3
    "impl Shape for Vec<Point> {}\n"
    "impl Shape for Point {}\n"
    "fn main() {}\n";              // line 6

// Walks from trait to struct and back, and checks that an item keeps its identity whether it was
// prepared or came from a follow-up.
TEST(TypeHierarchyRequests, PrepareThenSubtypesAndSupertypes) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, kShapes);

  const Json prepared = result_at(h, "textDocument/prepareTypeHierarchy", uri, 1, 8);
  ASSERT_TRUE(prepared.is_array() && prepared.size() == 1) << prepared.dump();
  const Json& shape = prepared[0];
  EXPECT_EQ(shape["name"], "Shape");
  EXPECT_EQ(shape["kind"], 11);
  EXPECT_EQ(shape["uri"], uri);
  EXPECT_EQ(shape["range"], hierarchy_range(1, 6, 11));
  EXPECT_EQ(shape["selectionRange"], hierarchy_range(1, 6, 11));
  EXPECT_EQ(shape["data"]["project"], 0);
  // Unset optional members are left out altogether, not written as null.
  EXPECT_FALSE(shape.contains("detail") || shape.contains("tags"));

  const Json point = result_at(h, "textDocument/prepareTypeHierarchy", uri, 2, 9);
  ASSERT_TRUE(point.is_array() && point.size() == 1) << point.dump();
  EXPECT_EQ(point[0]["kind"], 23);
  EXPECT_EQ(result_at(h, "textDocument/prepareTypeHierarchy", uri, 6, 4), nullptr);  // a function
  EXPECT_EQ(result_at(h, "textDocument/prepareTypeHierarchy", dir.uri("unknown.kez"), 0, 0), nullptr);

  const Json subtypes = testing::result_of(h, "typeHierarchy/subtypes", {{"item", shape}});
  ASSERT_EQ(subtypes.size(), 1u) << subtypes.dump();
  // The subtype carries the same `data` as preparing `Point` directly, so it can be expanded
  // further.
  EXPECT_EQ(subtypes[0], item("Point", 23, uri, hierarchy_range(2, 7, 12), point[0]["data"]));
  EXPECT_EQ(names(testing::result_of(h, "typeHierarchy/supertypes", {{"item", point[0]}})),
            (std::vector<std::string>{"Display", "Shape"}));
  // Supertypes carry the trait kind 11, although the item sent was a struct of kind 23.
  for (const Json& super : testing::result_of(h, "typeHierarchy/supertypes", {{"item", point[0]}})) {
    EXPECT_EQ(super["kind"], 11);
  }
  // An impl stands for its self type.
  const Json display_impl = result_at(h, "textDocument/prepareTypeHierarchy", uri, 3, 19);
  ASSERT_TRUE(display_impl.is_array() && display_impl.size() == 1) << display_impl.dump();
  // The item keeps the impl's kind, 19, yet its supertypes are those of `Point`, including `Shape`
  // from another impl.
  EXPECT_EQ(display_impl[0]["kind"], 19);
  EXPECT_EQ(names(testing::result_of(h, "typeHierarchy/supertypes", {{"item", display_impl[0]}})),
            (std::vector<std::string>{"Display", "Shape"}));
  EXPECT_EQ(testing::result_of(h, "typeHierarchy/subtypes", {{"item", point[0]}}), Json::array());

  // A selection range that ends before it starts is still answered.
  Json backwards = shape;
  // Reversed again, from 9 back to 2, this time through the type follow-up.
  backwards["selectionRange"] = {{"start", hierarchy_position(1, 9)}, {"end", hierarchy_position(1, 2)}};
  EXPECT_EQ(testing::result_of(h, "typeHierarchy/subtypes", {{"item", backwards}}), subtypes);
}

TEST(TypeHierarchyRequests, ItemsThatNoLongerResolveAnswerAnEmptyArray) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, kShapes);
  const Json shape = result_at(h, "textDocument/prepareTypeHierarchy", uri, 1, 8)[0];
  // The unaltered item has one subtype, so the empty arrays below come from the altered member and
  // not from the source.
  ASSERT_EQ(testing::result_of(h, "typeHierarchy/subtypes", {{"item", shape}}).size(), 1u);

  struct Case {
    const char* name;
    Json sent;
  };
  std::vector<Case> cases;
  // Alters one member of a copy of `shape`, so each case differs from the working item in a single
  // place. A null value removes the member instead of setting it to null.
  const auto with = [&](const char* name, const char* key, Json value) {
    Json sent = shape;
    if (value.is_null()) {
      sent.erase(key);
    } else {
      sent[key] = std::move(value);
    }
    cases.push_back({name, std::move(sent)});
  };
  with("negative target", "data", Json::parse(R"({"project":0,"target":-1})"));
  // The same number as a float, for example 17.0 for 17: equal in value but refused because of its
  // type.
  with("float target", "data", {{"project", 0}, {"target", shape["data"]["target"].get<double>()}});
  with("another project", "data", {{"project", 1}, {"target", shape["data"]["target"]}});
  with("no data", "data", nullptr);
  // `data` is still valid here, but the URI belongs to no file the server knows, so its project
  // cannot be checked.
  with("unknown file", "uri", dir.uri("unknown.kez"));
  for (const Case& c : cases) {
    for (const char* method : {"typeHierarchy/subtypes", "typeHierarchy/supertypes"}) {
      EXPECT_EQ(testing::result_of(h, method, {{"item", c.sent}}), Json::array()) << c.name << " " << method;
    }
  }

  // An item with only a name lacks required members, which is an error in the parameters, unlike
  // the unresolved items above.
  testing::expect_invalid_params(h, "typeHierarchy/subtypes", {{"item", {{"name", "x"}}}},
                                  "invalid type-hierarchy-subtypes params: typeHierarchy/subtypes: ");
}

}  // namespace
}  // namespace kez::lsp

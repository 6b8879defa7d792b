/*
 * Tests the TOML rendering of an annotation index and the TOML writer beneath it. The index is
 * built by hand, without the compiler front end, and the rendered text is either parsed back with
 * toml++ to compare values or searched directly to pin its layout. The sample index and the
 * fixture names belong together: definition and variant ids in one must match the names in the
 * other.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <toml++/toml.h>

#include "compiler/annotations/annotation_test_support.hpp"
#include "compiler/annotations/metadata.hpp"
#include "compiler/annotations/toml_writer.hpp"

namespace kez::annotations {
namespace {

using namespace testing;

// Turns definition ids into names for the renderer; the enum type 3 and the variant 4 reach the
// output through it.
const QualifiedNames names = fixture_name;

AnnotationParameterType ptype(AnnotationParameterType::Tag tag) { AnnotationParameterType t; t.tag = tag; return t; }
AnnotationParameterType vec_of(AnnotationParameterType e) {
  AnnotationParameterType t; t.tag = AnnotationParameterType::Tag::List;
  // The element type is held through a shared pointer to const, which lets a type nest in itself,
  // as in the Vec<Vec<i64>> of `grid`.
  t.element = std::make_shared<const AnnotationParameterType>(std::move(e));
  return t;
}

// Route (runtime, two kinds, declared z-order params), Tag (build, no params/targets),
// Internal (source); three instances with another annotation between Route uses.
AnnotationIndex sample_index() {
  AnnotationIndex index;
  AnnotationDefinition route;
  route.definition = 1; route.name = "app::Route"; route.retention = AnnotationRetention::Runtime; route.repeatable = true;
  // Method is listed before Function on purpose, because the test expects the output in the
  // opposite order.
  route.targets = {AnnotationTargetKind::Method, AnnotationTargetKind::Function};
  // The declaration order path, methods, weight, level, grid differs from name order, so a test
  // can tell which of the two the output follows.
  route.parameters = {{"path", ptype(AnnotationParameterType::Tag::String)},
                      {"methods", vec_of(ptype(AnnotationParameterType::Tag::String))},
                      {"weight", ptype(AnnotationParameterType::Tag::Float)},
                      {"level", [] { auto t = ptype(AnnotationParameterType::Tag::Enum); t.enum_def = 3; return t; }()},
                      {"grid", vec_of(vec_of(ptype(AnnotationParameterType::Tag::Int)))}};
  index.definitions[1] = route;
  // Retention is left at its default, which the round trip expects to appear as "build".
  AnnotationDefinition tag; tag.definition = 2; tag.name = "app::Tag";
  index.definitions[2] = tag;
  AnnotationDefinition internal; internal.definition = 5; internal.name = "app::Internal";
  internal.retention = AnnotationRetention::Source; internal.targets = {AnnotationTargetKind::Field};
  index.definitions[5] = internal;

  AnnotationTarget f1{AnnotationTarget::Tag::Definition, 10, 0};
  AnnotationTarget field{AnnotationTarget::Tag::StructField, 11, 1};
  // Names are given for these two targets and not for definition 99 below, so the third instance
  // exercises the fallback name.
  index.target_names[f1] = "app::handler";
  index.target_names[field] = "app::Point::y";
  // Builds one full argument list for Route. `cell` lands in grid[0][0] beside the smallest 64-bit
  // integer, and the second row is empty, so the output must cope with extreme numbers and empty
  // nested lists.
  auto route_args = [](std::string path, std::int64_t cell) {
    return std::vector<std::pair<std::string, AnnotationValue>>{
        {"path", str(std::move(path))}, {"methods", list({str("GET"), str("PO\"ST\n")})}, {"weight", flt("2.50")},
        {"level", variant(4)}, {"grid", list({list({integer(cell), integer(LLONG_MIN)}), list({})})}};
  };
  index.instances.push_back({1, f1, route_args("/a", 1), 0});
  index.instances.push_back({2, field, {}, 1});
  // Definition 99 has no entry in target_names, so this target must render as "<unknown-target>".
  index.instances.push_back({1, AnnotationTarget{AnnotationTarget::Tag::Definition, 99, 0}, route_args("/b", -7), 2});
  return index;
}

toml::table parse(const std::string& text) { return toml::parse(text); }

TEST(MetadataToml, RoundTripsThroughTomlParser) {
  auto text = render_toml(sample_index(), names, std::nullopt);
  ASSERT_TRUE(text.has_value()) << text.error();
  toml::table doc = parse(*text);
  EXPECT_EQ(doc["version"].value<std::int64_t>(), 1);
  auto* defs = doc["definitions"].as_array();
  ASSERT_NE(defs, nullptr);
  ASSERT_EQ(defs->size(), 3u);
  // The expected definition order is by id: 1, 2, then 5.
  auto route = *(*defs)[0].as_table();
  EXPECT_EQ(route["name"].value<std::string>(), "app::Route");
  EXPECT_EQ(route["retention"].value<std::string>(), "runtime");
  EXPECT_EQ(route["repeatable"].value<bool>(), true);
  auto* targets = route["targets"].as_array();
  ASSERT_EQ(targets->size(), 2u);  // fixed kind order, not insertion order
  EXPECT_EQ((*targets)[0].value<std::string>(), "function");
  EXPECT_EQ((*targets)[1].value<std::string>(), "method");
  auto* params = route["parameters"].as_array();
  ASSERT_EQ(params->size(), 5u);
  // Parameters keep their declaration order, and the enum parameter is spelled with the name of
  // definition 3.
  const std::vector<std::pair<std::string, std::string>> want_params = {
      {"path", "String"}, {"methods", "Vec<String>"}, {"weight", "f64"}, {"level", "Level"}, {"grid", "Vec<Vec<i64>>"}};
  for (std::size_t i = 0; i < want_params.size(); ++i) {
    auto p = *(*params)[i].as_table();
    EXPECT_EQ(p["name"].value<std::string>(), want_params[i].first);
    EXPECT_EQ(p["type"].value<std::string>(), want_params[i].second);
  }
  auto tag = *(*defs)[1].as_table();
  EXPECT_EQ(tag["retention"].value<std::string>(), "build");
  EXPECT_TRUE(tag["targets"].as_array()->empty());
  EXPECT_TRUE(tag["parameters"].as_array()->empty());
  EXPECT_EQ((*defs)[2].as_table()->get("retention")->value<std::string>(), "source");

  auto* insts = doc["instances"].as_array();
  ASSERT_EQ(insts->size(), 3u);
  auto first = *(*insts)[0].as_table();
  EXPECT_EQ(first["annotation"].value<std::string>(), "app::Route");
  EXPECT_EQ(first["target"].value<std::string>(), "app::handler");
  EXPECT_EQ(first["source_order"].value<std::int64_t>(), 0);
  auto args = *first["arguments"].as_table();
  EXPECT_EQ(args["path"].value<std::string>(), "/a");
  EXPECT_EQ(args["methods"][1].value<std::string>(), "PO\"ST\n");
  // The literal was written as "2.50"; it must come out as a TOML float rather than as a string.
  EXPECT_TRUE(args["weight"].is_floating_point());
  EXPECT_EQ(args["weight"].value<double>(), 2.5);
  EXPECT_EQ(args["level"].value<std::string>(), "Level::High");
  EXPECT_EQ(args["grid"][0][0].value<std::int64_t>(), 1);
  EXPECT_EQ(args["grid"][0][1].value<std::int64_t>(), LLONG_MIN);
  EXPECT_TRUE(args["grid"][1].as_array()->empty());
  EXPECT_EQ((*insts)[1].as_table()->get("target")->value<std::string>(), "app::Point::y");
  EXPECT_TRUE((*insts)[1].as_table()->get("arguments")->as_table()->empty());
  EXPECT_EQ((*insts)[2].as_table()->get("target")->value<std::string>(), "<unknown-target>");
}

TEST(MetadataToml, ArgumentKeysSortedByNameAndDocumentLayoutFixed) {
  auto text = render_toml(sample_index(), names, std::string("app.Route"));
  ASSERT_TRUE(text.has_value());
  const std::string& t = *text;
  // Keys of the arguments table in name order, independent of declaration order.
  const auto grid = t.find("grid = "), level = t.find("level = "), methods = t.find("methods = "), path = t.find("path = \"/a\"");
  // With path known to be present, the three comparisons below also prove that the other keys were
  // found, since npos is the largest value and cannot be less than anything.
  ASSERT_NE(path, std::string::npos);
  EXPECT_LT(grid, level);
  EXPECT_LT(level, methods);
  EXPECT_LT(methods, path);
  // "version = 1" and its newline are exactly 12 characters, so nothing may come before the
  // version line.
  EXPECT_EQ(t.substr(0, 12), "version = 1\n");
  EXPECT_NE(t.find("targets = [\n    \"function\",\n    \"method\",\n]\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n[[definitions.parameters]]\nname = \"path\"\ntype = \"String\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n[instances.arguments]\n"), std::string::npos);
  EXPECT_NE(t.find("weight = 2.5\n"), std::string::npos);
}

// Checks that a filter narrows definitions and instances together and accepts both "app.Route" and
// "app::Route". A bare "Route" matches nothing, so the full name is required. Selected instances
// keep their original source_order, here 0 and 2, instead of being renumbered.
TEST(MetadataToml, FilterSelectsByQualifiedName) {
  struct Case { std::optional<std::string> filter; std::size_t defs; std::vector<std::int64_t> orders; };
  const std::vector<Case> cases = {
      {std::nullopt, 3, {0, 1, 2}},
      {"app.Route", 1, {0, 2}},
      {"app::Route", 1, {0, 2}},
      {"Route", 0, {}},
      {"app::Internal", 1, {}},  // source retention: never an instance
  };
  for (const auto& c : cases) {
    auto text = render_toml(sample_index(), names, c.filter);
    ASSERT_TRUE(text.has_value());
    auto doc = parse(*text);
    EXPECT_EQ(doc["version"].value<std::int64_t>(), 1);
    EXPECT_EQ(doc["definitions"].as_array()->size(), c.defs) << c.filter.value_or("-");
    auto* insts = doc["instances"].as_array();
    ASSERT_EQ(insts->size(), c.orders.size()) << c.filter.value_or("-");
    for (std::size_t i = 0; i < c.orders.size(); ++i)
      EXPECT_EQ((*insts)[i].as_table()->get("source_order")->value<std::int64_t>(), c.orders[i]);
  }
  // An empty index still writes both arrays, so a reader can rely on the keys being there.
  auto empty = render_toml(AnnotationIndex{}, names, std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "version = 1\ndefinitions = []\ninstances = []\n");
}

TEST(TomlWriter, EscapesAndFloatsRoundTrip) {
  // The explicit length 5 keeps the embedded NUL and the "x" after it, which a plain C string
  // would lose.
  const std::vector<std::string> strings = {"", "plain", "q\"uote", "back\\slash", "tab\tnl\n", std::string("nul\0x", 5),
                                            "\x7f del", "\xc3\xa9 utf8", "\x01\x1f"};
  // 1.0 must not turn into an integer, 5e-324 is the smallest positive double, and 0.1 has no
  // exact binary form.
  const std::vector<double> floats = {0.0, 1.0, -2.5, 1e300, 5e-324, 0.1, 123456789012345678.0};
  for (const auto& s : strings) {
    TomlValue root;
    // The key holds a space and a dot, so it must be quoted; written bare, it could not be read
    // back as one key.
    root.keys.emplace_back("odd key.x", TomlValue::str(s));
    auto text = write_toml(root);
    ASSERT_TRUE(text.has_value());
    auto doc = parse(*text);
    EXPECT_EQ(doc["odd key.x"].value<std::string>(), s) << *text;
  }
  for (double d : floats) {
    TomlValue root;
    root.keys.emplace_back("f", TomlValue::float_value(d));
    auto text = write_toml(root);
    ASSERT_TRUE(text.has_value());
    auto doc = parse(*text);
    ASSERT_TRUE(doc["f"].is_floating_point()) << *text;
    // Exact equality is intended: the printed digits must bring back the same double.
    EXPECT_EQ(doc["f"].value<double>(), d) << *text;
  }
  TomlValue bad;
  // Infinity must make write_toml fail instead of producing text.
  bad.keys.emplace_back("f", TomlValue::float_value(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(write_toml(bad).has_value());
}

}  // namespace
}  // namespace kez::annotations

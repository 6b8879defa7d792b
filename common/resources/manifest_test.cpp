/*
 * Pins the exact results and messages of the manifest reader and its validators, mainly with
 * tables of cases run in a loop. The validator tests build their input directly as records or
 * maps, so they do not depend on the TOML reader, while the parser tests start from text. Many
 * rows contain two faults on purpose: the expected message then fixes the order of the checks, so
 * reordering them in the implementation breaks a test even if the same inputs are still refused.
 */
#include "common/resources/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kez::resources {
namespace {

// Picks the message out of a positioned report, whose earlier lines show the place in the source.
// One trailing newline is removed first, as the search would otherwise stop at it and return an
// empty string. A report of a single line comes back whole.
std::string last_line(const std::string& report) {
  std::string trimmed = report.ends_with('\n') ? report.substr(0, report.size() - 1) : report;
  std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// The three required root keys and nothing more. Text appended to it is still in the root table
// until a header opens another one, and its three lines count in the positions expected further
// down.
constexpr std::string_view kHead = "version = 1\ndeclarations = [\"a.kezi\"]\nruntime_sources = [\"rt.lua\"]\n";

TEST(NormalizeRelativePath, NormalForms) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // After C++ unescaping the sixth input is `a\\b\.\c.lua`: the empty and "." components vanish
  // and the rest is joined with "/". Names that merely begin with or contain dots must come
  // through unchanged.
  const Case cases[] = {
      {"fmt.kezi", "fmt.kezi"},         {"./lib//fmt.kezi/", "lib/fmt.kezi"}, {"lib/./fmt.kezi", "lib/fmt.kezi"},
      {".../fmt.kezi", ".../fmt.kezi"}, {"sub\\fmt.kezi", "sub/fmt.kezi"},    {"a\\\\b\\.\\c.lua", "a/b/c.lua"},
      {".kezi", ".kezi"},               {"a..b/c", "a..b/c"},
  };
  for (const Case& c : cases) {
    auto result = normalize_relative_path(c.in);
    // The streamed operands are evaluated only when the assertion fails, which is exactly when
    // `result` has an error to print.
    ASSERT_TRUE(result) << c.in << ": " << result.error();
    EXPECT_EQ(*result, c.out) << c.in;
  }
}

TEST(NormalizeRelativePath, RejectsPathsThatLeaveTheRoot) {
  struct Case {
    std::string_view in;
    std::string message;
  };
  // The messages quote the path as it was given, backslashes included, not a partly normalized
  // form. The last four inputs have no component left after the split and so share the message for
  // an empty path.
  const Case cases[] = {
      {"/std/fmt.kezi", "standard resource path `/std/fmt.kezi` must be relative"},
      {"../fmt.kezi", "standard resource path `../fmt.kezi` escapes its root"},
      {"lib/../fmt.kezi", "standard resource path `lib/../fmt.kezi` escapes its root"},
      // A backslash separates in these checks too, or the joined path would
      // reach outside the library's directory.
      {"\\x.kezi", "standard resource path `\\x.kezi` must be relative"},
      {"\\\\server\\x.kezi", "standard resource path `\\\\server\\x.kezi` must be relative"},
      {"a\\..\\..\\x.kezi", "standard resource path `a\\..\\..\\x.kezi` escapes its root"},
      {"a/..\\x.kezi", "standard resource path `a/..\\x.kezi` escapes its root"},
      {"..\\x.kezi", "standard resource path `..\\x.kezi` escapes its root"},
      {"", "standard resource path is empty or not UTF-8"},
      {".", "standard resource path is empty or not UTF-8"},
      {"./", "standard resource path is empty or not UTF-8"},
      {".\\.", "standard resource path is empty or not UTF-8"},
  };
  for (const Case& c : cases) {
    auto result = normalize_relative_path(c.in);
    // The reverse of the test above: `*result` is read only if a path was wrongly accepted and a
    // value exists.
    ASSERT_FALSE(result) << c.in << " gave " << *result;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(ValidateRuntimeBinding, ChecksInOrder) {
  using Opt = std::optional<std::string>;
  struct Case {
    std::string_view name;
    std::string_view module;
    Opt export_name;
    Opt alias;
    std::string_view message;  // empty: accepted
  };
  // The row with a blank name and everything else empty must report the name, and the one with
  // empty alias and export must report the alias, which pins the order. A single space as export
  // and alias is accepted, unlike a blank name or module. The rows with escaped bytes need a blank
  // check that knows more than ASCII.
  const Case cases[] = {
      {"number", "kez_std", "number", "number", ""},
      {"number", "kez_std", std::nullopt, std::nullopt, ""},
      {"number", "kez_std", " ", " ", ""},
      {"  ", "", "", "", "runtime helper name cannot be empty"},
      {"\xE3\x80\x80", "m", std::nullopt, std::nullopt, "runtime helper name cannot be empty"},
      {"n", " ", std::nullopt, std::nullopt, "runtime helper `n` has an empty Lua module path"},
      {"n", "\t\xC2\xA0", std::nullopt, std::nullopt, "runtime helper `n` has an empty Lua module path"},
      {" n ", "m", "", "", "runtime helper ` n ` has an empty runtime alias"},
      {"n", "m", "", std::nullopt, "runtime helper `n` has an empty runtime export"},
  };
  for (const Case& c : cases) {
    auto result = validate_runtime_binding(c.name, c.module, c.export_name, c.alias);
    // Success is mapped to the empty string, so accepted and refused rows go through one
    // comparison.
    EXPECT_EQ(result ? std::string() : result.error().message, c.message) << c.name;
  }
}

TEST(ValidateRuntimePackages, AbiAndExportConflicts) {
  // The counter gives every module its own name, so no row repeats one by accident; the validator
  // under test reads just the runtime, export and ABI.
  auto module = [](std::string runtime, std::optional<std::string> export_name, std::optional<std::uint32_t> abi) {
    static int counter = 0;
    // Filled by position, so a change in the field order of StdModule has to be carried over here.
    return StdModule{"m" + std::to_string(counter++), "d.kezi", std::move(runtime), std::move(export_name),
                     std::nullopt, abi, StdDispatch::Method};
  };
  auto helper = [](std::string package, std::optional<std::string> export_name, std::optional<std::uint32_t> abi) {
    return StdRuntime{std::move(package), std::move(export_name), std::nullopt, abi};
  };
  struct Case {
    StdManifest manifest;
    std::string_view message;
  };
  // The manifests are positional too: version, declarations, runtime sources, modules, helpers,
  // language items. An ABI of 2 beside none is a conflict both between two modules and between a
  // module and a helper, which shows that the two lists share their state. In the row with helpers
  // `a` and `b` the map visits `a` first, and `b` then repeats `p.x`.
  const Case cases[] = {
      {{1, {}, {}, {module("p", "a", 2), module("p", "b", std::nullopt)}, {}, {}},
       "runtime package `p` has conflicting ABI requirements"},
      {{1, {}, {}, {module("p", "a", 2), module("p", "b", 3)}, {}, {}},
       "runtime package `p` has conflicting ABI requirements"},
      {{1, {}, {}, {module("p", "fmt", 2)}, {{"h", helper("p", "fmt", 2)}}, {}},
       "runtime export `p.fmt` is bound more than once"},
      {{1, {}, {}, {module("p", std::nullopt, 2)}, {{"h", helper("p", "x", std::nullopt)}}, {}},
       "runtime package `p` has conflicting ABI requirements"},
      {{1, {}, {}, {}, {{"a", helper("p", "x", 1)}, {"b", helper("p", "x", 1)}}, {}},
       "runtime export `p.x` is bound more than once"},
      // Accepted: same export from two packages; no exports at all; no ABI anywhere.
      {{1, {}, {}, {module("p", "fmt", 2), module("q", "fmt", 3)}, {}, {}}, ""},
      {{1, {}, {}, {module("p", std::nullopt, 2), module("p", std::nullopt, 2)}, {}, {}}, ""},
      {{1, {}, {}, {module("p", "a", std::nullopt)}, {{"h", helper("p", "b", std::nullopt)}}, {}}, ""},
  };
  for (const Case& c : cases) {
    auto result = validate_runtime_packages(c.manifest);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message);
  }
}

// A baseline that passes: each target contains its own key, as in `T::option`, so none repeats.
// Cases can then change one entry without causing a second fault.
std::map<std::string, std::string> full_lang_items() {
  std::map<std::string, std::string> items;
  for (std::string_view key : REQUIRED_LANG_ITEMS) items.emplace(key, "T::" + std::string(key));
  return items;
}

TEST(ValidateLangItems, MissingInvalidAndRepeatedTargets) {
  EXPECT_TRUE(validate_lang_items(full_lang_items()));
  // With nothing present, the first key in checking order is the one named.
  EXPECT_EQ(validate_lang_items({}).error().message, "std.toml is missing required language item `option`");

  struct Case {
    std::map<std::string, std::string> changes;
    std::vector<std::string> removed;
    std::string_view message;
  };
  // In the first row `option` is malformed and `option_map` is gone; `option` is checked earlier,
  // so its path error wins. In the row with two equal targets, `option_map` is recorded first and
  // `result_map` collides with it. The key `extra` may repeat `Option` because only required keys
  // are examined, and the key `Option` differs from `option` by case.
  const Case cases[] = {
      {{{"option", "Option::"}}, {"option_map"}, "language item `option` has invalid path `Option::`"},
      {{{"option", ""}}, {}, "language item `option` has invalid path ``"},
      {{{"option", "::Option"}}, {}, "language item `option` has invalid path `::Option`"},
      {{{"result", "Option::::map"}}, {}, "language item `result` has invalid path `Option::::map`"},
      {{{"option_map", "Option::map"}, {"result_map", "Option::map"}}, {},
       "more than one language item targets `Option::map`"},
      {{}, {"result_is_err"}, "std.toml is missing required language item `result_is_err`"},
      // Accepted: odd but non-empty pieces, and extra keys that repeat a target.
      {{{"option", "Option:::map"}, {"result", "A::B::C"}}, {}, ""},
      {{{"option", "Option"}, {"extra", "Option"}, {"Option", "x"}}, {}, ""},
      // Targets are compared exactly, without trimming.
      {{{"option", "Option"}, {"result", "Option "}}, {}, ""},
  };
  for (const Case& c : cases) {
    auto items = full_lang_items();
    // Assignment by subscript both replaces baseline targets and adds keys that the baseline
    // lacks. Removals come afterwards, so they would win over a change to the same key.
    for (const auto& [key, target] : c.changes) items[key] = target;
    for (const std::string& key : c.removed) items.erase(key);
    auto result = validate_lang_items(items);
    EXPECT_EQ(result ? std::string() : result.error().message, c.message);
  }
}

TEST(ParseStdManifest, ReadsEveryKey) {
  // The first module sets every key and the second only the required three, so both the stored
  // values and the defaults are seen. 4294967295 is the largest value a 32-bit field holds.
  auto manifest = parse_std_manifest(std::string(kHead) + R"(
[[modules]]
name = "std::a"
declaration = "./a.kezi"
runtime = "rt"
export = "a"
alias = "b"
abi = 4294967295
dispatch = "module"

[[modules]]
name = "std::b"
declaration = "a.kezi"
runtime = "rt"

[runtime_helpers.zz]
module = "rt"
[runtime_helpers.number]
module = "rt"
export = "number"
alias = "n"
abi = 2

[lang_items]
result = "Result"
option = "Option"
)");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, 1u);
  EXPECT_EQ(manifest->declarations, std::vector<std::string>{"a.kezi"});
  EXPECT_EQ(manifest->runtime_sources, std::vector<std::string>{"rt.lua"});
  ASSERT_EQ(manifest->modules.size(), 2u);
  // The declaration is still `./a.kezi`: parsing keeps paths as written, and
  // normalize_relative_path is a separate step.
  EXPECT_EQ(manifest->modules[0],
            (StdModule{"std::a", "./a.kezi", "rt", "a", "b", 4294967295u, StdDispatch::Module}));
  EXPECT_EQ(manifest->modules[1],
            (StdModule{"std::b", "a.kezi", "rt", std::nullopt, std::nullopt, std::nullopt, StdDispatch::Method}));
  ASSERT_EQ(manifest->runtime_helpers.size(), 2u);
  // `zz` comes first in the text, yet the map yields `number` first because it sorts by key.
  EXPECT_EQ(manifest->runtime_helpers.begin()->first, "number");
  EXPECT_EQ(manifest->runtime_helpers.at("number"), (StdRuntime{"rt", "number", "n", 2u}));
  EXPECT_EQ(manifest->runtime_helpers.at("zz"), (StdRuntime{"rt", std::nullopt, std::nullopt, std::nullopt}));
  // Two language items are enough for the parser; that all eighteen exist is checked only by
  // validate_lang_items.
  EXPECT_EQ(manifest->lang_items, (std::map<std::string, std::string>{{"option", "Option"}, {"result", "Result"}}));

  // Leaving out the optional sections gives empty containers, not an error.
  auto bare = parse_std_manifest(kHead);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->modules.empty());
  EXPECT_TRUE(bare->runtime_helpers.empty());
  EXPECT_TRUE(bare->lang_items.empty());
}

TEST(ParseStdManifest, ReaderErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string head(kHead);
  // A complete module whose table is still open, so a line appended to it becomes a further key of
  // that module and the only possible fault.
  const std::string module_head = head + "[[modules]]\nname = \"m\"\ndeclaration = \"a.kezi\"\nruntime = \"rt\"\n";
  // Several rows, such as `version = "1"`, also lack required keys; they show that a wrong value
  // is reported before a missing key. 4294967296 is one above the largest 32-bit value. Helpers
  // and modules written in another shape than a table must fail with the name of the expected
  // record.
  const Case cases[] = {
      {head + "versions = 1\n",
       "unknown field `versions`, expected one of `version`, `declarations`, `runtime_sources`, `modules`, "
       "`runtime_helpers`, `lang_items`"},
      {"declarations = []\nruntime_sources = []\n", "missing field `version`"},
      {"version = 1\nruntime_sources = []\n", "missing field `declarations`"},
      {"version = 1\ndeclarations = []\n", "missing field `runtime_sources`"},
      {head + "[[modules]]\nname = \"m\"\ndeclaration = \"a.kezi\"\n", "missing field `runtime`"},
      {head + "[runtime_helpers.number]\nexport = \"n\"\n", "missing field `module`"},
      {module_head + "dispatch = \"Module\"\n", "unknown variant `Module`, expected `method` or `module`"},
      {module_head + "dispatch = 1\n", "wanted string or table"},
      // The one-key-table form of the value is not accepted.
      {module_head + "dispatch = { module = {} }\n", "invalid type: map, expected `method` or `module`"},
      {module_head + "flavour = 1\n",
       "unknown field `flavour`, expected one of `name`, `declaration`, `runtime`, `export`, `alias`, `abi`, "
       "`dispatch`"},
      {head + "[runtime_helpers.number]\nmodule = \"rt\"\nexports = \"n\"\n",
       "unknown field `exports`, expected one of `module`, `export`, `alias`, `abi`"},
      {head + "[runtime_helpers]\nnumber = \"kez_std\"\n", "invalid type: string \"kez_std\", expected struct StdRuntime"},
      // A record written as an array of its values is not accepted.
      {head + "modules = [[\"m\", \"a.kezi\", \"rt\"]]\n", "invalid type: sequence, expected struct StdModule"},
      {head + "modules = { name = \"m\" }\n", "invalid type: map, expected a sequence"},
      {"version = \"1\"\n", "invalid type: string \"1\", expected u32"},
      {"version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"version = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
      {"version = 1\ndeclarations = \"a.kezi\"\n", "invalid type: string \"a.kezi\", expected a sequence"},
      {head + "[lang_items]\noption = 1\n", "invalid type: integer `1`, expected a string"},
      {head + "lang_items = [\"x\"]\n", "invalid type: sequence, expected a map"},
      {"version = 1\nversion = 2\n", "duplicate key `version`"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_std_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    // Only the final line is compared, which keeps these rows free of positions; the next test
    // covers the full report.
    EXPECT_EQ(last_line(manifest.error().message), c.message) << c.text;
  }
}

TEST(ParseStdManifest, MissingFieldPositions) {
  // A table that lacks a key is shown at its header; the document root has
  // no position, so the message stands alone.
  EXPECT_EQ(parse_std_manifest("declarations = []\nruntime_sources = []\n").error().message,
            "missing field `version`\n");
  EXPECT_EQ(parse_std_manifest(std::string(kHead) + "\n[[modules]]\nname = \"m\"\n").error().message,
            "TOML parse error at line 5, column 1\n"
            "  |\n"
            "5 | [[modules]]\n"
            "  | ^^^^^^^^^^^\n"
            "missing field `declaration`\n");
}

}  // namespace
}  // namespace kez::resources

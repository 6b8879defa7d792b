/*
 * Checks both steps that turn client settings into a LibraryScanRequest. A table feeds JSON to
 * from_settings and expects either a whole request or an exact error text. The fixture lays out
 * three workspace folders on disk and lets merge_project_configs fold their .kezrc.toml files into
 * the settings, comparing the JSON that results. One test passes that JSON on to from_settings,
 * which is the order the two calls have to run in: merge first, then validate.
 */
#include "server/lsp/settings.hpp"

#include <variant>

#include <gtest/gtest.h>

#include "server/lsp/disk_test_support.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Sets and maps drop repeats and order, so the client's cfgFlags ["x", "y", "x"] must equal
// cfg({"x", "y"}).
core::CfgOptions cfg(std::set<std::string> flags, std::map<std::string, std::set<std::string>> values = {}) {
  return core::CfgOptions{std::move(flags), std::move(values)};
}

// The parameters don't follow the order of the struct's fields: std_path comes second here but
// third in the struct, after the projects.
LibraryScanRequest request(std::vector<fs::path> library, std::optional<fs::path> std_path = std::nullopt,
                           MountMap mounts = {}, std::vector<ProjectLibraryScanRequest> projects = {}) {
  // Positional, so a field added to or moved within LibraryScanRequest has to be matched here.
  return LibraryScanRequest{std::move(library), std::move(projects), std::move(std_path), std::move(mounts)};
}

struct FromSettingsCase {
  std::string_view settings;
  // The alternative held picks the check: a request means the settings must validate, a string is
  // the exact error they must give.
  std::variant<LibraryScanRequest, std::string> expected;
};

// Pins lookup order, value types and error texts, each case on its own settings with nothing on
// disk.
TEST(LibraryScanRequest, FromSettings) {
  // Some cases turn on small differences. An empty "stdPath" ends the lookup, so the "sysroot"
  // beside it isn't used. Projects keep the order of the array, index 1 before index 0 here, and
  // an ill-typed "workspaceFolder" is ignored. An index may reach 4294967295, the largest 32-bit
  // unsigned value; one more is refused, and so is 1.0, because it is a floating-point number in
  // JSON even though it is whole. Paths that agree keep their own spelling per folder, and the
  // request takes the first one: "/a/b" before "/a/./b".
  const FromSettingsCase cases[] = {
      // Nested or at the top level, the same settings.
      {R"({"kez": {"library": ["/l"]}})", request({"/l"})},
      {R"({"library": ["/l"]})", request({"/l"})},
      {R"({})", request({})},
      {R"(null)", request({})},
      // Flat dotted keys come first, at the top level or inside "kez".
      {R"({"kez.library": ["/f"], "kez": {"library": ["/n"]}})", request({"/f"})},
      {R"({"kez": {"kez.library": ["/f"], "library": ["/n"]}, "library": ["/t"]})", request({"/f"})},
      {R"({"kez": {"library": ["/n"]}, "library": ["/t"]})", request({"/n"})},
      // The standard-library directory: "stdPath" and "sysroot" under "kez"
      // before either at the top level; an empty string means none.
      {R"({"kez": {"stdPath": "/s"}, "stdPath": "/t"})", request({}, "/s")},
      {R"({"kez": {"sysroot": "/s"}})", request({}, "/s")},
      {R"({"kez": {"sysroot": "/s"}, "stdPath": "/t"})", request({}, "/s")},
      {R"({"stdPath": "", "sysroot": "/s"})", request({})},
      {R"({"kez.std.path": "/f", "kez": {"stdPath": "/s"}})", request({}, "/f")},
      {R"({"kez": {"libraryMounts": {"json": "/x/json.kezi", "net": "/libs/network"}}})",
       request({}, std::nullopt, {{"json", "/x/json.kezi"}, {"net", "/libs/network"}})},
      // Per-folder entries.
      {R"({"kez": {"workspaceSettings": [
           {"projectIndex": 1, "library": ["/a"], "libraryMounts": {"m": "/b"}, "kez.std.path": "/s",
            "cfgFlags": ["x", "y", "x"], "cfgValues": {"os": ["mac", "linux"], "target": []}},
           {"projectIndex": 0, "stdPath": "/s/", "workspaceFolder": 7}]}})",
       request({}, "/s", {},
               {{{"/a"}, "/s", {{"m", "/b"}}, cfg({"x", "y"}, {{"os", {"linux", "mac"}}}), 1},
                {{}, "/s/", {}, cfg({}), 0}})},
      {R"({"workspaceSettings": [{"projectIndex": 4294967295}]})",
       request({}, std::nullopt, {}, {{{}, std::nullopt, {}, cfg({}), 4294967295u}})},
      // Errors, the first one found.
      {R"({"library": "/l"})", "kez.library must be an array of paths"},
      {R"({"kez": {"library": ["/l", 3]}})", "kez.library entry must be a string path"},
      {R"({"libraryMounts": ["/m"]})", "kez.libraryMounts must be an object"},
      {R"({"libraryMounts": {"good": "/g", "bad": null}})", "kez.libraryMounts.bad must be a string path"},
      {R"({"kez": {"stdPath": 3}})", "kez.std.path must be a string path"},
      {R"({"sysroot": false})", "kez.std.path must be a string path"},
      {R"({"workspaceSettings": {}})", "kez.workspaceSettings must be an array"},
      {R"({"workspaceSettings": [{"projectIndex": -1}]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{"projectIndex": 1.5}]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{"projectIndex": 1.0}]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{"projectIndex": "1"}]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{}]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [3]})", "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{"projectIndex": 4294967296}]})",
       "kez.workspaceSettings.projectIndex must be an integer"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "library": [1]}]})", "kez.library entry must be a string path"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "libraryMounts": {"m": 1}}]})",
       "kez.libraryMounts.m must be a string path"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "sysroot": []}]})", "kez.std.path must be a string path"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "cfgFlags": "x"}]})", "cfgFlags must be an array"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "cfgFlags": [null]}]})", "cfgFlags entries must be strings"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "cfgValues": []}]})", "cfgValues must be an object"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "cfgValues": {"os": "mac"}}]})", "cfgValues.os must be an array"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "cfgValues": {"os": [1]}}]})",
       "cfgValues.os entries must be strings"},
      // Every folder must agree on one standard library, the top level too;
      // a trailing separator is the same path.
      {R"({"stdPath": "/s", "workspaceSettings": [{"projectIndex": 0, "stdPath": "/t"}]})",
       "all workspace folders must use the same kez.std.path"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "stdPath": "/a"}, {"projectIndex": 1, "stdPath": "/b"}]})",
       "all workspace folders must use the same kez.std.path"},
      {R"({"workspaceSettings": [{"projectIndex": 0, "stdPath": "/a/b"}, {"projectIndex": 1, "stdPath": "/a/./b"}]})",
       request({}, "/a/b", {}, {{{}, "/a/b", {}, cfg({}), 0}, {{}, "/a/./b", {}, cfg({}), 1}})},
  };
  // Each failure message carries the settings text, since the cases have no names.
  for (const FromSettingsCase& c : cases) {
    auto got = LibraryScanRequest::from_settings(Json::parse(c.settings));
    // get_if gives null when the case holds a string, so the else branch can take the error text
    // without another check.
    if (const auto* expected = std::get_if<LibraryScanRequest>(&c.expected)) {
      // ASSERT rather than EXPECT: the next line dereferences the result, which is only allowed
      // when it holds a value.
      ASSERT_TRUE(got.has_value()) << c.settings << "\n" << got.error();
      EXPECT_EQ(*got, *expected) << c.settings;
    } else {
      ASSERT_FALSE(got.has_value()) << c.settings;
      // Compared whole, so rewording an error in the validation breaks the cases that quote it.
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << c.settings;
    }
  }
}

// Asks parse_cfg_options directly. A key with an empty set would be a different CfgOptions from
// one without the key, so "target": [] must leave nothing behind while "os" beside it is kept.
TEST(LibraryScanRequest, EmptyValueListAddsNoKey) {
  auto got = parse_cfg_options(Json::parse(R"({"cfgValues": {"target": [], "os": ["mac"]}})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->values.count("target"), 0u);
  EXPECT_EQ(got->values.at("os"), std::set<std::string>{"mac"});
}

// Three workspace folders under a temporary tree. A test writes a .kezrc.toml into those it needs,
// then calls merge or merge_error, which run the merge over all three folders each time.
class MergeProjectConfigs : public ::testing::Test {
 protected:
  // Returns a null Json when the merge fails. The check has to be an EXPECT, since ASSERT can't be
  // used in a function that returns a value, so the caller's own comparison still runs afterwards.
  Json merge(std::string_view settings) {
    auto merged = merge_project_configs(Json::parse(settings), folders_);
    EXPECT_TRUE(merged.has_value()) << (merged ? "" : merged.error());
    return merged ? *merged : Json();
  }
  // The reverse of merge: an unexpected success is reported and gives an empty string, which
  // matches none of the expected messages.
  std::string merge_error(std::string_view settings) {
    auto merged = merge_project_configs(Json::parse(settings), folders_);
    EXPECT_FALSE(merged.has_value()) << settings;
    return merged ? std::string() : merged.error();
  }
  std::string folder(std::size_t i) const { return folders_[i].string(); }

  TempTree tree_;
  // The position here is the folder's "projectIndex": "zero" is 0, "two" is 2. Has to stay
  // declared after tree_, since members are initialised in order and these paths are built from
  // it. Nothing is created on disk by this line.
  std::vector<fs::path> folders_ = {tree_ / "zero", tree_ / "one", tree_ / "two"};
};

// Shows which side wins for each key when client entry and project file both set it, and what a
// folder gets when only one of them exists.
TEST_F(MergeProjectConfigs, FoldsEachProjectFileIntoItsFolderEntry) {
  // Folder 0 has a client entry, folder 1 none and no project file, folder
  // 2 a project file and no entry.
  tree_.write("zero/.kezrc.toml", R"(
[workspace]
library = ["decl"]
library_mounts = { m = "/b", n = "/c" }
[runtime]
std_path = "/std"
[build]
cfg = { fast = false }
)");
  tree_.mkdir("one");
  tree_.write("two/.kezrc.toml", R"(
[workspace]
library = ["/abs"]
[build]
features = ["net"]
cfg = { debug = true, os = ["mac", "linux"] }
)");
  // Folder 2 has no entry on purpose; the merge must add one for it.
  Json merged = merge(R"({"kez": {
      "library": ["/top"],
      "workspaceSettings": [
        {"projectIndex": 0, "cfgFlags": ["client"], "cfgValues": {"os": ["x"]}, "libraryMounts": {"m": "/a"},
         "stdPath": "/mine", "library": ["/own"]},
        {"projectIndex": 1, "cfgFlags": ["kept"]}]}})");

  // In folder 0 the client's "library" and "stdPath" stand, and mounts are joined by name: "m"
  // stays "/a" from the client, "n" comes from the file. Only cfg goes the other way: `fast =
  // false` sets no flag, yet it clears the client's "client" flag and "os" value. Folder 1 has no
  // file and keeps its entry as sent. In folder 2 `debug = true` becomes a flag, the features
  // become values of "feature", and "os" comes out sorted. Json::array() and Json::object() are
  // spelled out because bare braces wouldn't tell the two empties apart.
  Json expected = {
      {"kez",
       {{"library", {"/top"}},
        {"workspaceSettings",
         {
             // The project's cfg replaces the client's, even when empty.
             {{"projectIndex", 0},
              {"cfgFlags", Json::array()},
              {"cfgValues", Json::object()},
              {"libraryMounts", {{"m", "/a"}, {"n", "/c"}}},
              {"stdPath", "/mine"},
              {"library", {"/own"}}},
             {{"projectIndex", 1}, {"cfgFlags", {"kept"}}},
             {{"projectIndex", 2},
              {"workspaceFolder", folder(2)},
              {"library", {"/abs"}},
              {"cfgFlags", {"debug"}},
              {"cfgValues", {{"feature", {"net"}}, {"os", {"linux", "mac"}}}}},
         }}}}};
  EXPECT_EQ(merged, expected) << merged.dump(1);
}

// An empty "library" or "stdPath" in the entry counts as not set, so the file's values are used,
// unlike in the test before, where the client's own were kept.
TEST_F(MergeProjectConfigs, ProjectPathsFillWhatTheEntryLeavesEmpty) {
  // Both Lua roots have to exist or the merge fails, as the Failures test shows. "lib" is never
  // made and still goes through.
  tree_.mkdir("zero/decl");
  tree_.mkdir("zero/rt");
  tree_.write("zero/.kezrc.toml", R"(
[workspace]
library = ["lib"]
[[workspace.lua_library]]
declaration_root = "decl"
runtime_root = "rt"
[runtime]
std_path = "${workspaceFolder}/std"
)");
  Json merged = merge(R"({"workspaceSettings": [{"projectIndex": 0, "library": [], "stdPath": ""}], "x": 1})");
  // The relative "lib" is placed under the folder, followed by the declaration root; the runtime
  // root doesn't appear. "${workspaceFolder}" turns into the folder's path. The file has no
  // [build] table, yet both cfg keys are written, empty. The unrelated "x" moves under "kez" with
  // the rest.
  Json expected = {{"kez",
                    {{"x", 1},
                     {"workspaceSettings",
                      {{{"projectIndex", 0},
                        {"library", {folder(0) + "/lib", folder(0) + "/decl"}},
                        {"stdPath", folder(0) + "/std"},
                        {"cfgFlags", Json::array()},
                        {"cfgValues", Json::object()}}}}}}};
  EXPECT_EQ(merged, expected) << merged.dump(1);
  // What the merge wrote validates into the folder's request.
  auto validated = LibraryScanRequest::from_settings(merged);
  // The folder's path must also come out as the standard library of the whole request, although
  // the top level names none.
  ASSERT_TRUE(validated.has_value()) << validated.error();
  ASSERT_EQ(validated->projects.size(), 1u);
  EXPECT_EQ(validated->projects[0].library, (std::vector<fs::path>{folders_[0] / "lib", folders_[0] / "decl"}));
  EXPECT_EQ(validated->std_path, folders_[0] / "std");
}

// None of the folders has a project file here, so what is left is the wrapping: everything ends up
// under "kez".
TEST_F(MergeProjectConfigs, WithoutProjectFilesOnlyTheShapeChanges) {
  // A "workspaceSettings" that isn't an array is dropped, whereas from_settings alone would refuse
  // it.
  EXPECT_EQ(merge(R"({"library": ["/l"], "workspaceSettings": "junk"})"), Json::parse(R"({"kez": {"library": ["/l"]}})"));
  // Once "kez" is there, a plain key beside it is dropped: "/t" is gone.
  EXPECT_EQ(merge(R"({"kez": {"stdPath": "/s"}, "stdPath": "/t"})"), Json::parse(R"({"kez": {"stdPath": "/s"}})"));
  EXPECT_EQ(merge(R"({})"), Json::parse(R"({"kez": {}})"));
  // A flat key beside "kez" still counts.
  Json flat = merge(R"({"kez": {"stdPath": "/s"}, "kez.std.path": "/f"})");
  EXPECT_EQ(flat, Json::parse(R"({"kez": {"stdPath": "/s"}, "kez.std.path": "/f"})"));
  // The flat key must outlive the merge because it outranks the nested one: "/f" wins over "/s".
  EXPECT_EQ(LibraryScanRequest::from_settings(flat)->std_path, fs::path("/f"));
}

// The steps build on each other: each one rewrites folder 1's file or changes the directories
// beside it, so their order matters. The first word of the message tells the stage that failed:
// reading, parsing or resolving. One bad file fails the whole merge, though the other two folders
// have none.
TEST_F(MergeProjectConfigs, Failures) {
  EXPECT_EQ(merge_error("[1]"), "Kez settings must be an object");
  EXPECT_EQ(merge_error(R"({"kez": 3})"), "Kez settings must be an object");
  EXPECT_EQ(merge_error("7"), "Kez settings must be an object");

  fs::path file = tree_.write("one/.kezrc.toml", "[workspace\n");
  std::string parse_error = merge_error("{}");
  // rfind from position 0 can match only at the start, so this tests for a prefix. The parser's
  // own wording after it isn't pinned, only that there is some.
  EXPECT_EQ(parse_error.rfind("parsing " + file.string() + ": ", 0), 0u) << parse_error;
  EXPECT_GT(parse_error.size(), ("parsing " + file.string() + ": ").size());

  tree_.write("one/.kezrc.toml", "[workspace]\nunknown = 1\n");
  // An unknown key is as fatal as broken syntax, and is reported at the same stage.
  EXPECT_EQ(merge_error("{}").rfind("parsing " + file.string() + ": ", 0), 0u);

  // The byte 0xff can't occur in UTF-8, so the file is turned down at the reading stage, before
  // its TOML is looked at.
  tree_.write("one/.kezrc.toml", "[build]\nfeatures = [\"\xff\"]\n");
  EXPECT_EQ(merge_error("{}"), "reading " + file.string() + ": stream did not contain valid UTF-8");

  // Well-formed TOML, but a mount name with a space in it is refused when the file is resolved.
  tree_.write("one/.kezrc.toml", "[workspace]\nlibrary_mounts = { \"bad name\" = \"/x\" }\n");
  EXPECT_EQ(merge_error("{}").rfind("resolving " + file.string() + ": ", 0), 0u);

  // Only one of the two roots is missing at a time, so each message can be pinned exactly: first
  // "decl", then, with the directories swapped, "rt".
  tree_.mkdir("one/rt");
  tree_.write("one/.kezrc.toml", "[[workspace.lua_library]]\ndeclaration_root = \"decl\"\nruntime_root = \"rt\"\n");
  EXPECT_EQ(merge_error("{}"), "resolving " + file.string() + ": Lua library declaration_root is not a directory: " +
                                   folder(1) + "/decl");
  tree_.mkdir("one/decl");
  fs::remove(tree_ / "one/rt");
  EXPECT_EQ(merge_error("{}"), "resolving " + file.string() + ": Lua library runtime_root is not a directory: " +
                                   folder(1) + "/rt");

  // A directory in the project file's place is no project file.
  fs::remove(file);
  // Possible only after the remove above, since the file held this name.
  tree_.mkdir("one/.kezrc.toml");
  EXPECT_EQ(merge("{}"), Json::parse(R"({"kez": {}})"));
}

}  // namespace
}  // namespace kez::lsp

#include "compiler/driver/command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

class InTempDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-command-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static CommandOptions parse(const std::vector<std::string>& args) {
    auto parsed = parse_command_args(args, "build", true);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(CommandOptions{});
  }
  fs::path dir_;
  fs::path old_;
};

TEST_F(InTempDir, BundleOutputNamesAndResultLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    const char* lua;
  };
  const Case cases[] = {
      {{"main.kez"}, "compiled main.kez -> main.lua (source map main.lua.kez-map.json)\n", "main.lua"},
      {{"src/app.kez", "-o", "build/app.lua"},
       "compiled src/app.kez -> build/app.lua (source map build/app.lua.kez-map.json)\n", "build/app.lua"},
      {{"noext"}, "compiled noext -> noext.lua (source map noext.lua.kez-map.json)\n", "noext.lua"},
      {{"lib.v2/x.kez"}, "compiled lib.v2/x.kez -> lib.v2/x.lua (source map lib.v2/x.lua.kez-map.json)\n", "lib.v2/x.lua"},
  };
  for (const Case& c : cases) {
    auto line = finish_bundle_build(parse(c.args), artifact::GeneratedLua{core::PieceText("print(1)\n"), {}, {c.args[0]}});
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, c.line);
    EXPECT_TRUE(fs::is_regular_file(c.lua)) << c.lua;
  }
}

TEST_F(InTempDir, ModulesBuildClearsStaleRegistryThenWrites) {
  fs::create_directories("out/sub");
  std::ofstream("out/kez_annotations.lua") << artifact::kAnnotationHeader << "return {}\n";
  std::ofstream("out/sub/old.meta.lua") << artifact::kAnnotationHeader << "return {}\n";
  artifact::GeneratedLuaModules modules;
  modules.root_output = "main.lua";
  modules.generated = {{"main", "main.lua", true, "require(\"util\")\n", {}}, {"util", "util.lua", false, "return {}\n", {}}};
  modules.source_files = {"main.kez", "util.kez"};
  auto line = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}), modules);
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(*line, "compiled main.kez -> out (2 Lua modules, entry main.lua, artifact out/kez-artifact.json)\n");
  EXPECT_FALSE(fs::exists("out/kez_annotations.lua"));
  EXPECT_FALSE(fs::exists("out/sub/old.meta.lua"));
  EXPECT_TRUE(fs::exists("out/util.lua"));
  EXPECT_TRUE(fs::exists("out/kez-artifact.json"));

  // A new registry produced by the same build is written after the clean-up.
  modules.generated.push_back({"kez_annotations", "kez_annotations.lua", false,
                               std::string(artifact::kAnnotationHeader) + "return {}\n", {}});
  auto again = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}), modules);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(fs::exists("out/kez_annotations.lua"));
}

TEST_F(InTempDir, FailedWriteIsTheMessage) {
  std::ofstream("out") << "a file";
  auto line = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}),
                                   artifact::GeneratedLuaModules{"main.lua", {{"main", "main.lua", true, "", {}}}, {}});
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "reading out: Not a directory");
}

}  // namespace
}  // namespace kez::driver

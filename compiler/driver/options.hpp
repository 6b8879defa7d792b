#pragma once
// The command line of `kezc` and the configuration it turns into: the parsed
// arguments of one command, the usage text, and the compile options built
// from the project file with the command line applied on top.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/cfg.hpp"

namespace kez::driver {

// The parsed arguments of one command. Paths are kept exactly as typed.
struct CommandOptions {
  std::filesystem::path input;
  bool has_input = false;  // an empty argument is still an input
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> out_dir;
  bool emit_modules = false;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> std_path;
  std::vector<std::filesystem::path> libraries;
  std::map<std::string, std::filesystem::path> library_mounts;
  std::vector<std::filesystem::path> lua_paths;
  std::vector<std::string> features;
  std::vector<std::string> cfg;
  std::optional<std::string> annotation;
};

// What the pipeline compiles with; every path is absolute.
struct CompileOptions {
  std::vector<std::filesystem::path> libraries;
  std::vector<std::filesystem::path> lua_paths;
  std::optional<std::filesystem::path> std_path;
  std::map<std::string, std::filesystem::path> library_mounts;
  core::CfgOptions cfg;
};

// The nine lines printed by `kezc`, `kezc -h` and `kezc --help`.
std::string_view usage_text();

// `args` are the arguments after the command word; `command` is "build",
// "check" or "metadata". The error is the whole message printed after "kezc: ".
std::expected<CommandOptions, std::string> parse_command_args(const std::vector<std::string>& args,
                                                              std::string_view command, bool is_build);

// A relative path joined onto the current directory, nothing normalised.
std::expected<std::filesystem::path, std::string> absolute_from_cwd(std::filesystem::path path);

// The nearest `.kezrc.toml` (a regular file, links followed) in the
// directories that really contain `absolute_input`: ".." and "." are folded
// away first, so a path like "/a/b/../x.kez" never picks up "/a/b/.kezrc.toml".
std::optional<std::filesystem::path> find_project_file(const std::filesystem::path& absolute_input);

std::expected<CompileOptions, std::string> load_compile_options(CommandOptions options);

}  // namespace kez::driver

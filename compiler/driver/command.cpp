/*
 * Carries one compiler run from its argument list to a RunResult, and then writes that result to
 * the output streams. run_kezc checks the command word and calls run_command on a large stack,
 * which parses the arguments, loads the options and compiles. A build then goes through one of the
 * two finish functions, which refuse bad output paths before they change anything on disk.
 * Failures travel upwards as plain text in std::expected; run_kezc adds the prefix and sets the
 * status, and deliver can still turn a success into a failure.
 */
#include "compiler/driver/command.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/core/large_stack.hpp"
#include "common/core/posix_io.hpp"
#include "common/project/project.hpp"
#include "compiler/driver/artifact/artifact.hpp"
#include "compiler/driver/file_io.hpp"
#include "compiler/driver/options.hpp"
#include "compiler/driver/pipeline.hpp"

namespace kez::driver {
namespace fs = std::filesystem;

namespace {

using Outcome = std::expected<std::string, std::string>;  // standard output, or the failure

// For message text only: the file calls below take the path itself, not this converted form.
std::string show(const fs::path& path) { return project::lossy_utf8(path.native()); }

Outcome run_build(const CommandOptions& command, const CompileOptions& options) {
  if (command.emit_modules) {
    auto modules = compile_path_modules_artifact_with_options(command.input, options);
    if (!modules) return std::unexpected(modules.error().text());
    return finish_modules_build(command, std::move(*modules));
  }
  auto bundle = compile_path_artifact_with_options(command.input, options);
  if (!bundle) return std::unexpected(bundle.error().text());
  return finish_bundle_build(command, std::move(*bundle));
}

// The order matters: the options are loaded from the parsed command, and each failure returns
// before the next step starts. A name that is neither `build` nor `check` falls through to the
// metadata compile.
Outcome run_command(const std::string& name, const std::vector<std::string>& args) {
  const bool is_build = name == "build";
  auto command = parse_command_args(args, name, is_build);
  if (!command) return std::unexpected(std::move(command.error()));
  auto options = load_compile_options(*command);
  if (!options) return std::unexpected(std::move(options.error()));
  if (is_build) return run_build(*command, *options);
  if (name == "check") {
    // The generated Lua is dropped; only the success of the compile counts here.
    auto lua = compile_path_with_options(command->input, *options);
    if (!lua) return std::unexpected(lua.error().text());
    return "ok: " + show(command->input) + "\n";
  }
  auto toml = compile_path_metadata_with_options(command->input, *options, command->annotation);
  if (!toml) return std::unexpected(toml.error().text());
  return std::move(*toml);
}

// An input whose default output is itself (`prog.lua`), or `-o` naming a
// source, would replace the program with its own translation. Nothing is
// written when any output is one of the files the compile read. Files are
// compared by identity, so another spelling or a link of a source counts;
// each path is looked at once, as a modules build has many of both.
std::expected<void, std::string> refuse_overwriting_sources(const std::vector<fs::path>& outputs,
                                                            const std::vector<std::string>& sources) {
  // Device and inode are needed together, since inode numbers repeat across file systems. The
  // values point into `sources`, which outlives the map.
  std::map<std::pair<dev_t, ino_t>, const std::string*> read;
  for (const std::string& source : sources) {
    struct stat info {};
    // A source that cannot be looked at is skipped. When two sources are the same file, emplace
    // keeps the first, so the message shows that spelling.
    if (::stat(source.c_str(), &info) == 0) read.emplace(std::pair{info.st_dev, info.st_ino}, &source);
  }
  if (read.empty()) return {};
  for (const fs::path& out : outputs) {
    struct stat info {};
    // Passes over an output without an identity to compare, usually one that does not exist yet.
    if (::stat(out.c_str(), &info) != 0) continue;
    auto found = read.find(std::pair{info.st_dev, info.st_ino});
    if (found == read.end()) continue;
    return std::unexpected("writing " + show(out) + ": it is the source file " + *found->second +
                           "; choose another output");
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> finish_bundle_build(const CommandOptions& command,
                                                            artifact::GeneratedLua bundle) {
  // `src/app.kez` becomes `src/app.lua` and `noext` becomes `noext.lua`, while `prog.lua` stays as
  // it is and is left to the source check below.
  const fs::path out = command.out ? *command.out : fs::path(command.input).replace_extension("lua");
  // Refused before anything is created: writing would first make the
  // directories on the way and then fail with "Not a directory".
  if (const fs::path name = out.filename(); name.empty() || name == "." || name == "..") {
    return std::unexpected("writing " + show(out) + ": names a directory; give the output file's name");
  }
  // Appended to the whole name, not swapped for the extension: `main.lua` gives
  // `main.lua.kez-map.json`.
  const fs::path map = fs::path(out.native() + ".kez-map.json");
  if (auto refused = refuse_overwriting_sources({out, map}, bundle.source_files); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  const bool into_standard_output = is_standard_output(out);
  // `bundle` is moved from here, so its source list has to be used before this call.
  auto manifest = artifact::write(artifact::KezArtifact{std::move(bundle)}, out);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // `-o /dev/stdout | lua -`: the result line after the Lua would make it
  // a program that does not load, so the stream holds the Lua alone.
  if (into_standard_output) return std::string();
  // The outer result tells failure from success; the inner value is empty when the write succeeded
  // without a map.
  const std::string about_map = *manifest ? "source map " + show(**manifest) : "no source map for a device or pipe";
  return "compiled " + show(command.input) + " -> " + show(out) + " (" + about_map + ")\n";
}

std::expected<std::string, std::string> finish_modules_build(const CommandOptions& command,
                                                             artifact::GeneratedLuaModules modules) {
  // Needs a command with `out_dir` set, as it is for a parsed command with emit_modules.
  const fs::path& out_dir = *command.out_dir;
  std::vector<fs::path> outputs{out_dir / "kez-artifact.json"};
  for (const artifact::GeneratedLuaModule& module : modules.generated) outputs.push_back(out_dir / module.output_path);
  // Must come before the clean-ups, because they delete files: a clash in any one output stops the
  // build with the directory untouched.
  if (auto refused = refuse_overwriting_sources(outputs, modules.source_files); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // Both clean-ups run before the write. This build may produce a file with the same name as a
  // stale one, and removing later would delete the new file.
  if (auto removed = artifact::remove_stale_annotation_outputs(out_dir); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  if (auto removed = artifact::remove_stale_module_outputs(out_dir, modules); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  const std::size_t count = modules.generated.size();
  const std::string entry = modules.root_output;
  auto manifest = artifact::write_modules(out_dir, modules);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return "compiled " + show(command.input) + " -> " + show(out_dir) + " (" + std::to_string(count) +
         " Lua modules, entry " + entry + ", artifact " + show(*manifest) + ")\n";
}

RunResult run_kezc(const std::vector<std::string>& args) {
  RunResult result;
  // An empty argument list counts as a request for help and succeeds. Only the first argument is
  // looked at here; a later `--help` goes to the argument parser.
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    result.out = std::string(usage_text());
    return result;
  }
  const std::string& word = args[0];
  // A new command must be added both here and in run_command, whose last branch does not check the
  // name.
  if (word != "build" && word != "check" && word != "metadata") {
    result.status = 1;
    result.err = "kezc: unknown command `" + word + "` (try `build`, `check`, `metadata`, or `--help`)\n";
    return result;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  Outcome outcome = core::run_with_large_stack([&] { return run_command(word, rest); });
  if (outcome) {
    result.out = std::move(*outcome);
  } else {
    result.status = 1;
    result.err = "kezc: " + outcome.error() + "\n";
  }
  return result;
}

int deliver(const RunResult& result, std::FILE* out, std::FILE* err) {
  // Cleared so that a failure which sets no errno reads as `write failed` instead of showing an
  // older error.
  errno = 0;
  // fwrite may only fill the buffer, so the flush is what brings out a full disk. With empty text
  // the sizes match as 0 == 0, and a failed run keeps its own message and status.
  const bool written = std::fwrite(result.out.data(), 1, result.out.size(), out) == result.out.size() &&
                       std::fflush(out) == 0;
  // Saved at once, since the write to `err` below may change errno.
  const int error = errno;
  std::fwrite(result.err.data(), 1, result.err.size(), err);
  if (!written) {
    const std::string message =
        "kezc: writing standard output: " + (error != 0 ? core::errno_text(error) : std::string("write failed")) + "\n";
    std::fwrite(message.data(), 1, message.size(), err);
    std::fflush(err);
    return 1;
  }
  std::fflush(err);
  return result.status;
}

}  // namespace kez::driver

/*
 * Turns command-line arguments and an optional .kezrc.toml into the settings for a compile.
 * Parsing comes first and checks flags and their values without touching the file system, giving a
 * CommandOptions. load_compile_options then takes that, finds or opens the project file, copies
 * its resolved settings and lays the command line's over them. Failures travel back as message
 * text in std::expected, and the first one ends the work.
 */
#include "compiler/driver/options.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/core/core.hpp"
#include "common/project/project.hpp"
#include "compiler/driver/file_io.hpp"

namespace kez::driver {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "kezc \u2014 Kez -> Lua 5.5 compiler\n"
    "\n"
    "USAGE:\n"
    "    kezc build <file.kez> [-o <out.lua>] [--emit bundle] [--features <a,b>] [--cfg <key[=value]>] "
    "[--lua-path <dir>] [-c <.kezrc.toml>] [--library <path>] [--library-mount <name>=<path>]\n"
    "    kezc build <file.kez> --emit modules --out-dir <dir> [--lua-path <dir>] [-c <.kezrc.toml>] "
    "[--library <path>] [--library-mount <name>=<path>]\n"
    "    kezc check <file.kez> [-c <.kezrc.toml>] [--library <path>] [--library-mount <name>=<path>]\n"
    "    kezc metadata <file.kez> [--annotation <path>] [--format toml] [-c <.kezrc.toml>]\n"
    "\n"
    "Without `-c`, kezc searches parent directories for `.kezrc.toml`.\n";

// For messages only: a path whose bytes are not valid UTF-8 may not survive the conversion, so the
// result must not be used to open files.
std::string show(const fs::path& path) { return project::lossy_utf8(path.native()); }

// One value per meaning rather than per spelling, so aliases such as `-o` and `--out` share their
// handling and their error text.
enum class Opt { Out, OutDir, Emit, LuaPath, Config, StdPath, Library, Mount, Features, Cfg, Format, Annotation };

// Which commands accept an option: Build goes by the caller's is_build flag, Metadata by the
// command's name, and All needs no test.
enum class Scope { Build, Metadata, All };

struct OptionSpec {
  std::string_view name;
  Opt opt;
  Scope scope;
};

// Each option listed here consumes the argument after it; parse_command_args has no path for a
// flag without a value. A new entry needs a case in both missing_value and apply_option.
constexpr OptionSpec kOptions[] = {
    {"-o", Opt::Out, Scope::Build},
    {"--out", Opt::Out, Scope::Build},
    {"--out-dir", Opt::OutDir, Scope::Build},
    {"--emit", Opt::Emit, Scope::Build},
    {"--lua-path", Opt::LuaPath, Scope::Build},
    {"-c", Opt::Config, Scope::All},
    {"--config", Opt::Config, Scope::All},
    {"--std-path", Opt::StdPath, Scope::All},
    {"--builtins-dir", Opt::StdPath, Scope::All},
    {"--library", Opt::Library, Scope::All},
    {"--library-mount", Opt::Mount, Scope::All},
    {"--features", Opt::Features, Scope::All},
    {"--cfg", Opt::Cfg, Scope::All},
    {"--format", Opt::Format, Scope::Metadata},
    {"--annotation", Opt::Annotation, Scope::Metadata},
};

// The first matching name settles the answer, so each spelling may appear only once in the table.
// An option outside its scope gives null just like an unknown one: `check --emit bundle` ends as
// "unknown flag `--emit`". The pointer refers to the static table and stays valid.
const OptionSpec* find_option(std::string_view arg, std::string_view command, bool is_build) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.name != arg) continue;
    if (spec.scope == Scope::All) return &spec;
    if (spec.scope == Scope::Build && is_build) return &spec;
    if (spec.scope == Scope::Metadata && command == "metadata") return &spec;
    return nullptr;
  }
  return nullptr;
}

// Words the error by meaning, not by the spelling typed: a trailing `-c` is reported as
// `--config`, and `--builtins-dir` as `--std-path`.
std::string missing_value(Opt opt, std::string_view command) {
  const std::string c(command);
  switch (opt) {
    case Opt::Out: return c + ": `-o` requires a path";
    case Opt::OutDir: return c + ": `--out-dir` requires a path";
    case Opt::Emit: return c + ": `--emit` requires a mode";
    case Opt::LuaPath: return "`--lua-path` requires a directory";
    case Opt::Config: return c + ": `--config` requires a path";
    case Opt::StdPath: return "`--std-path` requires a path";
    case Opt::Library: return "`--library` requires a path";
    case Opt::Mount: return "`--library-mount` requires `<name>=<path>`";
    case Opt::Features: return "`--features` requires a comma-separated list";
    case Opt::Cfg: return "`--cfg` requires `flag` or `key=value`";
    case Opt::Format: return "metadata: `--format` requires `toml`";
    case Opt::Annotation: return "metadata: `--annotation` requires a qualified name";
  }
  // The switch returns for each enumerator; this line only gives the function a value on the path
  // after it.
  return {};
}

// Stores one option's value. Single-valued options overwrite, so the last one given wins, while
// lists of paths, features and cfg entries grow in command-line order. Paths are kept as typed
// here and made absolute later by load_compile_options.
std::expected<void, std::string> apply_option(CommandOptions& options, Opt opt, const std::string& value,
                                              std::string_view command) {
  switch (opt) {
    case Opt::Out: options.out = fs::path(value); break;
    case Opt::OutDir: options.out_dir = fs::path(value); break;
    case Opt::Emit:
      if (value == "bundle") {
        options.emit_modules = false;
      } else if (value == "modules") {
        options.emit_modules = true;
      } else {
        return std::unexpected(std::string(command) + ": unknown emit mode `" + value +
                               "` (expected `bundle` or `modules`)");
      }
      break;
    case Opt::LuaPath: options.lua_paths.emplace_back(value); break;
    case Opt::Config: options.config = fs::path(value); break;
    case Opt::StdPath: options.std_path = fs::path(value); break;
    case Opt::Library: options.libraries.emplace_back(value); break;
    case Opt::Mount: {
      // Splits at the first `=`, so a path may contain more of them: `lib=a=b` mounts `lib` at
      // `a=b`.
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos) return std::unexpected(std::string("library mount must use `<name>=<path>`"));
      const std::string name = value.substr(0, eq);
      const std::string path = value.substr(eq + 1);
      if (!core::valid_identifier(name)) return std::unexpected("invalid library mount module name `" + name + "`");
      if (path.empty()) return std::unexpected("library mount `" + name + "` has an empty path");
      // Repeating a name replaces its earlier path.
      options.library_mounts[name] = fs::path(path);
      break;
    }
    case Opt::Features: {
      std::vector<std::string> pieces;
      std::size_t begin = 0;
      // For `a,b` the first turn finds the comma at 1, takes `a` and sets begin to 2; the second
      // finds none, takes the rest, `b`, and stops. An empty value or a trailing comma still
      // yields an empty piece, which the check below rejects.
      while (true) {
        const std::size_t comma = value.find(',', begin);
        pieces.push_back(value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
      // The whole list is checked before a single name is stored.
      for (const std::string& piece : pieces) {
        if (piece.empty()) return std::unexpected(std::string("`--features` contains an empty feature name"));
      }
      options.features.insert(options.features.end(), pieces.begin(), pieces.end());
      break;
    }
    case Opt::Cfg:
      if (value.empty()) return std::unexpected(std::string("`--cfg` cannot be empty"));
      options.cfg.push_back(value);
      break;
    case Opt::Format:
      // The value is only checked, not stored, as `toml` is the one format accepted.
      if (value != "toml") return std::unexpected("metadata: unsupported format `" + value + "` (expected `toml`)");
      break;
    case Opt::Annotation: options.annotation = value; break;
  }
  return {};
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// The error names no path; the caller puts it in front, as load_compile_options does with "reading
// ...".
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!project::is_valid_utf8(*text)) return std::unexpected(std::string("file is not valid UTF-8"));
  return std::move(*text);
}

}  // namespace

std::string_view usage_text() { return kUsage; }

// Flags and the input may come in any order, since the rules that relate them are checked after
// the loop.
std::expected<CommandOptions, std::string> parse_command_args(const std::vector<std::string>& args,
                                                              std::string_view command, bool is_build) {
  CommandOptions options;
  const std::string c(command);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const OptionSpec* spec = find_option(arg, command, is_build)) {
      // The next argument is taken as the value whatever it looks like, even if it starts with
      // `-`; only the end of the list counts as a missing value.
      if (i + 1 >= args.size()) return std::unexpected(missing_value(spec->opt, command));
      ++i;
      if (auto applied = apply_option(options, spec->opt, args[i], command); !applied) {
        return std::unexpected(std::move(applied.error()));
      }
      continue;
    }
    // An argument reaching this point with a leading `-` is unknown or belongs to another command.
    // A lone `-` is refused too, so it cannot stand for standard input.
    if (!arg.empty() && arg.front() == '-') return std::unexpected(c + ": unknown flag `" + arg + "`");
    if (options.has_input) return std::unexpected(c + ": unexpected argument `" + arg + "`");
    options.input = fs::path(arg);
    // Kept apart from the path itself, so that an empty argument still counts as the input and a
    // second one is refused.
    options.has_input = true;
  }
  // The two modes write to different places: modules need a directory and refuse a single output
  // file, and a directory makes sense only with modules.
  if (options.emit_modules) {
    if (options.out) return std::unexpected(c + ": `-o`/`--out` cannot be used with `--emit modules`");
    if (!options.out_dir) return std::unexpected(c + ": `--emit modules` requires `--out-dir <dir>`");
  } else if (options.out_dir) {
    return std::unexpected(c + ": `--out-dir` requires `--emit modules`");
  }
  if (!options.has_input) return std::unexpected(c + ": missing <file.kez>");
  return options;
}

// Joins without checking that the path exists or folding `..`. The error_code overload turns a
// failure to read the current directory into a message instead of an exception.
std::expected<fs::path, std::string> absolute_from_cwd(fs::path path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected("reading current directory: " + system_text(ec));
  return cwd / path;
}

// The nearest file wins: for /a/b/../c.kez the walk looks in /a, then in /.
std::optional<fs::path> find_project_file(const fs::path& absolute_input) {
  // Folding ".." before taking parents keeps the walk on directories that
  // contain the input; the raw text would also visit the directory the
  // ".." climbed out of.
  const fs::path normal = absolute_input.lexically_normal();
  fs::path dir = normal.parent_path();
  while (true) {
    fs::path candidate = dir / ".kezrc.toml";
    std::error_code ec;
    // With the error_code overload, a missing or unreadable candidate, or a directory of that
    // name, just sends the search on to the parent.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    fs::path parent = dir.parent_path();
    // The root is its own parent, which ends the walk once the root has been searched; a relative
    // path ends at an empty parent.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

namespace {

// The generated code takes a backslash in a Lua search directory for a
// separator. Turned before the directory is made absolute, a directory
// written "\srv\lua" is the rooted /srv/lua, as the backslashes say,
// rather than a directory below the current one ("<cwd>//srv/lua").
std::string with_slashes(std::string directory) {
  std::ranges::replace(directory, '\\', '/');
  return directory;
}

}  // namespace

// Takes its argument by value because it moves paths out of it. Project settings are assigned
// whole first, so the command line's must be applied after them or they would be lost.
std::expected<CompileOptions, std::string> load_compile_options(CommandOptions command) {
  CompileOptions options;

  std::optional<fs::path> project_file;
  // An explicit config replaces the search, and failing to read it is an error. Finding no file by
  // searching is fine: the options then start from their defaults.
  if (command.config) {
    auto path = absolute_from_cwd(*command.config);
    if (!path) return std::unexpected(path.error());
    project_file = std::move(*path);
  } else {
    auto input = absolute_from_cwd(command.input);
    if (!input) return std::unexpected(input.error());
    project_file = find_project_file(*input);
  }

  if (project_file) {
    const std::string shown = show(*project_file);
    auto text = read_text(*project_file);
    if (!text) return std::unexpected("reading " + shown + ": " + text.error());
    auto parsed = project::parse_project_config(*text);
    if (!parsed) return std::unexpected("parsing " + shown + ": " + parsed.error().message);
    fs::path base = project_file->parent_path();
    // parent_path() of a bare file name is empty; "." names the same directory.
    if (base.empty()) base = ".";
    for (std::string& lua_path : parsed->runtime.lua_path) lua_path = with_slashes(std::move(lua_path));
    auto resolved = parsed->resolve(base);
    if (!resolved) return std::unexpected("resolving " + shown + ": " + resolved.error().message);
    for (const project::ResolvedLuaLibrary& library : resolved->lua_libraries) {
      std::error_code ec;
      // A root that is missing or cannot be examined also counts as not a directory, so a bad
      // setting stops here with the project file named.
      if (!fs::is_directory(library.declaration_root, ec)) {
        return std::unexpected("resolving " + shown + ": Lua library declaration_root is not a directory: " +
                               show(library.declaration_root));
      }
      if (!fs::is_directory(library.runtime_root, ec)) {
        return std::unexpected("resolving " + shown + ": Lua library runtime_root is not a directory: " +
                               show(library.runtime_root));
      }
    }
    options.libraries = std::move(resolved->libraries);
    options.lua_paths = std::move(resolved->lua_paths);
    options.std_path = std::move(resolved->std_path);
    options.library_mounts = std::move(resolved->library_mounts);
    options.cfg = std::move(resolved->cfg);
  }

  // Replaces the project's path, unlike the libraries and Lua directories below, which are added
  // after the project's own.
  if (command.std_path) {
    auto path = absolute_from_cwd(*command.std_path);
    if (!path) return std::unexpected(path.error());
    options.std_path = std::move(*path);
  }
  for (fs::path& library : command.libraries) {
    auto path = absolute_from_cwd(std::move(library));
    if (!path) return std::unexpected(path.error());
    options.libraries.push_back(std::move(*path));
  }
  for (auto& [name, mount] : command.library_mounts) {
    auto path = absolute_from_cwd(std::move(mount));
    if (!path) return std::unexpected(path.error());
    // A mount from the command line overrides the project's mount of the same name and leaves the
    // others in place.
    options.library_mounts[name] = std::move(*path);
  }
  for (fs::path& lua_path : command.lua_paths) {
    auto path = absolute_from_cwd(with_slashes(lua_path.native()));
    if (!path) return std::unexpected(path.error());
    options.lua_paths.push_back(std::move(*path));
  }
  // A feature is ordinary cfg data under the key `feature`, so `--features a` has the same effect
  // as `--cfg feature=a`.
  for (const std::string& feature : command.features) options.cfg.insert_value("feature", feature);
  for (const std::string& entry : command.cfg) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      options.cfg.flags.insert(entry);
      continue;
    }
    std::string key = entry.substr(0, eq);
    std::string value = entry.substr(eq + 1);
    // Tested before quotes are stripped, so `key=` is refused here.
    if (key.empty() || value.empty()) {
      return std::unexpected("invalid --cfg `" + entry + "`; expected `flag` or `key=value`");
    }
    // Drops quotes at both ends and keeps inner ones. For the value `"a"`, quotes included, first
    // is 1 and the last non-quote is at 1, so substr(1, 1) gives `a`. A value made only of quotes
    // becomes empty.
    const std::size_t first = value.find_first_not_of('"');
    value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of('"') - first + 1);
    options.cfg.insert_value(std::move(key), std::move(value));
  }
  return options;
}

}  // namespace kez::driver

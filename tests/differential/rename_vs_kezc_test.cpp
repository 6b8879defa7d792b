// Renames of the programs kezc builds, checked by building and running the
// renamed program. Every definition with a written name is renamed from
// its declaration, once to a name the program does not use, once to the
// name of another top-level item of the program, once to a name of the
// language's own (a standard function, type or variant, a built-in trait,
// a scalar type) and once to the fresh name with its first letter's case
// turned:
//   - a fresh name is always taken, and the program prints what it printed;
//   - another item's name, the language's, or the fresh name with its
//     first letter's case turned, is either refused, or taken and the
//     program still prints the same: a rename the server accepts must
//     never change what a program means or make it stop building;
//   - a definition the server will not rename (an operator's method, an
//     extern function, an annotation) refuses every new name.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compiler/driver/options.hpp"
#include "compiler/driver/pipeline.hpp"
#include "server/analysis/def_map.hpp"
#include "server/ide/host.hpp"
#include "server/ide/rename.hpp"
#include "tests/differential/programs.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kez {
namespace {

namespace fs = std::filesystem;
using differential::kRepo;
using differential::slurp;
using test_support::TempDir;

struct ChangedRun {
  std::string printed;  // or why it did not build or run
  bool hung = false;    // killed by the hang guard; `printed` names the command
};

// What the program prints once the change is applied to a copy of it, or
// why it did not build or run.
ChangedRun run_changed(const fs::path& program, const std::map<analysis::FileId, std::string>& paths,
                       const ide::SourceChange& change) {
  TempDir dir;
  if (dir.path().empty()) return {"no temporary directory"};
  fs::copy(program, dir.path(), fs::copy_options::recursive);
  for (const ide::FileEdit& edit : change.file_edits) {
    const auto relative = paths.find(edit.file);
    if (relative == paths.end()) return {"an edit in a file of no program: " + std::to_string(edit.file.value)};
    std::string text = slurp(dir.path() / relative->second);
    // Ascending and disjoint, so applying from the end keeps the earlier
    // ranges valid.
    for (auto it = edit.edits.rbegin(); it != edit.edits.rend(); ++it) {
      text.replace(it->range.start, it->range.length(), it->new_text);
    }
    std::ofstream(dir.path() / relative->second, std::ios::binary | std::ios::trunc) << text;
  }
  driver::CommandOptions command;
  command.input = dir.path() / "main.kez";
  command.has_input = true;
  const auto options = driver::load_compile_options(command);
  if (!options) return {"options: " + options.error()};
  const auto lua = driver::compile_path_with_options(dir.path() / "main.kez", *options);
  if (!lua) {
    const auto& diagnostics = lua.error().error.diagnostics;
    return {"does not build: " + (diagnostics.empty() ? std::string("no diagnostic") : diagnostics.front().message)};
  }
  std::ofstream(dir.path() / "renamed.lua", std::ios::binary) << *lua;
  const test_support::Outcome ran = test_support::run_lua("renamed.lua", dir.path());
  if (ran.status != 0) return {"fails to run: " + ran.err, ran.hung};
  return {ran.out};
}

// The same text with every whole word `old_name` replaced by `new_name`.
std::string with_word_replaced(const std::string& expected, const std::string& old_name,
                               const std::string& new_name) {
  std::string renamed;
  for (std::size_t at = 0; at < expected.size();) {
    const std::size_t found = expected.find(old_name, at);
    if (found == std::string::npos) {
      renamed += expected.substr(at);
      break;
    }
    const auto word = [&](std::size_t i) {
      return i < expected.size() && (std::isalnum(static_cast<unsigned char>(expected[i])) || expected[i] == '_');
    };
    const bool whole = (found == 0 || !word(found - 1)) && !word(found + old_name.size());
    renamed += expected.substr(at, found - at) + (whole ? new_name : old_name);
    at = found + old_name.size();
  }
  return renamed;
}

// What the renamed program may print: what it printed, or, where it prints
// the renamed name itself (the names annotations and reflection give), the
// same with the new name in its place, as written or as kezc spells it in
// Lua where the name would shadow a global the generated code calls
// (`assert` is `__kez_user_` and its bytes in hexadecimal).
bool prints_as_before(const std::string& printed, const std::string& expected, const std::string& old_name,
                      const std::string& new_name) {
  if (printed == expected || printed == with_word_replaced(expected, old_name, new_name)) return true;
  std::string escaped = "__kez_user_";
  for (const char c : new_name) {
    constexpr char kDigits[] = "0123456789abcdef";
    escaped += kDigits[static_cast<unsigned char>(c) >> 4];
    escaped += kDigits[static_cast<unsigned char>(c) & 0x0f];
  }
  return printed == with_word_replaced(expected, old_name, escaped);
}

// Renames known to miss a use, with the reason. The renamed program does
// not build; once the server finds the use, the entry must leave the list.
struct KnownMiss {
  std::string_view program;
  std::string_view definition;
  std::string_view reason;
};
// None is known: a new miss is listed here with its reason.
const std::vector<KnownMiss> kKnownMisses = {};

const KnownMiss* known_miss(const fs::path& program, std::string_view definition) {
  for (const KnownMiss& miss : kKnownMisses) {
    if (program.filename() == miss.program && definition == miss.definition) return &miss;
  }
  return nullptr;
}

// Names a bare name reaches without an import while the program defines
// none of them, `Self` and `_`, which type syntax reads as no name, and
// Lua globals that the programs' embedded Lua reads.
const char* const kStandardNames[] = {
    "print", "Vec", "Some", "format", "i64", "String", "None", "Display", "Option", "Ok", "assert", "bool",
    "HashMap", "Err", "Result", "Add", "List", "Box", "str", "Self", "_", "string", "table"};

bool renamed_here(const analysis::Definition& definition, const std::map<analysis::FileId, std::string>& paths) {
  using analysis::DefinitionKind;
  if (definition.kind == DefinitionKind::Chunk || definition.kind == DefinitionKind::Impl ||
      definition.kind == DefinitionKind::Module) {
    return false;
  }
  return paths.contains(definition.name_range.file) &&
         definition.name_range.range.end > definition.name_range.range.start;
}

class RenamedPrograms : public testing::TestWithParam<int> {};

TEST_P(RenamedPrograms, PrintWhatTheyPrinted) {
  const auto dirs = differential::program_group(GetParam());
  ASSERT_GE(dirs.size(), 5u) << "the programs were not found";
  std::size_t fresh_renames = 0;
  std::size_t clashes_taken = 0;
  // The names of the language's own are walked on from group to group too.
  std::size_t standard_turn = static_cast<std::size_t>(GetParam());
  // The host brings the standard library that the editor has; the group's
  // programs are the folders of one workspace.
  differential::GroupWorkspace group = differential::group_workspace(dirs);
  ide::AnalysisHost host;
  host.apply_change(std::move(group.change));
  const ide::Analysis analysis = host.snapshot();
  for (const differential::ProgramInWorkspace& in : group.programs) {
    const fs::path& dir = in.dir;
    const std::map<analysis::FileId, std::string>& paths = in.paths;
    SCOPED_TRACE(fs::relative(dir, kRepo).generic_string());
    const std::string expected = slurp(dir / "expected.stdout");
    const auto map = analysis.db().project_def_map(in.project);
    ASSERT_NE(map, nullptr);
    std::string all_text;
    for (const auto& [file, relative] : paths) all_text += slurp(dir / relative);
    // A program that loops once renamed (a fault of the runtime or the
    // compiler can make it) would loop as long after every other rename:
    // the first hang fails the program and ends its renames.
    bool hung = false;
    auto run = [&](const ide::SourceChange& change, const std::string& what, const std::string& new_name) {
      ChangedRun ran = run_changed(dir, paths, change);
      hung = ran.hung;
      if (hung) {
        ADD_FAILURE() << what << " -> " << new_name << " never ended; the program's other renames are not run\n"
                      << ran.printed;
      }
      return std::move(ran.printed);
    };

    std::vector<analysis::Definition> renamed;
    std::vector<std::string> top_level_names;
    for (const analysis::Definition& definition : map->definitions()) {
      if (!renamed_here(definition, paths)) continue;
      renamed.push_back(definition);
      if (!definition.owner) top_level_names.push_back(definition.name);
    }
    for (std::size_t i = 0; i < renamed.size(); ++i) {
      const analysis::Definition& definition = renamed[i];
      const std::string what = definition.name + " at " + paths.at(definition.name_range.file) + ":" +
                               std::to_string(definition.name_range.range.start);
      const ide::ProjectPosition at{definition.name_range.file, definition.name_range.range.start, in.project};
      std::string fresh = definition.name + "_renamed";
      while (all_text.find(fresh) != std::string::npos) fresh += "_";
      // An operator's method, an extern function and an annotation keep
      // their names: a rename the server does not offer is not taken.
      if (!ide::prepare_rename(analysis, at)) {
        EXPECT_FALSE(ide::rename(analysis, at, fresh)) << what << " offers no rename, yet takes one";
        continue;
      }
      const auto change = ide::rename(analysis, at, fresh);
      ++fresh_renames;
      EXPECT_TRUE(change) << what << " -> " << fresh;
      if (const KnownMiss* miss = known_miss(dir, definition.name)) {
        if (change) {
          const std::string printed = run(*change, what, fresh);
          if (hung) break;
          EXPECT_FALSE(prints_as_before(printed, expected, definition.name, fresh))
              << what << " is listed as missing a use (" << miss->reason << ") but the rename keeps the program";
        }
        continue;
      }
      if (change) {
        const std::string printed = run(*change, what, fresh);
        if (hung) break;
        EXPECT_TRUE(prints_as_before(printed, expected, definition.name, fresh))
            << what << " -> " << fresh << " printed:\n" << printed;
      }

      // Another item's name, taken in turn, so that each program offers
      // its own clashes; a name of the language's own, the list walked on
      // from definition to definition (all of them for every definition
      // would take five times as long); and the fresh name with its first
      // letter's case turned, which a pattern reads the other way (a
      // binding, or a variant).
      std::vector<std::string> clashes;
      if (!top_level_names.empty()) clashes.push_back(top_level_names[i % top_level_names.size()]);
      clashes.emplace_back(kStandardNames[(standard_turn++) % std::size(kStandardNames)]);
      std::string turned = fresh;
      turned[0] = static_cast<char>(std::islower(static_cast<unsigned char>(turned[0])) ? std::toupper(turned[0])
                                                                                          : std::tolower(turned[0]));
      if (turned != fresh && all_text.find(turned) == std::string::npos) clashes.push_back(turned);
      for (const std::string& other : clashes) {
        if (other == definition.name) continue;
        const auto clash = ide::rename(analysis, at, other);
        if (!clash) {
          EXPECT_TRUE(std::holds_alternative<ide::RenameError::NameConflict>(clash.error().value) ||
                      std::holds_alternative<ide::RenameError::NotAnIdentifier>(clash.error().value))
              << what << " -> " << other;
          continue;
        }
        ++clashes_taken;
        const std::string printed = run(*clash, what, other);
        if (hung) break;
        EXPECT_TRUE(prints_as_before(printed, expected, definition.name, other))
            << what << " -> " << other << " was taken, and the program printed:\n" << printed;
      }
      if (hung) break;
    }
  }
  EXPECT_GE(fresh_renames, dirs.size());
  // The refusals must not swallow every clash: most are harmless.
  EXPECT_GE(clashes_taken, dirs.size());
}

INSTANTIATE_TEST_SUITE_P(Programs, RenamedPrograms, testing::Range(0, differential::kProgramGroups),
                         differential::group_name);

}  // namespace
}  // namespace kez

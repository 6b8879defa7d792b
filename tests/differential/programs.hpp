#pragma once
// The programs both front ends are checked on, and how the analysis loads
// one: as the server loads a workspace folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/project/project.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/vfs.hpp"
#include "tests/support/paths.hpp"

namespace kez::differential {

namespace fs = std::filesystem;

inline const fs::path kRepo = test_support::source_dir();
inline const analysis::SourceRootId kRoot{0};
inline const analysis::ProjectId kProject{0};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A program loaded as the server loads a workspace folder: every source file
// under `dir` in one root, one project whose entry is `entry`, with the
// folder's project configuration when it has one.
struct LoadedWorkspace {
  std::shared_ptr<analysis::BaseDb> db = analysis::BaseDb::create();
  std::map<analysis::FileId, std::string> paths;  // relative to the folder
};

// One program of a workspace that holds several: its folder, its project,
// and each of its files' paths relative to the folder.
struct ProgramInWorkspace {
  fs::path dir;
  analysis::ProjectId project;
  std::map<analysis::FileId, std::string> paths;
};

// Adds to `change` the program in `dir` as a folder of its own: a source
// root `root` under `/w/<root>` with every file in `files` (ids from
// `next_file` on), and project `project` whose entry is `entry`, with the
// folder's project configuration when it has one.
inline ProgramInWorkspace add_program(analysis::Change& change, const fs::path& dir, const std::vector<fs::path>& files,
                                      const fs::path& entry, analysis::SourceRootId root, analysis::ProjectId project,
                                      std::uint32_t& next_file) {
  ProgramInWorkspace out{dir, project, {}};
  change.roots.push_back(analysis::SourceRootChange::Set{root, analysis::kWorkspaceRoot});
  const std::string folder = "/w/" + std::to_string(root.value);
  analysis::FileId entry_id{0};
  for (const fs::path& file : files) {
    const analysis::FileId id{next_file++};
    const std::string relative = fs::relative(file, dir).generic_string();
    // A declaration file beside the sources is a module to kezc, held to
    // the rules of declarations.
    const std::uint8_t kind = file.extension() == ".kezi" ? analysis::kDeclarationFile : analysis::kSourceFile;
    change.set_file_with_path(id, root, kind, folder + "/" + relative, slurp(file));
    out.paths.emplace(id, relative);
    if (file == entry) entry_id = id;
  }
  analysis::ProjectData data = analysis::ProjectData::make(entry_id, {analysis::ProjectRoot{folder, root}}, {});
  if (fs::exists(dir / ".kezrc.toml")) {
    auto config = project::parse_project_config(slurp(dir / ".kezrc.toml"));
    EXPECT_TRUE(config.has_value()) << dir;
    if (config) {
      auto resolved = config->resolve(dir);
      EXPECT_TRUE(resolved.has_value()) << dir;
      if (resolved) data = analysis::ProjectData::with_cfg(std::move(data), resolved->cfg);
    }
  }
  change.projects.emplace_back(analysis::ProjectChange::Set{std::move(data), project});
  return out;
}

// The change that sets up the workspace of one program as root 0 and
// project 0; `paths` receives each file's path relative to the folder.
inline analysis::Change workspace_change(const fs::path& dir, const std::vector<fs::path>& files,
                                         const fs::path& entry, std::map<analysis::FileId, std::string>& paths) {
  analysis::Change change;
  std::uint32_t next = 1;
  paths = add_program(change, dir, files, entry, kRoot, kProject, next).paths;
  return change;
}

inline LoadedWorkspace load(const fs::path& dir, const std::vector<fs::path>& files, const fs::path& entry) {
  LoadedWorkspace out;
  out.db->apply_change(workspace_change(dir, files, entry, out.paths));
  return out;
}

// The .kez and .kezi files of a program directory, in path order.
inline std::vector<fs::path> program_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const fs::path extension = entry.path().extension();
    if (entry.is_regular_file() && (extension == ".kez" || extension == ".kezi")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The programs kezc builds and runs, each a directory with a main.kez.
inline std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  for (const fs::path& parent : {kRepo / "tests/e2e/run", kRepo / "examples"}) {
    for (const auto& entry : fs::directory_iterator(parent)) {
      if (entry.is_directory() && fs::exists(entry.path() / "main.kez")) out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The programs are checked in groups, each group a test of its own that
// CTest runs beside the others (the build names one entry per group and
// gives their count), and each group's programs loaded together into one
// database, as one workspace of several folders. A program's group is its
// place in path order modulo the count, which spreads the long programs
// and the short ones alike.
#ifndef KEZ_DIFFERENTIAL_GROUPS
#error "the build gives the differential test its group count (tests/differential/CMakeLists.txt)"
#endif
inline constexpr int kProgramGroups = KEZ_DIFFERENTIAL_GROUPS;

inline std::vector<fs::path> program_group(int group) {
  std::vector<fs::path> out;
  const std::vector<fs::path> all = programs();
  for (std::size_t i = static_cast<std::size_t>(group); i < all.size(); i += kProgramGroups) out.push_back(all[i]);
  return out;
}

// The programs of one group, each its own folder, root and project of one
// database: what the database works out about the standard library and the
// shared definitions is worked out once for the group.
struct GroupWorkspace {
  std::vector<ProgramInWorkspace> programs;
  analysis::Change change;
};

inline GroupWorkspace group_workspace(const std::vector<fs::path>& dirs) {
  GroupWorkspace out;
  std::uint32_t next_file = 1;
  for (std::uint32_t i = 0; i < dirs.size(); ++i) {
    out.programs.push_back(add_program(out.change, dirs[i], program_files(dirs[i]), dirs[i] / "main.kez",
                                       analysis::SourceRootId{i}, analysis::ProjectId{i}, next_file));
  }
  return out;
}

// The test name of a group, for the instantiation of a test per group.
inline std::string group_name(const testing::TestParamInfo<int>& info) {
  return "group" + std::to_string(info.param);
}

}  // namespace kez::differential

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

namespace kez::differential {

namespace fs = std::filesystem;

inline const fs::path kRepo = KEZ_SOURCE_DIR;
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

// The change that sets up the workspace; `paths` receives each file's path
// relative to the folder.
inline analysis::Change workspace_change(const fs::path& dir, const std::vector<fs::path>& files,
                                         const fs::path& entry, std::map<analysis::FileId, std::string>& paths) {
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{kRoot, analysis::kWorkspaceRoot});
  std::uint32_t next = 1;
  analysis::FileId entry_id{0};
  for (const fs::path& file : files) {
    const analysis::FileId id{next++};
    const std::string relative = fs::relative(file, dir).generic_string();
    // A declaration file beside the sources is a module to kezc, held to
    // the rules of declarations.
    const std::uint8_t kind = file.extension() == ".kezi" ? analysis::kDeclarationFile : analysis::kSourceFile;
    change.set_file_with_path(id, kRoot, kind, "/w/" + relative, slurp(file));
    paths.emplace(id, relative);
    if (file == entry) entry_id = id;
  }
  analysis::ProjectData project = analysis::ProjectData::make(entry_id, {analysis::ProjectRoot{"/w", kRoot}}, {});
  if (fs::exists(dir / ".kezrc.toml")) {
    auto config = project::parse_project_config(slurp(dir / ".kezrc.toml"));
    EXPECT_TRUE(config.has_value()) << dir;
    if (config) {
      auto resolved = config->resolve(dir);
      EXPECT_TRUE(resolved.has_value()) << dir;
      if (resolved) project = analysis::ProjectData::with_cfg(std::move(project), resolved->cfg);
    }
  }
  change.projects.emplace_back(analysis::ProjectChange::Set{std::move(project), kProject});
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

}  // namespace kez::differential

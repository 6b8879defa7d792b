#pragma once
// Small workspaces for the query tests: files under root 0 ("/w",
// editable) and root 1 ("/lib", read-only), with project 1 over "/w" whose
// entry is the first file given, and a cursor marker for fixtures.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/stop.hpp"
#include "server/analysis/vfs.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"

namespace kez::ide::test {

inline constexpr analysis::ProjectId kProject{1};
inline constexpr analysis::SourceRootId kWorkspaceRootId{0};
inline constexpr analysis::SourceRootId kLibraryRootId{1};

struct FileSpec {
  std::uint32_t id;
  std::string path;  // under "/w" for the workspace, "/lib" for the library
  std::string text;
  std::uint8_t kind = analysis::kSourceFile;
};

// Root 1 holds every file whose path starts with "/lib/".
inline analysis::Change workspace_change(const std::vector<FileSpec>& files, bool with_project = true) {
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{kWorkspaceRootId, analysis::kWorkspaceRoot});
  change.roots.push_back(analysis::SourceRootChange::Set{kLibraryRootId, analysis::kLibraryRoot});
  for (const FileSpec& file : files) {
    const bool library = std::string_view(file.path).starts_with("/lib/");
    change.set_file_with_path(analysis::FileId(file.id), library ? kLibraryRootId : kWorkspaceRootId, file.kind,
                              std::string_view(file.path), file.text);
  }
  if (with_project && !files.empty()) {
    change.projects.emplace_back(analysis::ProjectChange::Set{
        analysis::ProjectData::make(analysis::FileId(files.front().id),
                                    {analysis::ProjectRoot{"/w", kWorkspaceRootId}},
                                    {analysis::ProjectRoot{"/lib", kLibraryRootId}}),
        kProject});
  }
  return change;
}

inline AnalysisHost host_with(const std::vector<FileSpec>& files, bool with_project = true) {
  AnalysisHost host;
  host.apply_change(workspace_change(files, with_project));
  return host;
}

// A fixture text with one "$0" marking the cursor.
struct Marked {
  std::string text;
  std::uint32_t offset = 0;
};

inline Marked marked(std::string_view source) {
  const std::size_t at = source.find("$0");
  if (at == std::string_view::npos || source.find("$0", at + 2) != std::string_view::npos) {
    core::internal_stop("a fixture needs exactly one $0 marker");
  }
  std::string text(source.substr(0, at));
  text += source.substr(at + 2);
  return Marked{std::move(text), static_cast<std::uint32_t>(at)};
}

// A snapshot of a small workspace and the cursor in it: the file whose
// text holds "$0" gives the position (file 0, offset 0 when none does), and
// the marker is taken out of that text.
struct CursorFixture {
  AnalysisHost host;
  Analysis analysis;
  ProjectPosition position;
  std::vector<FileSpec> files;  // without the marker
  std::string text;             // the cursor's file, without the marker
};

inline CursorFixture cursor_fixture(std::vector<FileSpec> files, analysis::ProjectId project = kProject) {
  ProjectPosition position{analysis::FileId(0), 0, project};
  std::string text;
  for (FileSpec& spec : files) {
    if (spec.text.find("$0") == std::string::npos) continue;
    const Marked cursor = marked(spec.text);
    spec.text = cursor.text;
    text = cursor.text;
    position = ProjectPosition{analysis::FileId(spec.id), cursor.offset, project};
  }
  AnalysisHost host = host_with(files);
  Analysis analysis = host.snapshot();
  return CursorFixture{std::move(host), std::move(analysis), position, std::move(files), std::move(text)};
}

// The cursor in the workspace's root file, "/w/main.kez" (file 1), beside
// the workspace's other files.
inline CursorFixture main_file_fixture(std::string main, const std::vector<FileSpec>& others) {
  std::vector<FileSpec> files = {{1, "/w/main.kez", std::move(main)}};
  files.insert(files.end(), others.begin(), others.end());
  return cursor_fixture(std::move(files));
}

// The labels of completion items, in the order given.
inline std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const CompletionItem& item : items) out.push_back(item.label);
  return out;
}

// The first item with `label`, or null.
inline const CompletionItem* find(const std::vector<CompletionItem>& items, std::string_view label) {
  for (const CompletionItem& item : items) {
    if (item.label == label) return &item;
  }
  return nullptr;
}

// "W0302 `x`@40: unreachable code": the code, the text under the range,
// where it starts, and the message, so a position is checked by what it
// covers. Every finding must be of class `expected`.
inline std::vector<std::string> render(const std::vector<Diagnostic>& diagnostics, std::string_view text,
                                       DiagnosticClass expected) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    EXPECT_EQ(d.diagnostic_class, expected) << d.message;
    std::string line = d.code ? std::string(core::as_str(*d.code)) : "-";
    line += " `" + std::string(text.substr(d.range.start, d.range.end - d.range.start)) + "`@" +
            std::to_string(d.range.start) + ": " + d.message;
    out.push_back(std::move(line));
  }
  return out;
}

// Where the n-th (from 0) occurrence of `needle` starts, plus `skip`.
inline std::uint32_t at(std::string_view text, std::string_view needle, int nth = 0, std::uint32_t skip = 0) {
  std::size_t found = text.find(needle);
  for (int i = 0; i < nth && found != std::string_view::npos; ++i) found = text.find(needle, found + 1);
  EXPECT_NE(found, std::string_view::npos) << needle;
  return static_cast<std::uint32_t>(found) + skip;
}

// One line as `render` writes it.
inline std::string expect(std::string_view code, std::string_view covered, std::uint32_t start,
                          std::string_view message) {
  return std::string(code) + " `" + std::string(covered) + "`@" + std::to_string(start) + ": " + std::string(message);
}

}  // namespace kez::ide::test

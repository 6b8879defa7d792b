#pragma once
// What the fuzz targets over IDE queries share: stopping on a broken
// property, a cursor read from the input's first bytes, and a host that
// holds the input as the one file of a one-root project.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/core/cfg.hpp"
#include "server/analysis/vfs.hpp"
#include "server/ide/host.hpp"

namespace kez::ide::fuzz {

inline constexpr analysis::FileId kFile{1};
inline constexpr analysis::ProjectId kProject{1};

// libFuzzer reports the abort as a crash, with the input that caused it.
inline void require(bool ok) {
  if (!ok) std::abort();
}

struct CursorInput {
  std::uint32_t cursor;  // anywhere up to one past the end of `text`
  std::string text;
};

// An input whose first four bytes pick the cursor and whose rest is the
// text; none for an input shorter than four bytes.
inline std::optional<CursorInput> split_cursor(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return std::nullopt;
  std::uint32_t raw = 0;
  std::memcpy(&raw, data, sizeof raw);
  std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const auto cursor = static_cast<std::uint32_t>(raw % (text.size() + 2));
  return CursorInput{cursor, std::move(text)};
}

// Makes `text` file kFile at "/w/main.kez", the entry of project kProject
// over the one root "/w" with `cfg`, and returns the snapshot after it.
inline Analysis open_one_file(AnalysisHost& host, std::string_view text, core::CfgOptions cfg = {}) {
  const analysis::SourceRootId root(0);
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{root, analysis::kWorkspaceRoot});
  change.set_file_with_path(kFile, root, analysis::kSourceFile, std::string_view("/w/main.kez"), text);
  change.projects.emplace_back(analysis::ProjectChange::Set{
      analysis::ProjectData::with_cfg(analysis::ProjectData::make(kFile, {analysis::ProjectRoot{"/w", root}}, {}),
                                      std::move(cfg)),
      kProject});
  host.apply_change(std::move(change));
  return host.snapshot();
}

}  // namespace kez::ide::fuzz

// Any text and any cursor through hover and the navigation queries: no
// crash, and every range they answer lies in the file it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/ide/definitions.hpp"
#include "server/ide/host.hpp"
#include "server/ide/hover.hpp"

namespace {

using namespace kez;

void require(bool ok) {
  if (!ok) std::abort();
}

void require_in(const std::string& text, analysis::FileId file, analysis::FileId expected, core::TextRange range) {
  require(file == expected && range.start <= range.end && range.end <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  if (text.size() > 1 << 16) return 0;
  offset %= static_cast<std::uint32_t>(text.size()) + 2;  // one past the end too

  static ide::AnalysisHost host;
  const analysis::FileId file(1);
  const analysis::ProjectId project(1);
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{analysis::SourceRootId(0), analysis::kWorkspaceRoot});
  change.set_file_with_path(file, analysis::SourceRootId(0), analysis::kSourceFile, std::string_view("/w/main.kez"),
                            text);
  change.projects.emplace_back(analysis::ProjectChange::Set{
      analysis::ProjectData::make(file, {analysis::ProjectRoot{"/w", analysis::SourceRootId(0)}}, {}), project});
  host.apply_change(std::move(change));

  const ide::Analysis analysis = host.snapshot();
  const ide::ProjectPosition position{file, offset, project};
  if (const auto hover = ide::hover(analysis, position)) {
    require(!hover->signature.empty());
    require_in(text, hover->file, file, hover->range);
  }
  if (const auto target = ide::goto_definition(analysis, position)) require_in(text, target->file, file, target->range);
  for (const ide::NavigationTarget& target : ide::goto_implementation(analysis, position)) {
    require_in(text, target.file, file, target.range);
  }
  if (const auto builtin = ide::goto_builtin_definition(analysis, position)) require(!builtin->path.empty());
  return 0;
}

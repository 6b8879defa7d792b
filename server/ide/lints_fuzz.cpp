// Any text's file diagnostics, body lints and annotation checks included,
// come without a crash, and every finding lies in the text, carries a code
// and leaves in the published order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"

namespace {

using namespace kez;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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

  const auto diagnostics = ide::diagnostics_in_project(host.snapshot(), project, file);
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    const ide::Diagnostic& d = diagnostics[i];
    require(d.file == file && d.code.has_value());
    require(d.range.start <= d.range.end && d.range.end <= text.size());
    if (i > 0) require(!ide::diagnostic_less(d, diagnostics[i - 1]) && !ide::diagnostic_duplicates(d, diagnostics[i - 1]));
  }
  return 0;
}

// Any text's type hints and the signature help at any offset come without a
// crash: hints lie in the text, leave in order without repeats and spell
// their label with their parts; the active parameter is one of the
// parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/ide/host.hpp"
#include "server/ide/inlay_hints.hpp"
#include "server/ide/signature_help.hpp"

namespace {

using namespace kez;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t offset = 0;
  std::memcpy(&offset, data, sizeof offset);
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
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

  const std::vector<ide::TypeHint> hints = ide::inlay_hints(analysis, project, file);
  for (std::size_t i = 0; i < hints.size(); ++i) {
    const ide::TypeHint& hint = hints[i];
    require(hint.file == file && hint.offset <= text.size());
    std::string spelled;
    for (const ide::TypeHintLabelPart& part : hint.label_parts) spelled += part.text;
    require(spelled == hint.label);
    if (i > 0) require(hints[i - 1].offset <= hint.offset && !(hints[i - 1] == hint));
  }

  // Offsets past the text are asked too: the query clamps them.
  const auto cursor = static_cast<std::uint32_t>(offset % (text.size() + 2));
  if (auto help = ide::signature_help(analysis, ide::ProjectPosition{file, cursor, project})) {
    require(help->parameters.empty() ? help->active_parameter == 0
                                     : help->active_parameter < help->parameters.size());
  }
  return 0;
}

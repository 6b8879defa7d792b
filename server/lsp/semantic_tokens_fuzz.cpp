// Any text can be classified and encoded without a crash: every token lies
// inside the text with a non-empty range, the list is sorted by start, and
// the encoding sends at most one five-integer group per token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/ide/host.hpp"
#include "server/lsp/semantic_tokens.hpp"

namespace {

using namespace kez;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const analysis::FileId file(0);
  const analysis::SourceRootId root(0);
  const analysis::ProjectId project(0);
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{root, analysis::kWorkspaceRoot});
  change.set_file_with_path(file, root, analysis::kSourceFile, "/w/main.kez", text);
  core::CfgOptions cfg;
  cfg.flags.insert("on");
  change.projects.emplace_back(analysis::ProjectChange::Set{
      analysis::ProjectData::with_cfg(analysis::ProjectData::make(file, {analysis::ProjectRoot{"/w", root}}, {}),
                                      std::move(cfg)),
      project});
  ide::AnalysisHost host;
  host.apply_change(std::move(change));

  const auto tokens = host.snapshot().semantic_tokens_in_project(project, file);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    require(tokens[i].file == file);
    require(tokens[i].range.start < tokens[i].range.end && tokens[i].range.end <= text.size());
    require(i == 0 || tokens[i - 1].range.start <= tokens[i].range.start);
  }
  const syntax::LineIndex index(text);
  const auto encoded = lsp::encode_semantic_tokens(tokens, index, text);
  require(encoded.size() % 5 == 0 && encoded.size() <= tokens.size() * 5);
  return 0;
}

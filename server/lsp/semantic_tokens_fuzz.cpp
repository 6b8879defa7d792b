// Any text can be classified and encoded without a crash: every token lies
// inside the text with a non-empty range, the list is sorted by start, and
// the encoding sends at most one five-integer group per token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/core/cfg.hpp"
#include "server/ide/fuzz_support.hpp"
#include "server/ide/host.hpp"
#include "server/lsp/semantic_tokens.hpp"

namespace {

using namespace kez;
using ide::fuzz::kFile;
using ide::fuzz::kProject;
using ide::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  core::CfgOptions cfg;
  cfg.flags.insert("on");
  ide::AnalysisHost host;
  const ide::Analysis analysis = ide::fuzz::open_one_file(host, text, std::move(cfg));

  const auto tokens = analysis.semantic_tokens_in_project(kProject, kFile);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    require(tokens[i].file == kFile);
    require(tokens[i].range.start < tokens[i].range.end && tokens[i].range.end <= text.size());
    require(i == 0 || tokens[i - 1].range.start <= tokens[i].range.start);
  }
  const syntax::LineIndex index(text);
  const auto encoded = lsp::encode_semantic_tokens(tokens, index, text);
  require(encoded.size() % 5 == 0 && encoded.size() <= tokens.size() * 5);
  return 0;
}

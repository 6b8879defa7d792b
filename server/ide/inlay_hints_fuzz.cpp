// Any text's type hints and the signature help at any offset come without a
// crash: hints lie in the text, leave in order without repeats and spell
// their label with their parts; the active parameter is one of the
// parameters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/ide/fuzz_support.hpp"
#include "server/ide/host.hpp"
#include "server/ide/inlay_hints.hpp"
#include "server/ide/signature_help.hpp"

namespace {

using namespace kez;
using ide::fuzz::kFile;
using ide::fuzz::kProject;
using ide::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = ide::fuzz::split_cursor(data, size);
  if (!input) return 0;
  const std::string& text = input->text;
  static ide::AnalysisHost host;
  const ide::Analysis analysis = ide::fuzz::open_one_file(host, text);

  const std::vector<ide::TypeHint> hints = ide::inlay_hints(analysis, kProject, kFile);
  for (std::size_t i = 0; i < hints.size(); ++i) {
    const ide::TypeHint& hint = hints[i];
    require(hint.file == kFile && hint.offset <= text.size());
    std::string spelled;
    for (const ide::TypeHintLabelPart& part : hint.label_parts) spelled += part.text;
    require(spelled == hint.label);
    if (i > 0) require(hints[i - 1].offset <= hint.offset && !(hints[i - 1] == hint));
  }

  // Offsets past the text are asked too: the query clamps them.
  if (auto help = ide::signature_help(analysis, ide::ProjectPosition{kFile, input->cursor, kProject})) {
    require(help->parameters.empty() ? help->active_parameter == 0
                                     : help->active_parameter < help->parameters.size());
  }
  return 0;
}

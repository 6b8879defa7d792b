// Any text's file diagnostics, body lints and annotation checks included,
// come without a crash, and every finding lies in the text, carries a code
// and leaves in the published order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/ide/diagnostics.hpp"
#include "server/ide/fuzz_support.hpp"
#include "server/ide/host.hpp"

namespace {

using namespace kez;
using ide::fuzz::kFile;
using ide::fuzz::kProject;
using ide::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static ide::AnalysisHost host;
  const auto diagnostics = ide::diagnostics_in_project(ide::fuzz::open_one_file(host, text), kProject, kFile);
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    const ide::Diagnostic& d = diagnostics[i];
    require(d.file == kFile && d.code.has_value());
    require(d.range.start <= d.range.end && d.range.end <= text.size());
    if (i > 0) require(!ide::diagnostic_less(d, diagnostics[i - 1]) && !ide::diagnostic_duplicates(d, diagnostics[i - 1]));
  }
  return 0;
}

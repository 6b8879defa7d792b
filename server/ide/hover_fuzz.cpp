// Any text and any cursor through hover and the navigation queries: no
// crash, and every range they answer lies in the file it names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/ide/definitions.hpp"
#include "server/ide/fuzz_support.hpp"
#include "server/ide/host.hpp"
#include "server/ide/hover.hpp"

namespace {

using namespace kez;
using ide::fuzz::kFile;
using ide::fuzz::kProject;
using ide::fuzz::require;

// The workspace holds one file, so a target naming another file is a failure. Ranges are
// half-open: an empty range passes, and so does an end equal to the text's size.
void require_in(const std::string& text, analysis::FileId file, core::TextRange range) {
  require(file == kFile && range.start <= range.end && range.end <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = ide::fuzz::split_cursor(data, size);
  // The shift binds tighter than the comparison, so the limit is 65536 bytes, and a text of
  // exactly that size still runs.
  if (!input || input->text.size() > 1 << 16) return 0;
  const std::string& text = input->text;

  // Static, so one host serves all inputs of the process instead of being built again for each.
  static ide::AnalysisHost host;
  const ide::Analysis analysis = ide::fuzz::open_one_file(host, text);
  const ide::ProjectPosition position{kFile, input->cursor, kProject};
  if (const auto hover = ide::hover(analysis, position)) {
    require(!hover->signature.empty());
    require_in(text, hover->file, hover->range);
  }
  if (const auto target = ide::goto_definition(analysis, position)) require_in(text, target->file, target->range);
  for (const ide::NavigationTarget& target : ide::goto_implementation(analysis, position)) {
    require_in(text, target.file, target.range);
  }
  // This target is named by a path, not a FileId, so its range cannot be checked against the input
  // text.
  if (const auto builtin = ide::goto_builtin_definition(analysis, position)) require(!builtin->path.empty());
  return 0;
}

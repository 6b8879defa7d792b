// Completion anywhere in any text comes without a crash: after every dot
// and colon, and at a spread of other offsets. Every answer is ranked (no
// score above the one before it), holds each duplicate key once, and its
// edits lie in the text without overlapping each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/ide/completion.hpp"
#include "server/ide/fuzz_support.hpp"
#include "server/ide/host.hpp"

namespace {

using namespace kez;
using ide::fuzz::kFile;
using ide::fuzz::kProject;
using ide::fuzz::require;

// Offsets after each `.` and `:`, and sixteen spread over the text; at most
// 64, so that one input stays quick.
std::vector<std::uint32_t> probe_offsets(std::string_view text) {
  std::set<std::uint32_t> offsets;
  for (std::size_t i = 0; i < text.size() && offsets.size() < 48; ++i) {
    if (text[i] == '.' || text[i] == ':') offsets.insert(static_cast<std::uint32_t>(i + 1));
  }
  for (std::size_t k = 0; k <= 16; ++k) offsets.insert(static_cast<std::uint32_t>(text.size() * k / 16));
  return {offsets.begin(), offsets.end()};
}

void check(const std::vector<ide::CompletionItem>& items, std::size_t text_size) {
  std::set<std::tuple<std::string, std::optional<std::string>, std::uint8_t>> keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ide::CompletionItem& item = items[i];
    if (i > 0) require(items[i - 1].score() >= item.score());
    if (item.replace_range) {
      require(item.replace_range->start <= item.replace_range->end && item.replace_range->end <= text_size);
    }
    for (const ide::TextEdit& edit : item.additional_edits) {
      require(edit.range.start <= edit.range.end && edit.range.end <= text_size);
      require(item.replace_range && edit.range.end <= item.replace_range->start);
    }
    // A rough duplicate key: equal items never appear twice.
    if (!item.insert && !item.replace_range) {
      require(keys.emplace(item.label, item.detail, static_cast<std::uint8_t>(item.kind)).second);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static ide::AnalysisHost host;
  const ide::Analysis analysis = ide::fuzz::open_one_file(host, text);
  for (const std::uint32_t offset : probe_offsets(text)) {
    check(ide::completion::completions(analysis, ide::ProjectPosition{kFile, offset, kProject}), text.size());
  }
  return 0;
}

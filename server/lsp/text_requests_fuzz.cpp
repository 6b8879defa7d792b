// Any text and any editor position through the requests that read only the
// text or its tree: folds stay inside the text and span lines, selection
// chains grow outward to the whole file, on-type edits go to the next line,
// and search and replace gives ordered, non-overlapping, capped edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/ide/folding.hpp"
#include "server/ide/selection.hpp"
#include "server/lsp/folding.hpp"
#include "server/lsp/formatting.hpp"
#include "server/syntax/parser.hpp"

namespace {

using namespace kez;

// Lines decide first and characters only break a tie, so {1, 90} is not after {2, 0}. Equal
// positions pass too, which lets edits be empty or touch.
bool not_after(const lsp::Position& a, const lsp::Position& b) {
  return a.line != b.line ? a.line < b.line : a.character <= b.character;
}

void check_folds(std::string_view text, const syntax::LineIndex& index) {
  for (const ide::Fold& fold : ide::folding_ranges(text)) {
    if (fold.range.start > fold.range.end || fold.range.end > text.size()) std::abort();
  }
  for (const lsp::FoldingRange& fold : lsp::folding_ranges(text, index)) {
    // Line numbers start at zero: in a text of three lines, end_line may be 2 at most.
    if (fold.start_line >= fold.end_line || fold.end_line >= index.line_count()) std::abort();
  }
}

void check_selection(std::string_view text, std::uint32_t offset) {
  const syntax::Parse parse = syntax::parse_source_file(text);
  const auto chain = ide::selection_chain(parse.root, offset);
  // Holds both ways: an empty text must give no chain, and any other text at least one range, even
  // for an offset past its end.
  if (text.empty() != chain.empty()) std::abort();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].empty()) std::abort();
    if (i > 0 && (chain[i].start > chain[i - 1].start || chain[i].end < chain[i - 1].end)) std::abort();
  }
  if (!chain.empty() && chain.back() != parse.root.text_range()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Eight bytes of numbers and one for the pattern length come first; exactly nine bytes leave an
  // empty text.
  if (size < 9) return 0;
  std::uint32_t numbers[2];
  std::memcpy(numbers, data, sizeof numbers);
  const std::size_t pattern_length = data[8] % 4 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);
  // This cap also keeps the 32-bit cast of the size below, and the 2 added to it, from wrapping.
  if (text.size() > 1 << 16) return 0;
  const syntax::LineIndex index(text);
  const lsp::Position position{numbers[0] % 64, numbers[1] % 256};

  check_folds(text, index);
  // The remainder runs from 0 to size + 1, so offsets at the end and one past it are tried, and an
  // empty text never divides by zero.
  check_selection(text, numbers[1] % (static_cast<std::uint32_t>(text.size()) + 2));

  const auto typed = lsp::on_type_edits(text, index, position);
  if (typed.size() > 2) std::abort();
  for (const lsp::TextEdit& edit : typed) {
    if (edit.range.start != lsp::Position{position.line + 1, 0} || edit.range.end != edit.range.start) std::abort();
  }

  // Taken from the text's own start, so a non-empty pattern occurs there at least once.
  const std::string_view pattern = text.substr(0, std::min(pattern_length, text.size()));
  const auto replaced = lsp::ssr_edits(text, index, pattern, "x");
  if (replaced.size() > lsp::kSsrEditsPerFile + 1) std::abort();
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (!not_after(replaced[i].range.start, replaced[i].range.end)) std::abort();
    // Comparing neighbours is enough, since the check above keeps each range's start at or before
    // its end.
    if (i > 0 && !not_after(replaced[i - 1].range.end, replaced[i].range.start)) std::abort();
  }
  return 0;
}

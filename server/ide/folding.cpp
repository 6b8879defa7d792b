#include "server/ide/folding.hpp"

#include <algorithm>
#include <cstdint>

#include "common/text/white_space.hpp"

namespace kez::ide {

namespace {

struct Open {
  std::uint32_t offset;
  std::uint32_t line;
};

void brace_blocks(std::string_view text, std::vector<Fold>& out) {
  std::vector<Open> open;
  std::uint32_t line = 0;
  for (std::uint32_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\n': ++line; break;
      case '{': open.push_back({i, line}); break;
      case '}': {
        if (open.empty()) break;
        const Open start = open.back();
        open.pop_back();
        if (start.line < line) out.push_back({FoldKind::Region, core::TextRange(start.offset, i + 1)});
        break;
      }
      default: break;
    }
  }
}

bool is_doc_line(std::string_view line) { return text::trim_start(line).starts_with("///"); }

// Lines end at a line feed, whose carriage return belongs to no line; a
// final line feed does not open an empty last line.
void doc_comment_runs(std::string_view text, std::vector<Fold>& out) {
  std::uint32_t run_start = 0;
  std::uint32_t run_end = 0;  // end of the last doc line's content
  std::uint32_t run_lines = 0;
  auto close_run = [&] {
    if (run_lines >= 2) out.push_back({FoldKind::Comment, core::TextRange(run_start, run_end)});
    run_lines = 0;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r' && end < text.size()) --end;
    const std::string_view content = text.substr(start, end - start);
    if (is_doc_line(content)) {
      if (run_lines == 0) run_start = static_cast<std::uint32_t>(start);
      run_end = static_cast<std::uint32_t>(end);
      ++run_lines;
    } else {
      close_run();
    }
    start = next;
  }
  close_run();
}

}  // namespace

std::vector<Fold> folding_ranges(std::string_view text) {
  // Offsets are 32-bit, like every text range; a text beyond that is folded
  // up to there.
  text = text.substr(0, std::min<std::size_t>(text.size(), UINT32_MAX));
  std::vector<Fold> out;
  brace_blocks(text, out);
  doc_comment_runs(text, out);
  return out;
}

}  // namespace kez::ide

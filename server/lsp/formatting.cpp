#include "server/lsp/formatting.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text/white_space.hpp"
#include "server/syntax/format/format.hpp"

namespace kez::lsp {

namespace {

Position position_of(const syntax::LineIndex& index, std::string_view text, std::size_t offset) {
  const syntax::LineCol at = index.line_col(static_cast<std::uint32_t>(offset), text);
  return Position{at.line, at.col};
}

bool before(const Position& a, const Position& b) {
  return a.line != b.line ? a.line < b.line : a.character < b.character;
}

TextEdit insertion(std::uint32_t line, std::string text) {
  const Position at{line, 0};
  return TextEdit{Range{at, at}, std::move(text)};
}

}  // namespace

std::vector<TextEdit> format_edits(std::string_view text) {
  const std::string formatted = format::format_str_width(text, kFormatWidth);
  if (formatted == text) return {};
  const syntax::LineIndex index(text);
  return {TextEdit{Range{Position{0, 0}, position_of(index, text, text.size())}, formatted}};
}

std::vector<TextEdit> edits_touching(std::vector<TextEdit> edits, const Range& range) {
  std::erase_if(edits, [&](const TextEdit& edit) {
    return before(edit.range.end, range.start) || before(range.end, edit.range.start);
  });
  return edits;
}

std::vector<TextEdit> on_type_edits(std::string_view text, const syntax::LineIndex& index, Position position) {
  const std::uint32_t line_start = index.offset(position.line, 0, text);
  const std::uint32_t cursor =
      std::min<std::uint32_t>(index.offset(position.line, position.character, text), text.size());
  const std::string_view prefix = text.substr(line_start, cursor - std::min(cursor, line_start));
  const std::string_view content = text::trim_start(prefix);
  std::vector<TextEdit> edits;
  if (content.starts_with("///")) edits.push_back(insertion(position.line + 1, "/// "));
  if (text::trim_end(prefix).ends_with("{")) {
    std::string indent(prefix.substr(0, prefix.size() - content.size()));
    edits.push_back(insertion(position.line + 1, indent + "    "));
  }
  return edits;
}

std::vector<TextEdit> ssr_edits(std::string_view text, const syntax::LineIndex& index, std::string_view pattern,
                                std::string_view replacement) {
  std::vector<TextEdit> edits;
  if (pattern.empty()) return edits;
  std::size_t from = 0;
  while (edits.size() <= kSsrEditsPerFile) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) break;
    from = at + pattern.size();
    edits.push_back(TextEdit{Range{position_of(index, text, at), position_of(index, text, from)},
                             std::string(replacement)});
  }
  return edits;
}

}  // namespace kez::lsp

#include "server/syntax/format/format.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/lex/lex.hpp"
#include "server/syntax/ast.hpp"
#include "server/syntax/format/lowering.hpp"
#include "server/syntax/parser.hpp"

namespace kez::format {

namespace {

using syntax::SyntaxKind;

// What formatting must keep of a parsed text: its tokens without white
// space, `;` and `,`; its comments; and its tree's shape, node kinds in
// preorder with a mark for every block that ends in a value (a `;` there is
// the difference between a value and none).
struct Meaning {
  std::vector<SyntaxKind> kinds;
  std::vector<std::string_view> texts;
  std::vector<std::string_view> comments;
  std::vector<std::uint16_t> shape;

  friend bool operator==(const Meaning&, const Meaning&) = default;
};

inline constexpr std::uint16_t VALUE_MARK = 0xFFFF;

Meaning meaning_of(const syntax::SyntaxNode& root) {
  Meaning meaning;
  for (const syntax::SyntaxToken& token : root.tokens()) {
    const SyntaxKind kind = token.kind();
    if (kind == SyntaxKind::Whitespace || kind == SyntaxKind::Semi || kind == SyntaxKind::Comma) continue;
    if (kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment) {
      std::string_view text = token.text();
      // The printer drops spaces at the end of every line, so a line
      // comment may lose the ones it ended in; that says nothing new.
      if (kind == SyntaxKind::LineComment) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
      }
      meaning.comments.push_back(text);
      continue;
    }
    meaning.kinds.push_back(kind);
    meaning.texts.push_back(token.text());
  }
  for (const auto& event : root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    const SyntaxKind kind = event.element.kind();
    meaning.shape.push_back(syntax::KezLanguage::kind_to_raw(kind));
    if (kind == SyntaxKind::Block && syntax::ast::Block::cast(event.element)->tail()) {
      meaning.shape.push_back(VALUE_MARK);
    }
  }
  return meaning;
}

bool same_meaning(const syntax::SyntaxNode& input_root, std::string_view output) {
  const syntax::Parse reparsed = syntax::parse_source_file(output);
  if (!reparsed.errors.empty()) return false;
  return meaning_of(input_root) == meaning_of(reparsed.root);
}

}  // namespace

bool same_program(std::string_view input, std::string_view output) {
  if (input.size() > lex::MAX_TEXT_BYTES || output.size() > lex::MAX_TEXT_BYTES) return false;
  const syntax::Parse parse = syntax::parse_source_file(input);
  if (!parse.errors.empty()) return false;
  return same_meaning(parse.root, output);
}

Formatted format_document(std::string_view text, std::size_t width) {
  const auto kept = [&](Fallback why) { return Formatted{std::string(text), why}; };
  // Texts beyond the lexer's reach are not read at all.
  if (text.size() > lex::MAX_TEXT_BYTES) return kept(Fallback::TooLarge);
  const syntax::Parse parse = syntax::parse_source_file(text);
  if (!parse.errors.empty()) return kept(Fallback::SyntaxError);
  Lowering lowering;
  const std::optional<Doc> doc = lowering.source_file(parse.root);
  if (!doc) return kept(Fallback::TooDeep);
  std::string out = print(*doc, width);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  if (out.size() > lex::MAX_TEXT_BYTES || !same_meaning(parse.root, out)) return kept(Fallback::Unsafe);
  return Formatted{std::move(out), Fallback::None};
}

std::string format_str_width(std::string_view text, std::size_t width) {
  return format_document(text, width).text;
}

}  // namespace kez::format

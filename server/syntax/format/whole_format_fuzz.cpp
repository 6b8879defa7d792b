// Any text through the whole formatter: it finishes without a crash; a text
// that parses without errors is formatted, not handed back because the
// safety net refused the result; the output is the input itself or says
// the same; and formatting the output again changes nothing.
//
// Kept texts that are allowed: a text nested past the lowering's limit, and
// one whose comments stand where the formatter has no place for them
// (inside an expression, say): the same text without its comments must
// then be formatted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/lex/lex.hpp"
#include "server/syntax/format/format.hpp"
#include "server/syntax/parser.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace {

// The text with every comment turned into white space that keeps its line
// breaks; nullopt when it has no comment.
std::optional<std::string> without_comments(const kez::syntax::SyntaxNode& root) {
  std::string out;
  bool any = false;
  for (const kez::syntax::SyntaxToken& token : root.tokens()) {
    const kez::syntax::SyntaxKind kind = token.kind();
    if (kind != kez::syntax::SyntaxKind::LineComment && kind != kez::syntax::SyntaxKind::BlockComment) {
      out += token.text();
      continue;
    }
    any = true;
    out += ' ';
    for (const char c : token.text()) {
      if (c == '\n') out += c;
    }
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kez::format::Formatted once = kez::format::format_document(text, 100);
  // A text with a missing `;` is formatted where the lowering can write it,
  // and kept otherwise: only a text without errors must come out formatted.
  if (once.fallback == kez::format::Fallback::Unsafe && text.size() <= kez::lex::MAX_TEXT_BYTES) {
    const kez::syntax::Parse parse = kez::syntax::parse_source_file(text);
    if (parse.errors.empty()) {
      const std::optional<std::string> bare = without_comments(parse.root);
      if (!bare || kez::format::format_document(*bare, 100).fallback == kez::format::Fallback::Unsafe) std::abort();
    }
  }
  if (once.text != text && !kez::format::same_program(text, once.text)) std::abort();
  if (kez::format::format_str_width(once.text, 100) != once.text) std::abort();
  return 0;
}

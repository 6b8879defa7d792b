// Any bytes: the tree keeps every byte in order, every error lies within the
// text, and nothing crashes or recurses without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/syntax/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kez::syntax::Parse parse = kez::syntax::parse_source_file(text);
  if (parse.root.kind() != kez::syntax::SyntaxKind::SourceFile) std::abort();
  if (parse.root.text() != text) std::abort();
  std::string joined;
  for (const kez::syntax::SyntaxToken& token : parse.root.tokens()) joined += token.text();
  if (joined != text) std::abort();
  for (const kez::syntax::ParseError& error : parse.errors) {
    if (error.offset > size) std::abort();
  }
  // Every node's range is the union of its children's, in order.
  for (const auto& event : parse.root.preorder()) {
    if (event.kind != kez::syntax::WalkEventKind::Enter) continue;
    std::uint32_t at = event.element.text_range().start;
    for (const kez::syntax::SyntaxElement& child : event.element.children_with_tokens()) {
      if (child.text_range().start != at) std::abort();
      at = child.text_range().end;
    }
    if (at != event.element.text_range().end) std::abort();
  }
  return 0;
}

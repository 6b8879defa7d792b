// Any text: the token rendering and the comment extraction of every node
// finish, and every list gives back each of its comments exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>

#include "server/syntax/format/lower.hpp"
#include "server/syntax/parser.hpp"
#include "server/syntax/symbols.hpp"

namespace {

using kez::syntax::SyntaxKind;
using kez::syntax::SyntaxNode;

bool is_comment(SyntaxKind kind) { return kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment; }

// Comments that belong to the list: its own comment tokens and those among
// the first trivia of each child node (continued into an attribute the
// child begins with).
std::size_t comments_of(const SyntaxNode& list) {
  std::size_t count = 0;
  for (const kez::syntax::SyntaxElement& child : list.children_with_tokens()) {
    if (child.is_token()) {
      count += is_comment(child.kind());
      continue;
    }
    // The leading trivia of a child, and of the attribute it begins with.
    std::optional<SyntaxNode> current = child.as_node();
    while (current) {
      std::optional<SyntaxNode> attribute;
      for (const kez::syntax::SyntaxElement& inner : current->children_with_tokens()) {
        if (inner.is_node() && inner.kind() == SyntaxKind::Attribute) attribute = inner.as_node();
        if (!inner.is_token() || !kez::syntax::is_trivia(inner.kind())) break;
        count += is_comment(inner.kind());
      }
      current = attribute;
    }
  }
  return count;
}

std::size_t comments_in(const std::vector<kez::format::Entry>& entries) {
  std::size_t count = 0;
  for (const kez::format::Entry& entry : entries) {
    if (const auto* node = std::get_if<kez::format::NodeEntry>(&entry)) {
      count += node->leading.size() + node->trailing.size();
    } else {
      ++count;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kez::syntax::Parse parse = kez::syntax::parse_source_file(text);
  for (const auto& event : parse.root.preorder()) {
    if (event.kind != kez::syntax::WalkEventKind::Enter) continue;
    const SyntaxNode& node = event.element;
    if (kez::format::ser_node(node).size() > 2 * text.size() + 1) std::abort();
    (void)kez::format::decl_header(node);
    (void)kez::syntax::documentation(node);
    if (comments_in(kez::format::extract_children(node)) != comments_of(node)) std::abort();
  }
  return 0;
}
